// A stand-in BBS for the launcher's end-to-end tests: it takes a caller over TCP on 127.0.0.1
// (the test's scripted caller, whose screen is a libvterm terminal), writes the drop file as a
// package writes it, and starts drovan-door the way that package starts a door:
//   inherit_caller   the caller's own socket at its own descriptor number (WWIV, MaximusNG)
//   passthru         one end of a loopback TCP pair at its own number, the BBS pumping the
//                    caller's bytes through the other (Synchronet's socket doors)
//   pty              the door on a pty as its stdio, the BBS pumping (Synchronet's standard
//                    I/O, Mystic and Talisman on Unix, ENiGMA½'s io: stdio)
//   connect_back     on a pty too, but the door connects back to a listener whose port the
//                    command line names as {srvPort}, and gets a SIGHUP when it closes that
//                    socket (ENiGMA½'s io: socket)
// The BBS keeps its own copy of the caller's socket throughout, and can talk to the caller
// again after the door.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/caller_terminal.h"
#include "support/wait.h"

namespace standin {

namespace fs = std::filesystem;

enum class Start { inherit_caller, passthru, pty, connect_back };

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A listening socket on 127.0.0.1 with a port the kernel chose.
inline int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Accepts one connection within the budget (-1 when none came).
inline int accept_within(int listen_fd, timed::Clock::duration budget) {
  struct pollfd p {
    listen_fd, POLLIN, 0
  };
  if (::poll(&p, 1, timed::poll_ms(timed::Clock::now() + budget, budget)) != 1) return -1;
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Both ends of a loopback TCP connection.
inline bool loopback_pair(int& a, int& b) {
  int port = 0;
  int l = listen_loopback(port);
  if (l < 0) return false;
  a = connect_loopback(port);
  b = a >= 0 ? accept_within(l, timed::screen_budget) : -1;
  ::close(l);
  return a >= 0 && b >= 0;
}

// Telnet commands the caller's terminal program would take out of what it is shown.
class TelnetStrip {
 public:
  std::string take(std::string_view in) {
    std::string out;
    for (unsigned char c : in) {
      switch (state_) {
        case 0:
          if (c == 255)
            state_ = 1;
          else
            out += char(c);
          break;
        case 1:
          if (c == 255) {
            out += char(c);
            state_ = 0;
          } else if (c >= 251 && c <= 254) {
            state_ = 2;  // WILL/WONT/DO/DONT and an option
          } else if (c == 250) {
            state_ = 3;  // subnegotiation up to IAC SE
          } else {
            state_ = 0;
          }
          break;
        case 2:
          state_ = 0;
          break;
        case 3:
          if (c == 255) state_ = 4;
          break;
        default:
          state_ = c == 240 ? 0 : 3;
          break;
      }
    }
    return out;
  }

 private:
  int state_ = 0;
};

class Bbs {
 public:
  ~Bbs() { stop(); }

  // The caller dials in: the BBS's copy of the caller's socket and the caller's end.
  bool answer() { return loopback_pair(caller_, bbs_caller_); }

  // Gets ready to start a door as `how` says: the passthru pair, the connect-back listener.
  bool prepare(Start how) {
    how_ = how;
    if (how == Start::passthru && !loopback_pair(door_end_, bbs_door_)) return false;
    if (how == Start::inherit_caller) door_end_ = bbs_caller_;
    if (how == Start::connect_back) {
      listen_fd_ = listen_loopback(listen_port_);
      if (listen_fd_ < 0) return false;
    }
    return true;
  }
  // The descriptor number the door inherits (-1: none), for the drop file to name.
  int handed_fd() const { return door_end_; }

  // Starts `argv` (drovan-door and its arguments) as the package would. "{srvPort}" in an
  // argument becomes the connect-back listener's port, "{fd}" the handed-over descriptor. The
  // door's stderr goes to `stderr_path` except on a pty, where the package leaves it the
  // caller's screen.
  bool start(std::vector<std::string> argv, const std::vector<std::string>& env,
             const fs::path& stderr_path) {
    const Start how = how_;
    const int door_end = door_end_;
    const int listen_fd = listen_fd_;
    for (std::string& a : argv) {
      std::size_t at = a.find("{srvPort}");
      if (at != std::string::npos) a.replace(at, 9, std::to_string(listen_port_));
      at = a.find("{fd}");
      if (at != std::string::npos) a.replace(at, 4, std::to_string(door_end));
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int err_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool on_pty = how == Start::pty || how == Start::connect_back;
    if (on_pty) {
      struct winsize ws {};
      ws.ws_row = 25;
      ws.ws_col = 80;
      pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    } else {
      pid_ = ::fork();
    }
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (!on_pty) {
        // Socket doors get /dev/null for stdio, standard error to the BBS's log.
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(err_fd, 2);
      } else {
        struct termios t;
        if (::tcgetattr(0, &t) == 0) {
          cfmakeraw(&t);
          ::tcsetattr(0, TCSANOW, &t);
        }
      }
      // The handed-over socket at its own number, inherited over exec.
      if (door_end >= 0) ::fcntl(door_end, F_SETFD, 0);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (err_fd >= 0) ::close(err_fd);
    if (how == Start::passthru) ::close(door_end);
    if (how == Start::connect_back) {
      bbs_door_ = accept_within(listen_fd, timed::screen_budget);
      ::close(listen_fd);
      listen_fd_ = -1;
      if (bbs_door_ < 0) return false;
    }
    return true;
  }

  // Moves bytes for a while: caller <-> BBS <-> door, and what reaches the caller into the
  // caller's terminal. True once `done` holds; false when the budget is spent first.
  template <class Predicate>
  bool pump_until(timed::Clock::duration budget, Predicate done) {
    const auto deadline = timed::Clock::now() + budget;
    while (!done()) {
      if (timed::Clock::now() >= deadline) return done();
      pump_once(timed::poll_ms(deadline, std::chrono::milliseconds(200)));
    }
    return true;
  }
  bool wait_for(const std::string& text, timed::Clock::duration budget = timed::screen_budget) {
    return pump_until(budget, [&] { return screen.contains(text); });
  }
  // Pumps for a fixed time (so one key's answer is drawn before the next key).
  void settle(timed::Clock::duration period = std::chrono::milliseconds(300)) {
    const auto until = timed::Clock::now() + period;
    pump_until(period + std::chrono::seconds(1), [&] { return timed::Clock::now() >= until; });
  }

  void type(const std::string& keys) {
    ssize_t n = ::write(caller_, keys.data(), keys.size());
    (void)n;
  }
  // The caller drops the call.
  void caller_hangs_up() {
    ::close(caller_);
    caller_ = -1;
  }

  // The door's exit code (-1 while it still runs after the budget), pumping meanwhile.
  int wait_door(timed::Clock::duration budget = timed::process_end_budget) {
    int code = -1;
    pump_until(budget, [&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
      code = timed::exit_code_of(status);
      pid_ = -1;
      return true;
    });
    return code;
  }

  // The caller's line has ended (the caller's end reads end of file).
  bool caller_disconnected() const { return caller_eof_; }

  // The BBS writes to the caller on its own copy of the socket after the door.
  void bbs_says(const std::string& text) {
    ssize_t n = ::send(bbs_caller_, text.data(), text.size(), MSG_NOSIGNAL);
    (void)n;
  }
  // What the package does with a hang-up request (Synchronet's hangup.now).
  void bbs_hangs_up() { ::shutdown(bbs_caller_, SHUT_RDWR); }

  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    for (int* fd : {&caller_, &bbs_caller_, &bbs_door_, &master_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  session::CallerTerminal screen{25, 80};
  bool telnet_caller = false;  // the caller's program strips telnet commands
  std::string pty_output;      // everything the door wrote to its pty (the caller's screen
                               // where the pty is the line)

 private:
  void pump_once(int ms) {
    struct pollfd p[4];
    nfds_t n = 0;
    int caller_i = -1, bbs_i = -1, door_i = -1, master_i = -1;
    if (caller_ >= 0 && !caller_eof_) caller_i = int(n), p[n++] = {caller_, POLLIN, 0};
    if (bbs_caller_ >= 0 && how_ != Start::inherit_caller && !bbs_eof_)
      bbs_i = int(n), p[n++] = {bbs_caller_, POLLIN, 0};
    if (bbs_door_ >= 0) door_i = int(n), p[n++] = {bbs_door_, POLLIN, 0};
    if (master_ >= 0) master_i = int(n), p[n++] = {master_, POLLIN, 0};
    if (n == 0 || ::poll(p, n, ms) <= 0) return;
    char buf[4096];
    auto take = [&](int i, int fd, auto&& deliver) {
      if (i < 0 || p[i].revents == 0) return true;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) return false;
      deliver(std::string_view(buf, std::size_t(got)));
      return true;
    };
    if (!take(caller_i, caller_, [&](std::string_view s) {
          screen.feed(telnet_caller ? telnet_.take(s) : std::string(s));
        }))
      caller_eof_ = true;
    // Caller's typing to the door.
    const int door_in = how_ == Start::pty ? master_ : bbs_door_;
    if (!take(bbs_i, bbs_caller_, [&](std::string_view s) {
          if (door_in >= 0) send_all(door_in, s);
        })) {
      bbs_eof_ = true;
    }
    // The door's output to the caller.
    if (!take(door_i, bbs_door_, [&](std::string_view s) { send_all(bbs_caller_, s); })) {
      ::close(bbs_door_);
      bbs_door_ = -1;
      // ENiGMA½ signals the door's process as soon as the door closes its socket.
      if (how_ == Start::connect_back && pid_ > 0) ::kill(pid_, SIGHUP);
    }
    if (!take(master_i, master_, [&](std::string_view s) {
          pty_output.append(s);
          if (how_ == Start::pty) send_all(bbs_caller_, s);
        })) {
      ::close(master_);
      master_ = -1;
    }
  }
  static void send_all(int fd, std::string_view s) {
    while (!s.empty()) {
      ssize_t w = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (w < 0 && errno == ENOTSOCK) w = ::write(fd, s.data(), s.size());
      if (w <= 0) {
        if (w < 0 && errno == EINTR) continue;
        return;
      }
      s.remove_prefix(std::size_t(w));
    }
  }

  Start how_ = Start::inherit_caller;
  int door_end_ = -1, listen_fd_ = -1, listen_port_ = 0;
  int caller_ = -1, bbs_caller_ = -1, bbs_door_ = -1, master_ = -1;
  bool caller_eof_ = false, bbs_eof_ = false;
  pid_t pid_ = -1;
  TelnetStrip telnet_;
};

}  // namespace standin
