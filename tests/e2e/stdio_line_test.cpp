// bin/kelreq with COM1 on stdio, standard input and output a pty as a BBS package gives them:
// that terminal is the caller's, so no sysop's console is drawn on it, and what the door has
// to say to the sysop goes to standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sample_desk.h"
#include "standin_bbs.h"
#include "support/caller_terminal.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using standin::read_file;

class StdioLine : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = DROVAN_BIN_DIR;
    if (!fs::exists(bin_ + "/kelreq") || !fs::exists(bin_ + "/dropfile"))
      GTEST_SKIP() << "kelreq or dropfile not built";
    dir_ = fs::temp_directory_path() / ("drovan_stdio_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "desk");
    e2e::lay_out_sample_desk(dir_, dir_ / "desk");
    // Node 1 is complete; node 2 has its door file but no TIDAL.CF2.
    for (const char* node : {"1", "2"}) {
      run_ok(bin_ + "/dropfile new door " + (dir_ / "TDLDOOR.DA").string() + node +
             " 'user_name=Stdio Caller' security_level=50 time_left=45 ansi=1 local=0"
             " com_port=1 node=" +
             node + " language=1 page_length=23");
    }
    run_ok(bin_ + "/dropfile new config " + (dir_ / "TIDAL.CF1").string() +
           " 'board_name=Stdio Board'");
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  static void run_ok(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // kelreq with its standard input and output on a new pty (a terminal, as under a package)
  // and standard error in a file.
  void start(const std::string& switch_text,
             const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    const std::string err = (dir_ / "stderr.txt").string();
    child_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      struct termios t;
      if (::tcgetattr(0, &t) == 0) {
        cfmakeraw(&t);
        ::tcsetattr(0, TCSANOW, &t);
      }
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::unsetenv("DROVAN_CONSOLE");
      ::setenv("TERM", "xterm", 1);  // a console, if drawn, would announce itself
      ::setenv("DROVAN_COM1", "stdio", 1);
      ::setenv("TIDALBBS", (dir_.string() + "/").c_str(), 1);
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      ::execl((bin_ + "/kelreq").c_str(), "kelreq", switch_text.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  timed::Sink feed() {
    return [this](std::string_view s) {
      received_.append(s);
      caller_.feed(s);
    };
  }

  std::string bin_;
  fs::path dir_;
  pid_t child_ = -1;
  int master_ = -1;
  std::string received_;
  session::CallerTerminal caller_{25, 80};
};

TEST_F(StdioLine, TheCallersScreenHoldsOnlyTheDoor) {
  start("-N1");
  ASSERT_TRUE(timed::read_until(master_, timed::screen_budget, feed(),
                                [&] { return caller_.contains("Quit to BBS"); }))
      << caller_.text() << "\nstderr: " << read_file(dir_ / "stderr.txt");
  EXPECT_TRUE(caller_.contains("Stdio Caller"));
  timed::read_for(master_, std::chrono::milliseconds(300), feed());
  const std::string quit = "\x1b[C\x1b[C\x1b[C\r";
  ASSERT_EQ(::write(master_, quit.data(), quit.size()), ssize_t(quit.size()));
  EXPECT_EQ(timed::wait_exit(child_, timed::process_end_budget, master_, feed()), 0);
  child_ = -1;
  // No ncurses screen of the sysop's: no alternate screen, no status bar.
  EXPECT_EQ(received_.find("\x1b[?1049h"), std::string::npos);
  EXPECT_FALSE(caller_.contains("Alt-")) << caller_.text();
}

TEST_F(StdioLine, MessagesForTheSysopGoToStandardErrorOnly) {
  struct Case {
    const char* switch_text;
    const char* message;
    int exit_code;  // -1: the door goes on (locally) and is stopped by the test
  };
  const Case cases[] = {
      {"-N:1", "DROVAN 2.66: Abnormal termination.", 2},
      {"-N5", "---> nO dROPFILE <---", 0},
      {"-N2", "TIDAL.CF2 not found", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switch_text);
    received_.clear();
    start(c.switch_text);
    ASSERT_TRUE(timed::wait_until(timed::screen_budget, [&] {
      return read_file(dir_ / "stderr.txt").find(c.message) != std::string::npos;
    })) << read_file(dir_ / "stderr.txt");
    if (c.exit_code >= 0) {
      EXPECT_EQ(timed::wait_exit(child_, timed::process_end_budget, master_, feed()), c.exit_code);
      child_ = -1;
    } else {
      timed::read_for(master_, std::chrono::milliseconds(500), feed());
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
      child_ = -1;
    }
    timed::read_until_quiet(master_, std::chrono::milliseconds(200), timed::screen_budget, feed());
    EXPECT_EQ(received_, "") << "the caller's line gets nothing";
    ::close(master_);
    master_ = -1;
  }
}

// Whether the process maps a shared library whose file name starts with the name given.
bool maps_library(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0) return true;
  }
  return false;
}

// A pty for the sysop's console, read all the time so the door's drawing never waits on it.
class ConsolePty {
 public:
  ConsolePty() {
    char name[256];
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (::openpty(&master_, &slave_, name, nullptr, &ws) != 0) return;
    name_ = name;
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        struct pollfd p = {master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) bytes_ += std::size_t(n);
      }
    });
  }
  ~ConsolePty() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  const std::string& name() const { return name_; }
  std::size_t bytes() const { return bytes_; }
  // Waits until nothing has come for quiet, within the budget.
  void wait_quiet(std::chrono::milliseconds quiet) const {
    std::size_t seen = bytes_;
    auto since = timed::Clock::now();
    const auto deadline = since + timed::screen_budget;
    while (timed::Clock::now() < deadline && timed::Clock::now() - since < quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (bytes_ != seen) {
        seen = bytes_;
        since = timed::Clock::now();
      }
    }
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string name_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> bytes_{0};
};

