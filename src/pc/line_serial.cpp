// serial:/dev/ttyX, a real port: raw termios with the divisor's speed and the LCR's framing,
// the real modem lines, parity and framing errors and breaks marked in-band so they become
// LSR bits. The port's original settings come back when the line closes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/line_fd.h"

namespace pc {

std::unique_ptr<Line> open_serial_line(const std::string& device, std::string& error) {
  if (device.empty()) {
    error = "no device given in serial:";
    return nullptr;
  }
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    close(fd);
    error = device + " is not a serial port";
    return nullptr;
  }
  auto line = std::make_unique<FdLine>(fd, fd, FdLine::Kind::tty, LineFlags{}, true);
  line->mark_errors_in_band();
  return line;
}

}  // namespace pc
