// fd:N, a descriptor the BBS handed over: a socket, a tty, or a pipe or file (a stream).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/line_backends.h"
#include "pc/line_socket.h"

namespace pc {

std::unique_ptr<Line> open_fd_line(const std::string& number, LineFlags flags, std::string& error) {
  char* end = nullptr;
  long fd = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end || fd < 0 || fd > 65535) {
    error = "bad descriptor number '" + number + "' in fd:N";
    return nullptr;
  }
  struct stat st;
  if (fstat(int(fd), &st) != 0) {
    error = "descriptor " + number + " is not open: " + std::strerror(errno);
    return nullptr;
  }
  const bool socket = S_ISSOCK(st.st_mode);
  if (flags.telnet && !socket) {
    error = "the telnet flag needs a socket; descriptor " + number + " is not one";
    return nullptr;
  }
  // The caller's line is the door's alone: a program the sysop starts from the door does not
  // inherit it.
  fcntl(int(fd), F_SETFD, fcntl(int(fd), F_GETFD) | FD_CLOEXEC);
  if (socket) return std::make_unique<SocketLine>(int(fd), flags);
  if (isatty(int(fd))) return make_tty_line(int(fd), int(fd), flags, true);
  return make_stream_line(int(fd), int(fd), flags, true);
}

}  // namespace pc
