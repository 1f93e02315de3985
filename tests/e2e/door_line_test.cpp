// bin/kelreq started as a BBS starts it, its COM1 line named in DROVAN_COM1 and the sysop's
// screen on a pty (DROVAN_CONSOLE) that the test holds: the line is opened only when the door
// opens its port; a remote caller whose line cannot be set up gets the port-open report; and a
// stop request from the host ends the door through its exit procedure at any moment, also
// while it waits for a caller and while the sysop's shell runs, with the door file written
// back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sample_desk.h"
#include "serial/status_codes.h"
#include "support/caller_terminal.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback port that nobody listens on (bound and let go again).
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A connection to 127.0.0.1:port, or -1 when nobody takes it.
int connect_to(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  ::close(s);
  return -1;
}

// Alive, and not a zombie waiting to be reaped.
bool process_running(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class DoorLine : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = DROVAN_BIN_DIR;
    if (!fs::exists(bin_ + "/kelreq") || !fs::exists(bin_ + "/dropfile"))
      GTEST_SKIP() << "kelreq or dropfile not built";
    dir_ = fs::temp_directory_path() / ("drovan_doorline_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "desk");
    e2e::lay_out_sample_desk(dir_, dir_ / "desk");
    dropfile("new config " + (dir_ / "TIDAL.CF1").string() + " 'board_name=Line Board'");
  }
  void TearDown() override {
    stop_door();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void stop_door() {
    if (door_ > 0) {
      const std::string pid = read_file(dir_ / "door.pid");
      if (!pid.empty()) ::kill(static_cast<pid_t>(std::atoi(pid.c_str())), SIGKILL);
      ::kill(door_, SIGKILL);
      ::waitpid(door_, nullptr, 0);
      door_ = -1;
    }
    for (int* fd : {&console_, &console_slave_, &caller_fd_})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
  }

  void dropfile(const std::string& args) {
    const std::string command = bin_ + "/dropfile " + args + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // The caller's record for node 1, remote on COM1 unless told otherwise; dated a day back,
  // so a write-back shows in its time.
  void door_file(const std::string& extra = "local=0") {
    dropfile("new door " + door_file_path().string() +
             " 'user_name=Line Caller' security_level=50 time_left=45 ansi=1 com_port=1 node=1 " +
             extra);
    fs::last_write_time(door_file_path(),
                        fs::file_time_type::clock::now() - std::chrono::hours(24));
    door_file_time_ = fs::last_write_time(door_file_path());
  }
  fs::path door_file_path() const { return dir_ / "TDLDOOR.DA1"; }
  bool door_file_written_back() const {
    return fs::last_write_time(door_file_path()) > door_file_time_;
  }

  // Starts kelreq as a job-control shell runs a program (the test's child stands in for the
  // BBS's shell): a session of its own with the console pty as its terminal, the door in a
  // process group of its own in the terminal's foreground, standard output and error in
  // files, and line_fd (when given) on descriptor 3. door_ is that shell, which ends with the
  // door's exit code; door_pid() the door itself.
  void start(const std::vector<std::string>& args, const Env& env, int line_fd = -1) {
    // Nothing of an earlier run may be taken for this one's.
    for (const char* f : {"stdout.txt", "stderr.txt", "door.pid"}) fs::remove(dir_ / f);
    screen_.clear();
    struct winsize ws = {25, 80, 0, 0};
    char name[256];
    ASSERT_EQ(::openpty(&console_, &console_slave_, name, nullptr, &ws), 0);
    // The test keeps the slave open too: a master whose slave is shut reads as hung up.
    ::fcntl(console_, F_SETFD, FD_CLOEXEC);
    ::fcntl(console_slave_, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv{bin_ + "/kelreq"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string pid_file = (dir_ / "door.pid").string();
    door_ = ::fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      ::setsid();
      const int tty = ::open(name, O_RDWR | O_CLOEXEC);  // the session's controlling terminal
      int devnull = ::open("/dev/null", O_RDWR);
      int out = ::open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (line_fd >= 0) ::dup2(line_fd, 3);
      ::dup2(devnull, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (int fd = line_fd >= 0 ? 4 : 3; fd < 1024; ++fd)
        if (fd != tty) ::close(fd);
      ::unsetenv("DROVAN_COM1");
      ::setenv("DROVAN_CONSOLE", name, 1);
      ::setenv("TERM", "xterm-256color", 1);
      ::setenv("LANG", "C.UTF-8", 1);
      ::setenv("TIDALBBS", (dir_.string() + "/").c_str(), 1);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const pid_t door = ::fork();
      if (door == 0) {
        ::setpgid(0, 0);
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &old);
        ::tcsetpgrp(tty, ::getpid());
        sigprocmask(SIG_SETMASK, &old, nullptr);
        std::vector<char*> p;
        for (auto& a : argv) p.push_back(a.data());
        p.push_back(nullptr);
        ::execv(p[0], p.data());
        ::_exit(127);
      }
      const std::string pid = std::to_string(door);
      int f = ::open(pid_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (::write(f, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) ::_exit(125);
      ::close(f);
      int status = 0;
      while (::waitpid(door, &status, 0) < 0 && errno == EINTR) {
      }
      ::_exit(timed::exit_code_of(status));
    }
    if (line_fd >= 0) ::close(line_fd);
  }
  pid_t door_pid() {
    std::string pid;
    timed::wait_until(timed::screen_budget,
                      [&] { return !(pid = read_file(dir_ / "door.pid")).empty(); });
    return static_cast<pid_t>(std::atoi(pid.c_str()));
  }
  // The host's stop request to the door.
  void stop_request(int sig) {
    const pid_t pid = door_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, sig);
  }

  // Takes in what the door draws on the sysop's screen and sends the caller until the
  // condition holds or the budget is spent.
  bool pump_until(const std::function<bool()>& done,
                  timed::Clock::duration budget = timed::screen_budget) {
    const auto deadline = timed::Clock::now() + budget;
    while (!done()) {
      if (timed::Clock::now() >= deadline) return done();
      struct pollfd p[2];
      nfds_t n = 0;
      if (console_ >= 0) p[n++] = {console_, POLLIN, 0};
      if (caller_fd_ >= 0) p[n++] = {caller_fd_, POLLIN, 0};
      if (n == 0 || ::poll(p, n, timed::poll_ms(deadline, std::chrono::milliseconds(100))) <= 0)
        continue;
      for (nfds_t i = 0; i < n; ++i) {
        if (p[i].revents == 0) continue;
        char buf[4096];
        ssize_t got = ::read(p[i].fd, buf, sizeof buf);
        if (got <= 0) {
          // The far side is gone: no more to take from it.
          (p[i].fd == console_ ? console_ : caller_fd_) = -1;
          ::close(p[i].fd);
          continue;
        }
        std::string_view bytes(buf, static_cast<std::size_t>(got));
        if (p[i].fd == console_)
          screen_.append(bytes);
        else
          caller_.feed(bytes);
      }
    }
    return true;
  }
  bool sysop_sees(const std::string& text) {
    return pump_until([&] { return screen_.find(text) != std::string::npos; });
  }
  bool caller_sees(const std::string& text) {
    return pump_until([&] { return caller_.contains(text); });
  }
  // The door's exit code once it has ended (-1 when it does not end in time).
  int exit_code() {
    int code = -1;
    pump_until(
        [&] {
          int status = 0;
          if (::waitpid(door_, &status, WNOHANG) != door_) return false;
          code = timed::exit_code_of(status);
          door_ = -1;
          return true;
        },
        timed::process_end_budget);
    return code;
  }
  std::string out() const { return read_file(dir_ / "stdout.txt"); }
  std::string err() const { return read_file(dir_ / "stderr.txt"); }

  std::string bin_;
  fs::path dir_;
  fs::file_time_type door_file_time_;
  pid_t door_ = -1;
  int console_ = -1, console_slave_ = -1, caller_fd_ = -1;
  std::string screen_;  // what the door drew on the sysop's terminal, raw
  session::CallerTerminal caller_{25, 80};
};

TEST_F(DoorLine, WithoutARemoteCallerTheLineIsNeverTouched) {
  const int listen_port = free_port();
  const std::string lines[] = {"tcp-listen:127.0.0.1:" + std::to_string(listen_port),
                               "tcp:127.0.0.1:" + std::to_string(free_port()),
                               "serial:/nonexistent/ttyS9"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* door_file;  // nullptr: none
    bool desk_runs;
  } cases[] = {
      {"help", {"-?"}, "local=0", false},
      {"no door file", {"-N1"}, nullptr, false},
      {"local switch", {"-N1", "-L"}, "local=0", true},
      {"local caller", {"-N1"}, "local=1", true},
  };
  for (const std::string& line : lines) {
    for (const Case& c : cases) {
      SCOPED_TRACE(line + ", " + c.what);
      fs::remove(door_file_path());
      if (c.door_file != nullptr) door_file(c.door_file);
      start(c.args, {{"DROVAN_COM1", line}});
      if (c.desk_runs) {
        ASSERT_TRUE(sysop_sees("[KeL_GLYPH oRDeRDeSK]")) << err();
        EXPECT_EQ(connect_to(listen_port), -1) << "nobody listens for a caller";
        stop_request(SIGTERM);
        EXPECT_EQ(exit_code(), 255);
        EXPECT_TRUE(door_file_written_back());
      } else {
        EXPECT_EQ(exit_code(), 0) << out();
      }
      EXPECT_EQ(err(), "") << "nothing said about the line";
      stop_door();
    }
  }
}

TEST_F(DoorLine, RemoteCallerWhoseLineCannotBeSetUpGetsThePortOpenReport) {
  struct Case {
    std::string line;  // empty: DROVAN_COM1 not set
    const char* door_file;
    const char* said;  // on standard error
    int code;          // the port status's low byte
  };
  constexpr int no_uart = serial::status::no_uart & 0xFF;
  constexpr int no_fossil = serial::status::no_fossil_driver & 0xFF;
  const Case cases[] = {
      {"fd:77", "port_driver=0", "DROVAN_COM1: descriptor 77", no_uart},
      {"carrier-pigeon", "port_driver=0", "DROVAN_COM1: unknown line 'carrier-pigeon'", no_uart},
      {"tcp:127.0.0.1:" + std::to_string(free_port()), "port_driver=0", "Connection refused",
       no_uart},
      {"serial:/nonexistent/ttyS9", "port_driver=0", "DROVAN_COM1: ", no_uart},
      {"pty,uart=9999", "port_driver=0", "DROVAN_COM1: unknown UART type", no_uart},
      {"", "port_driver=0", "", no_uart},
      {"fd:77", "port_driver=3", "DROVAN_COM1: descriptor 77", no_fossil},
      {"", "port_driver=3", "", no_fossil},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " " + c.door_file);
    door_file(std::string("local=0 ") + c.door_file);
    Env env;
    if (!c.line.empty()) env.emplace_back("DROVAN_COM1", c.line);
    start({"-N1"}, env);
    EXPECT_EQ(exit_code(), c.code);
    EXPECT_NE(out().find("Failed to open port...\a"), std::string::npos) << out();
    EXPECT_NE(out().find("Error code: " + std::to_string(c.code)), std::string::npos) << out();
    if (*c.said == '\0')
      EXPECT_EQ(err(), "");
    else
      EXPECT_NE(err().find(c.said), std::string::npos) << err();
    EXPECT_TRUE(door_file_written_back());
    stop_door();
  }
}

// The door waits for its caller on a tcp-listen line as a BBS's node would, costing nothing;
// the host can stop it meanwhile, and a caller who comes is served.
TEST_F(DoorLine, TcpListenWaitsForTheCallerUntilTheHostStopsIt) {
  door_file();
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    start({"-N1"}, {{"DROVAN_COM1", "tcp-listen:127.0.0.1:0"}});
    ASSERT_TRUE(timed::wait_until(timed::screen_budget, [&] {
      return err().find("Waiting for a caller") != std::string::npos;
    }));
    stop_request(sig);
    EXPECT_EQ(exit_code(), 255) << err();
    EXPECT_TRUE(door_file_written_back());
    EXPECT_EQ(out().find("Failed to open port"), std::string::npos) << out();
    stop_door();
    door_file();
  }

  start({"-N1"}, {{"DROVAN_COM1", "tcp-listen:127.0.0.1:0"}});
  const std::string port_is = "(port ";
  ASSERT_TRUE(timed::wait_until(timed::screen_budget, [&] {
    return err().find(")\n", err().find(port_is)) != std::string::npos;
  })) << err();
  const std::string said = err();
  caller_fd_ = connect_to(std::atoi(said.c_str() + said.find(port_is) + port_is.size()));
  ASSERT_GE(caller_fd_, 0) << said;
  EXPECT_TRUE(caller_sees("Quit to BBS")) << caller_.text();
  EXPECT_TRUE(caller_sees("Line Caller"));
}

// The host stops the door while the sysop's shell (a job-control shell on the sysop's
// terminal, started through COMSPEC) runs: the shell is ended, then the door through its exit
// procedure, whatever the signal and however the shell takes it.
TEST_F(DoorLine, StopRequestDuringTheSysopsShellEndsTheShellThenTheDoor) {
  if (::access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh";
  const fs::path shell = dir_ / "shell.sh", shell_pid = dir_ / "shell.pid";
  struct Case {
    int sig;
    const char* before_shell;
  } cases[] = {
      {SIGTERM, ""},
      {SIGHUP, ""},
      // Deaf to both, so it is killed and cannot give the terminal back.
      {SIGTERM, "trap '' TERM HUP\n"},
  };
  for (const Case& c : cases) {
    const int sig = c.sig;
    SCOPED_TRACE(std::to_string(sig) + " " + c.before_shell);
    std::ofstream(shell) << "#!/bin/sh\necho $$ > '" << shell_pid.string() << "'\n"
                         << c.before_shell << "exec sh -i\n";
    fs::permissions(shell, fs::perms::owner_all);
    door_file();
    fs::remove(shell_pid);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    caller_fd_ = pair[0];
    start({"-N1"}, {{"DROVAN_COM1", "fd:3"}, {"COMSPEC", shell.string()}}, pair[1]);
    ASSERT_TRUE(caller_sees("Quit to BBS")) << err();
    ASSERT_TRUE(sysop_sees("[KeL_GLYPH oRDeRDeSK]"));

    ASSERT_EQ(::write(console_, "\x1bj", 2), 2);  // Alt-J
    // Written where the menu row ends, so it wraps on the caller's screen: looked for in the
    // bytes.
    ASSERT_TRUE(pump_until([&] {
      return caller_.received().find("SysOp has left the building...") != std::string::npos;
    })) << "the caller has: "
        << caller_.text() << "\nthe sysop's screen ends in: "
        << screen_.substr(screen_.size() > 2000 ? screen_.size() - 2000 : 0) << "\n"
        << err();
    ASSERT_TRUE(pump_until([&] { return !read_file(shell_pid).empty(); })) << "the shell runs";
    const pid_t shell_process = std::atoi(read_file(shell_pid).c_str());
    ASSERT_TRUE(sysop_sees("to return to DROVAN Version 2.66")) << "its prompt is on the screen";

    stop_request(sig);
    EXPECT_EQ(exit_code(), 255) << err();
    EXPECT_TRUE(door_file_written_back());
    EXPECT_TRUE(timed::wait_until(timed::process_end_budget, [&] {
      return !process_running(shell_process);
    })) << "the shell is left running";
    // The shell had made its own process group the terminal's foreground and could not give
    // it back: the door takes it back, so its terminal modes are put back at the end.
    struct termios modes {};
    ASSERT_EQ(::tcgetattr(console_slave_, &modes), 0);
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    stop_door();
  }
}

}  // namespace
