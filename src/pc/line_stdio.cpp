// stdio: the caller is on standard input and output (a BBS that pipes the line, inetd).
#include <unistd.h>

#include "pc/line_fd.h"

namespace pc {

std::unique_ptr<Line> open_stdio_line(std::string& error) {
  (void)error;
  FdLine::Kind kind = isatty(0) ? FdLine::Kind::tty : FdLine::Kind::stream;
  // Descriptors 0 and 1 stay the process's; the line gives back their flags and tty mode.
  return std::make_unique<FdLine>(0, 1, kind, LineFlags{}, false);
}

}  // namespace pc
