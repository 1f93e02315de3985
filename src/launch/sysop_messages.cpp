#include "launch/sysop_messages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "launch/system_log.h"

namespace launch {

SysopMessages::SysopMessages() : launcher_pid_(::getpid()), log_socket_(log_socket_path()) {}

SysopMessages::~SysopMessages() {
  if (log_fd_ >= 0) ::close(log_fd_);
  if (relay_fd_ >= 0) ::close(relay_fd_);
}

bool SysopMessages::open_log(const std::string& path, std::string& error) {
  // Opened without waiting: a FIFO with no reader is an error now rather than a node held.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    error = "cannot open the log " + path + ": " + std::strerror(errno);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (log_fd_ >= 0) ::close(log_fd_);
  log_fd_ = fd;
  return true;
}

namespace {

void write_line(int fd, const std::string& text) {
  if (fd < 0) return;
  const std::string line = "drovan-door: " + text + "\n";
  // One write, so lines of nodes sharing a log do not mix.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
}

// The relay's life: every line read from `from` into the system log until nobody writes to it
// any more. It outlives the signals that end a run: the door's writes to a pipe nobody reads
// would end the door itself.
[[noreturn]] void relay_lines(int from, const std::string& socket_path, const std::string& prefix,
                              pid_t launcher) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the caller's (the pty, a handed-over socket) stays open here.
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int fd : {0, 1, 2})
    if (null_fd >= 0 && null_fd != fd) ::dup2(null_fd, fd);
  ::dup2(from, 3);
  ::close_range(4, ~0U, 0);
  // A longer line goes as several messages, so that none is cut.
  constexpr std::size_t longest_line = 900;
  std::string pending;
  char buffer[4096];
  auto send = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (std::size_t at = 0; at < line.size(); at += longest_line)
      send_to_system_log(socket_path, LOG_NOTICE, prefix + line.substr(at, longest_line), launcher);
  };
  for (;;) {
    const ssize_t n = ::read(3, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      send(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    if (pending.size() >= longest_line) {
      send(pending);
      pending.clear();
    }
  }
  send(pending);
  ::_exit(0);
}

}  // namespace

void SysopMessages::say(const std::string& text) {
  if (to_system_log()) {
    send_to_system_log(log_socket_, LOG_NOTICE, text, launcher_pid_);
    return;
  }
  write_line(log_fd_ >= 0 ? log_fd_ : 2, text);
}

void SysopMessages::log(const std::string& text) {
  if (to_system_log()) {
    send_to_system_log(log_socket_, LOG_INFO, text, launcher_pid_);
    return;
  }
  write_line(log_fd_, text);
}

int SysopMessages::door_stderr(const std::string& door_name) {
  if (log_fd_ >= 0) return log_fd_;
  if (!stderr_is_caller_) return -1;
  if (relay_fd_ >= 0) return relay_fd_;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const std::string prefix = door_name.substr(door_name.rfind('/') + 1) + ": ";
  const pid_t relay = ::fork();
  if (relay == 0) {
    ::close(pipe_fds[1]);
    relay_lines(pipe_fds[0], log_socket_, prefix, launcher_pid_);
  }
  ::close(pipe_fds[0]);
  if (relay < 0) {
    ::close(pipe_fds[1]);
    // No relay: the door's messages are dropped rather than shown to the caller.
    relay_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return relay_fd_;
  }
  relay_fd_ = pipe_fds[1];
  return relay_fd_;
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace launch