// The curses library is loaded only for a sysop's console: a node without one never maps it
// (nor its terminfo part), one with a console draws through it, and one where it cannot be
// loaded runs on for the caller without a console and says why.
TEST_F(StdioLine, TheCursesLibraryIsLoadedOnlyForTheSysopsConsole) {
  ConsolePty console;
  ASSERT_FALSE(console.name().empty());
  // A library of that name that is not one: the dynamic loader refuses it.
  const fs::path broken = dir_ / "broken-lib";
  fs::create_directories(broken);
  std::ofstream(broken / "libncursesw.so.6") << "not a library";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> environment;
    bool maps_curses, console_drawn;
    const char* message;
  };
  const Case cases[] = {
      {"no console", {{"DROVAN_CONSOLE", "none"}}, false, false, nullptr},
      {"a console without the library",
       {{"DROVAN_CONSOLE", console.name()}, {"LD_LIBRARY_PATH", broken.string()}},
       false,
       false,
       "No sysop's terminal: "},
      {"a console", {{"DROVAN_CONSOLE", console.name()}}, true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session::CallerTerminal screen{25, 80};
    const timed::Sink to_screen = [&](std::string_view bytes) { screen.feed(bytes); };
    console.wait_quiet(std::chrono::milliseconds(200));
    const std::size_t console_before = console.bytes();
    start("-N1", c.environment);
    ASSERT_TRUE(timed::read_until(master_, timed::screen_budget, to_screen,
                                  [&] { return screen.contains("Quit to BBS"); }))
        << screen.text() << "\nstderr: " << read_file(dir_ / "stderr.txt");
    if (c.console_drawn) {
      EXPECT_TRUE(timed::wait_until(timed::screen_budget,
                                    [&] { return console.bytes() > console_before + 1000; }));
    }
    timed::read_for(master_, std::chrono::milliseconds(300), to_screen);
    EXPECT_EQ(maps_library(child_, "libncursesw.so"), c.maps_curses);
    EXPECT_EQ(maps_library(child_, "libtinfo.so"), c.maps_curses);
    if (!c.console_drawn) {
      EXPECT_EQ(console.bytes(), console_before);
    }
    const std::string err = read_file(dir_ / "stderr.txt");
    if (c.message != nullptr) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
    const std::string quit = "\x1b[C\x1b[C\x1b[C\r";
    ASSERT_EQ(::write(master_, quit.data(), quit.size()), ssize_t(quit.size()));
    EXPECT_EQ(timed::wait_exit(child_, timed::process_end_budget, master_, to_screen), 0);
    child_ = -1;
    ::close(master_);
    master_ = -1;
  }
}

}  // namespace
