// The pty backend: a new pseudo-terminal; its slave's name goes to standard error so a
// terminal program (or a test) can open it. DCD is high while the slave is open; DTR low
// closes the master, which the other end sees as a hang-up.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/line_backends.h"
#include "pc/line_fd_channel.h"

namespace pc {
namespace {

constexpr std::int64_t slave_check_us = 20000;  // how often the slave side is looked at

class PtyLine final : public ChannelLine {
 public:
  explicit PtyLine(int master) : ChannelLine({}, master, master, true) { check_slave(); }
  ~PtyLine() override {
    io_.flush();
    io_.close();
  }

  void set_dtr_rts(bool dtr, bool rts) override {
    const bool fell = dtr_falls(dtr);
    io_.follow_rts(rts);
    if (fell && io_.connected()) {
      // What the caller was sent before DTR fell still goes out, as far as the kernel takes it.
      io_.flush();
      io_.close();
    }
  }
  void service() override {
    const FdChannel::ServiceTurn turn = io_.begin_service();
    if (!turn.full) return;
    if (turn.polled || turn.now_us - last_slave_check_us_ >= slave_check_us) check_slave();
    io_.end_service(turn);
  }

 private:
  // EIO: the slave side closed.
  void read_ended() override {
    slave_open_ = false;
    io_.set_connected(false);
  }
  // Nobody on the slave side: discard, the caller is gone.
  void write_failed() override {
    io_.discard_output();
    slave_open_ = false;
    io_.set_connected(false);
    io_.unsettle();
  }
  void check_slave();

  bool slave_open_ = false;
  std::int64_t last_slave_check_us_ = 0;
};

void PtyLine::check_slave() {
  last_slave_check_us_ = host_us();
  const int fd = io_.read_fd();
  if (fd < 0) return;
  struct pollfd p {
    fd, POLLIN, 0
  };
  if (::poll(&p, 1, 0) < 0) return;
  bool open = !(p.revents & POLLHUP);
  if (open != slave_open_) {
    slave_open_ = open;
    if (!open) io_.discard_output();
  }
  io_.set_connected(slave_open_);
}

}  // namespace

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
  return std::make_unique<PtyLine>(master);
}

std::unique_ptr<Line> open_pty_line(std::string& error) {
  std::string name;
  auto line = open_pty_master(name, error);
  if (line) std::fprintf(stderr, "COM line on %s\n", name.c_str());
  return line;
}

}  // namespace pc
