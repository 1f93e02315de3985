// The tty backend: serial:/dev/ttyX, a real port, and a tty the BBS hands over (fd:N) or
// standard input when it is one. Raw termios with the divisor's speed and the LCR's framing;
// the real modem lines where the tty has them (TIOCMGET), else carrier while it reads; for a
// real port, parity and framing errors and breaks marked in-band so they become LSR bits. The
// tty's original settings come back when the line closes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/line_backends.h"
#include "pc/line_fd_channel.h"
#include "pc/uart16550.h"

namespace pc {
namespace {

constexpr std::int64_t modem_lines_us = 10000;  // how often the modem lines are asked for
constexpr std::int64_t hung_tty_us = 50000;     // a hung-up tty is read again only after this

speed_t speed_for(std::uint32_t bps) {
  struct Row {
    std::uint32_t bps;
    speed_t speed;
  };
  static constexpr Row rows[] = {
      {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
      {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
      {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
      {57600, B57600}, {115200, B115200}};
  speed_t best = B50;
  for (const Row& r : rows) {
    if (r.bps <= bps) best = r.speed;  // the fastest standard rate not above the divisor's
  }
  return best;
}

class TtyLine final : public ChannelLine {
 public:
  // read_fd is the tty; write_fd may be the same descriptor. The tty is put in raw mode.
  TtyLine(int read_fd, int write_fd, LineFlags flags, bool owns_fds)
      : ChannelLine({.pace = flags.pace}, read_fd, write_fd, owns_fds) {
    if (tcgetattr(read_fd, &saved_termios_) == 0) termios_saved_ = true;
    int bits;
    real_modem_lines_ = ioctl(read_fd, TIOCMGET, &bits) == 0;
    apply_termios();
    io_.set_connected(true);
    if (real_modem_lines_) read_modem_lines(host_us());
  }
  ~TtyLine() override {
    io_.flush();
    close();
  }

  // Marks parity and framing errors and breaks in-band (PARMRK) so they become LSR bits.
  void mark_errors_in_band() {
    parmrk_ = true;
    io_.unsettle();
    apply_termios();
  }

  void set_dtr_rts(bool dtr, bool rts) override;
  ModemLines modem_lines() override;
  void set_format(std::uint32_t bits_per_second, std::uint8_t lcr) override {
    bps_ = bits_per_second;
    lcr_ = lcr;
    io_.set_bit_rate(bits_per_second);
    apply_termios();
  }
  void set_break(bool on) override {
    if (io_.read_fd() >= 0) ioctl(io_.read_fd(), on ? TIOCSBRK : TIOCCBRK);
  }
  void service() override;

 private:
  void take_input(const std::uint8_t* raw, std::size_t count) override;
  void read_ended() override;
  void close();
  void apply_termios();
  void read_modem_lines(std::int64_t now_us);

  bool real_modem_lines_ = false, termios_saved_ = false;
  struct termios saved_termios_ {};
  std::uint32_t bps_ = 0;
  std::uint8_t lcr_ = 0x03;
  bool parmrk_ = false;
  std::uint8_t parmrk_state_ = 0;  // 0 none, 1 after 0xFF, 2 after 0xFF 0x00
  ModemLines tty_lines_{};
  std::int64_t last_lines_us_ = 0;
};

void TtyLine::close() {
  if (termios_saved_ && io_.read_fd() >= 0) tcsetattr(io_.read_fd(), TCSANOW, &saved_termios_);
  termios_saved_ = false;
  io_.close();
}

void TtyLine::read_modem_lines(std::int64_t now_us) {
  int bits = 0;
  if (ioctl(io_.read_fd(), TIOCMGET, &bits) == 0) {
    tty_lines_ = ModemLines{bool(bits & TIOCM_CAR), bool(bits & TIOCM_DSR), bool(bits & TIOCM_CTS),
                            bool(bits & TIOCM_RNG)};
  }
  last_lines_us_ = now_us;
}

void TtyLine::apply_termios() {
  const int fd = io_.read_fd();
  if (fd < 0) return;
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  static constexpr tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= sizes[lcr_ & 3];
  if (lcr_ & 0x04) t.c_cflag |= CSTOPB;
  if (lcr_ & 0x08) {
    t.c_cflag |= PARENB;
    // LCR bit 4 even; bit 5 stick (mark when not even, space when even).
    if (!(lcr_ & 0x10)) t.c_cflag |= PARODD;
    if (lcr_ & 0x20) t.c_cflag |= CMSPAR;
  }
  if (parmrk_) t.c_iflag |= PARMRK | INPCK;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (bps_) {
    cfsetispeed(&t, speed_for(bps_));
    cfsetospeed(&t, speed_for(bps_));
  }
  tcsetattr(fd, TCSANOW, &t);
}

void TtyLine::take_input(const std::uint8_t* raw, std::size_t count) {
  if (!parmrk_) {
    io_.add_input(raw, count);
    return;
  }
  // PARMRK: 0xFF 0xFF is a data 0xFF; 0xFF 0x00 0x00 a break; 0xFF 0x00 X a bad X.
  using namespace uart_bits;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = raw[i];
    switch (parmrk_state_) {
      case 0:
        if (b == 0xFF) {
          parmrk_state_ = 1;
        } else {
          io_.add_input(b, 0);
        }
        break;
      case 1:
        if (b == 0xFF) {
          io_.add_input(0xFF, 0);
          parmrk_state_ = 0;
        } else {
          parmrk_state_ = 2;
        }
        break;
      default:
        io_.add_input(b, b == 0 ? lsr_break : (lcr_ & 0x08) ? lsr_parity : lsr_framing);
        parmrk_state_ = 0;
        break;
    }
  }
}

void TtyLine::read_ended() {
  // Carrier comes from the lines; a tty that hung up keeps reporting end of file, so it is
  // asked again only now and then.
  if (real_modem_lines_) {
    io_.pause_reads(hung_tty_us);
    return;
  }
  io_.drop();
}

void TtyLine::set_dtr_rts(bool dtr, bool rts) {
  const bool fell = dtr_falls(dtr);
  const int fd = io_.read_fd();
  if (real_modem_lines_) {
    if (fd >= 0) {
      int dtr_bit = TIOCM_DTR, rts_bit = TIOCM_RTS;
      ioctl(fd, dtr ? TIOCMBIS : TIOCMBIC, &dtr_bit);
      ioctl(fd, rts ? TIOCMBIS : TIOCMBIC, &rts_bit);
    }
    return;
  }
  // A tty without modem lines (a pty's slave) has no RTS wire either.
  io_.follow_rts(rts);
  if (fell && io_.connected()) {
    // What the caller was sent before DTR fell still goes out, as far as the kernel takes it.
    io_.flush();
    close();
  }
}

ModemLines TtyLine::modem_lines() {
  if (real_modem_lines_) return io_.read_fd() >= 0 ? tty_lines_ : ModemLines{};
  if (!io_.connected()) return ModemLines{};
  return ModemLines{true, true, true, false};
}

void TtyLine::service() {
  const FdChannel::ServiceTurn turn = io_.begin_service();
  if (!turn.full) return;
  if (real_modem_lines_ && io_.read_fd() >= 0 &&
      (turn.polled || turn.now_us - last_lines_us_ >= modem_lines_us)) {
    read_modem_lines(turn.now_us);
  }
  io_.end_service(turn);
}

}  // namespace

std::unique_ptr<Line> make_tty_line(int read_fd, int write_fd, LineFlags flags, bool owns_fds) {
  return std::make_unique<TtyLine>(read_fd, write_fd, flags, owns_fds);
}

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
    ::close(fd);
    error = device + " is not a serial port";
    return nullptr;
  }
  auto line = std::make_unique<TtyLine>(fd, fd, LineFlags{}, true);
  line->mark_errors_in_band();
  return line;
}

}  // namespace pc
