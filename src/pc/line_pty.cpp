// pty: a new pseudo-terminal; its slave's name goes to standard error so a terminal program
// (or a test) can open it. DCD is high while the slave is open; DTR low closes the master,
// which the other end sees as a hang-up.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/line_fd.h"

namespace pc {

std::unique_ptr<Line> open_pty_master(std::string& slave_name, std::string& error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = std::string("cannot create a pty: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return nullptr;
  }
  const char* name = ptsname(master);
  if (!name) {
    error = std::string("cannot name the pty: ") + std::strerror(errno);
    close(master);
    return nullptr;
  }
  slave_name = name;
  // The slave starts raw, so the caller's bytes pass unchanged whoever opens it.
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    struct termios t;
    if (tcgetattr(slave, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave, TCSANOW, &t);
    }
    close(slave);
  }
  return std::make_unique<FdLine>(master, master, FdLine::Kind::pty_master, LineFlags{}, true);
}

std::unique_ptr<Line> open_pty_line(std::string& error) {
  std::string name;
  auto line = open_pty_master(name, error);
  if (line) std::fprintf(stderr, "COM line on %s\n", name.c_str());
  return line;
}

}  // namespace pc
