#include "launch/sysop_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace launch {

SysopMessages::~SysopMessages() {
  if (log_fd_ >= 0) ::close(log_fd_);
  if (null_fd_ >= 0) ::close(null_fd_);
}

bool SysopMessages::open_log(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = "cannot open the log " + path + ": " + std::strerror(errno);
    return false;
  }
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

}  // namespace

void SysopMessages::say(const std::string& text) {
  write_line(log_fd_ >= 0 ? log_fd_ : stderr_is_caller_ ? -1 : 2, text);
}

void SysopMessages::log(const std::string& text) {
  write_line(log_fd_, text);
}

int SysopMessages::door_stderr() {
  if (log_fd_ >= 0) return log_fd_;
  if (!stderr_is_caller_) return -1;
  if (null_fd_ < 0) null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return null_fd_;
}

bool same_file(int a, int b) {
  struct stat sa, sb;
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace launch
