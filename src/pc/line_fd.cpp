#include "pc/line_fd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/clock.h"
#include "pc/uart16550.h"

namespace pc {
namespace {

// Throttles so that a program polling the UART does not turn every register access into a
// system call: a descriptor that had nothing is asked again after this long, or at once when
// idle() has polled it.
constexpr std::int64_t kRetryUs = 200;
constexpr std::int64_t kModemLinesUs = 10000;
constexpr std::int64_t kSlaveCheckUs = 20000;
constexpr std::size_t kFlushAt = 4096;
constexpr std::int64_t kHungTtyUs = 50000;

int set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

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

}  // namespace

FdLine::FdLine(Kind kind, LineFlags flags) : kind_(kind), flags_(flags) {}

FdLine::FdLine(int read_fd, int write_fd, Kind kind, LineFlags flags, bool owns_fds)
    : rfd_(read_fd), wfd_(write_fd), kind_(kind), flags_(flags), owns_(owns_fds) {
  saved_rflags_ = set_nonblocking(rfd_);
  if (wfd_ != rfd_) saved_wflags_ = set_nonblocking(wfd_);
  // A reader that goes away must show as a lost connection, not kill the program.
  signal(SIGPIPE, SIG_IGN);
  if (kind_ == Kind::socket) {
    attach(rfd_);
    return;
  }
  if (kind_ == Kind::tty && isatty(rfd_)) {
    is_tty_ = true;
    if (tcgetattr(rfd_, &saved_termios_) == 0) termios_saved_ = true;
    int bits;
    real_modem_lines_ = ioctl(rfd_, TIOCMGET, &bits) == 0;
    apply_termios();
  }
  if (kind_ == Kind::pty_master) {
    check_pty_slave();
  } else {
    connected_ = true;
  }
  if (real_modem_lines_) {
    int bits = 0;
    ioctl(rfd_, TIOCMGET, &bits);
    tty_lines_ = ModemLines{bool(bits & TIOCM_CAR), bool(bits & TIOCM_DSR), bool(bits & TIOCM_CTS),
                            bool(bits & TIOCM_RNG)};
    last_lines_us_ = host_us();
  }
}

FdLine::~FdLine() {
  flush_out();
  close_fds();
}

void FdLine::close_fds() {
  if (termios_saved_ && rfd_ >= 0) tcsetattr(rfd_, TCSANOW, &saved_termios_);
  termios_saved_ = false;
  if (owns_) {
    if (rfd_ >= 0) close(rfd_);
    if (wfd_ >= 0 && wfd_ != rfd_) close(wfd_);
  } else {
    if (rfd_ >= 0 && saved_rflags_ >= 0) fcntl(rfd_, F_SETFL, saved_rflags_);
    if (wfd_ >= 0 && wfd_ != rfd_ && saved_wflags_ >= 0) fcntl(wfd_, F_SETFL, saved_wflags_);
  }
  rfd_ = wfd_ = -1;
  connected_ = false;
  unsettle();
}

void FdLine::attach(int fd) {
  rfd_ = wfd_ = fd;
  owns_ = true;
  set_nonblocking(fd);
  unsettle();
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails quietly on AF_UNIX
  connected_ = true;
  out_.clear();
  out_pos_ = 0;
  in_data_.clear();
  in_status_.clear();
  in_pos_ = 0;
  read_eagain_ = false;
  telnet_.reset();
  if (flags_.telnet) telnet_.offer(out_);
}

void FdLine::drop() {
  connected_ = false;
  unsettle();
  out_.clear();
  out_pos_ = 0;
  if (kind_ == Kind::socket) close_fds();
}

void FdLine::hang_up() {
  // What the caller was sent before DTR fell still goes out, as far as the kernel takes it.
  flush_out();
  if (kind_ == Kind::stream) {
    connected_ = false;
    return;
  }
  // The BBS that handed the socket over still holds a copy of it: closing only ours would
  // leave the caller connected. Shutting it down ends the connection for every holder.
  if (kind_ == Kind::socket && rfd_ >= 0) ::shutdown(rfd_, SHUT_RDWR);
  close_fds();
}

void FdLine::mark_errors_in_band() {
  parmrk_ = true;
  unsettle();
  if (is_tty_) apply_termios();
}

// ---- device side ----------------------------------------------------------------------------

std::size_t FdLine::send(const std::uint8_t* data, std::size_t count) {
  // A UART hands on one byte at a time: the common case costs an append.
  if (count == 1 && connected_ && !flags_.pace && !flags_.telnet && out_.size() < kFlushAt)
      [[likely]] {
    out_.push_back(*data);
    return 1;
  }
  return send_more(data, count);
}

std::size_t FdLine::send_more(const std::uint8_t* data, std::size_t count) {
  if (!connected_) return count;  // no carrier: the bytes go nowhere, as through a modem
  std::size_t n = count;
  if (flags_.pace) {
    n = std::min(n, pace_out_.allowance());
    out_held_by_pace_ = n < count;
  }
  std::size_t pending = out_.size() - out_pos_;
  std::size_t room = kOutLimit > pending ? kOutLimit - pending : 0;
  n = std::min(n, flags_.telnet ? room / 2 : room);
  if (n == 0) return 0;
  if (out_pos_ > 0 && out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  if (flags_.telnet) {
    telnet_.encode(data, n, out_);
  } else {
    out_.insert(out_.end(), data, data + n);
  }
  if (flags_.pace) pace_out_.consume(n);
  if (out_.size() - out_pos_ >= kFlushAt && !write_eagain_) flush_out();
  return n;
}

void FdLine::flush_out() {
  if (wfd_ < 0 || out_pos_ >= out_.size()) return;
  last_flush_us_ = host_us();
  while (out_pos_ < out_.size()) {
    ssize_t w;
    if (kind_ == Kind::socket) {
      w = ::send(wfd_, out_.data() + out_pos_, out_.size() - out_pos_, MSG_NOSIGNAL);
    } else {
      w = ::write(wfd_, out_.data() + out_pos_, out_.size() - out_pos_);
    }
    if (w > 0) {
      out_pos_ += std::size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      write_eagain_ = true;  // full: wait for poll's word, or the retry time
      break;
    }
    if (kind_ == Kind::pty_master) {
      // Nobody on the slave side: discard, the caller is gone.
      out_.clear();
      out_pos_ = 0;
      slave_open_ = connected_ = false;
      unsettle();
      return;
    }
    drop();
    return;
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ > kOutLimit / 2) {
    out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(out_pos_));
    out_pos_ = 0;
  }
}

void FdLine::read_in() {
  if (rfd_ < 0 || !connected_) return;
  if (in_available() >= kInBuffer / 2) return;
  if (in_pos_ > 0) {
    in_data_.erase(in_data_.begin(), in_data_.begin() + std::ptrdiff_t(in_pos_));
    in_status_.erase(in_status_.begin(), in_status_.begin() + std::ptrdiff_t(in_pos_));
    in_pos_ = 0;
  }
  std::uint8_t raw[kInBuffer];
  last_read_us_ = host_us();
  ssize_t r = ::read(rfd_, raw, sizeof raw - in_data_.size());
  if (r > 0) {
    read_eagain_ = false;
    unsettle();
    quiet_until_us_ = 0;
    decode_in(raw, std::size_t(r));
    return;
  }
  read_eagain_ = true;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (kind_ == Kind::pty_master) {
    slave_open_ = connected_ = false;  // EIO: the slave side closed
    return;
  }
  if (kind_ == Kind::tty && real_modem_lines_) {
    // Carrier comes from the lines; a tty that hung up keeps reporting end of file, so it is
    // asked again only now and then (and not polled meanwhile, which would never sleep).
    quiet_until_us_ = last_read_us_ + kHungTtyUs;
    return;
  }
  drop();
}

void FdLine::decode_in(const std::uint8_t* raw, std::size_t n) {
  if (flags_.telnet) {
    std::vector<std::uint8_t> data, replies;
    telnet_.decode(raw, n, data, replies);
    in_data_.insert(in_data_.end(), data.begin(), data.end());
    in_status_.insert(in_status_.end(), data.size(), 0);
    out_.insert(out_.end(), replies.begin(), replies.end());
    if (!replies.empty()) flush_out();
    return;
  }
  if (!parmrk_) {
    in_data_.insert(in_data_.end(), raw, raw + n);
    in_status_.insert(in_status_.end(), n, 0);
    return;
  }
  // PARMRK: 0xFF 0xFF is a data 0xFF; 0xFF 0x00 0x00 a break; 0xFF 0x00 X a bad X.
  using namespace uart_bits;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = raw[i];
    switch (parmrk_state_) {
      case 0:
        if (b == 0xFF) {
          parmrk_state_ = 1;
        } else {
          in_data_.push_back(b);
          in_status_.push_back(0);
        }
        break;
      case 1:
        if (b == 0xFF) {
          in_data_.push_back(0xFF);
          in_status_.push_back(0);
          parmrk_state_ = 0;
        } else {
          parmrk_state_ = 2;
        }
        break;
      default:
        in_data_.push_back(b);
        in_status_.push_back(b == 0 ? lsr_break : (lcr_ & 0x08) ? lsr_parity : lsr_framing);
        parmrk_state_ = 0;
        break;
    }
  }
}

std::size_t FdLine::receive(std::uint8_t* data, std::size_t max) {
  std::uint8_t status[256];
  std::size_t total = 0;
  while (total < max) {
    std::size_t n = receive_status(data + total, status, std::min<std::size_t>(max - total, 256));
    if (n == 0) break;
    total += n;
  }
  return total;
}

std::size_t FdLine::receive_status(std::uint8_t* data, std::uint8_t* status, std::size_t max) {
  // A socket or pty has no RTS wire, so the line itself holds the caller's input while the
  // driver's flow control keeps RTS low (after having raised it); the bytes wait in the
  // kernel, which in turn holds off the far end, instead of overrunning the door's ring.
  if (!real_modem_lines_ && rts_raised_once_ && !rts_) return 0;
  // A descriptor that had nothing is asked again by service(), which throttles the asking.
  if (in_available() == 0 && (!read_eagain_ || poll_requested_) && quiet_until_us_ == 0) {
    read_in();
  }
  std::size_t n = std::min(max, in_available());
  if (flags_.pace) {
    const std::size_t could = n;
    n = std::min(n, pace_in_.allowance());
    in_held_by_pace_ = n < could;
  }
  if (n == 0) return 0;
  std::copy_n(in_data_.begin() + std::ptrdiff_t(in_pos_), n, data);
  std::copy_n(in_status_.begin() + std::ptrdiff_t(in_pos_), n, status);
  in_pos_ += n;
  if (flags_.pace) pace_in_.consume(n);
  if (in_pos_ == in_data_.size()) {
    in_data_.clear();
    in_status_.clear();
    in_pos_ = 0;
  } else {
    unsettle();
  }
  return n;
}

void FdLine::set_dtr_rts(bool dtr, bool rts) {
  bool fell = dtr_ && !dtr;
  unsettle();
  dtr_ = dtr;
  rts_ = rts;
  if (rts) rts_raised_once_ = true;
  if (real_modem_lines_ && rfd_ >= 0) {
    int dtr_bit = TIOCM_DTR, rts_bit = TIOCM_RTS;
    ioctl(rfd_, dtr ? TIOCMBIS : TIOCMBIC, &dtr_bit);
    ioctl(rfd_, rts ? TIOCMBIS : TIOCMBIC, &rts_bit);
    return;
  }
  if (fell && connected_) hang_up();
}

ModemLines FdLine::modem_lines() {
  if (real_modem_lines_) return rfd_ >= 0 ? tty_lines_ : ModemLines{};
  if (!connected_) return ModemLines{};
  return ModemLines{true, true, true, false};
}

void FdLine::set_format(std::uint32_t bits_per_second, std::uint8_t lcr) {
  bps_ = bits_per_second;
  lcr_ = lcr;
  unsettle();
  if (flags_.pace) {
    pace_out_.set_rate(bps_);
    pace_in_.set_rate(bps_);
  }
  if (is_tty_) apply_termios();
}

void FdLine::apply_termios() {
  if (rfd_ < 0) return;
  struct termios t;
  if (tcgetattr(rfd_, &t) != 0) return;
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
  tcsetattr(rfd_, TCSANOW, &t);
}

void FdLine::set_break(bool on) {
  if (is_tty_ && rfd_ >= 0) ioctl(rfd_, on ? TIOCSBRK : TIOCCBRK);
}

// ---- host side ------------------------------------------------------------------------------

void FdLine::check_pty_slave() {
  last_slave_check_us_ = host_us();
  if (rfd_ < 0) return;
  struct pollfd p {
    rfd_, POLLIN, 0
  };
  if (::poll(&p, 1, 0) < 0) return;
  bool open = !(p.revents & POLLHUP);
  if (open != slave_open_) {
    slave_open_ = open;
    if (!open) {
      out_.clear();
      out_pos_ = 0;
    }
  }
  connected_ = slave_open_;
}

void FdLine::service() {
  unsettle();
  bool polled = poll_requested_;
  poll_requested_ = false;
  std::size_t pending = out_.size() - out_pos_;
  // The clock is read only every 16th service point: a polling driver makes millions of
  // them a second, and the throttles below need no finer grain. Service points the device
  // skipped while the line was quiet count as well.
  const std::uint32_t before = service_count_;
  service_count_ += 1 + skipped_;
  skipped_ = 0;
  if (!polled && (before >> 4) == (service_count_ >> 4)) {
    if (pending >= kFlushAt && !write_eagain_) flush_out();
    if (!read_eagain_ && in_available() < kInBuffer / 2) read_in();
    settle();
    return;
  }
  std::int64_t now = host_us();
  if (kind_ == Kind::pty_master && (polled || now - last_slave_check_us_ >= kSlaveCheckUs)) {
    check_pty_slave();
  }
  if (real_modem_lines_ && rfd_ >= 0 && (polled || now - last_lines_us_ >= kModemLinesUs)) {
    int bits = 0;
    if (ioctl(rfd_, TIOCMGET, &bits) == 0) {
      tty_lines_ = ModemLines{bool(bits & TIOCM_CAR), bool(bits & TIOCM_DSR),
                              bool(bits & TIOCM_CTS), bool(bits & TIOCM_RNG)};
    }
    last_lines_us_ = now;
  }
  if (pending &&
      (polled || (pending >= kFlushAt && !write_eagain_) || now - last_flush_us_ >= kRetryUs)) {
    write_eagain_ = false;
    flush_out();
  }
  if (in_available() < kInBuffer / 2 && now >= quiet_until_us_ &&
      (polled || !read_eagain_ || now - last_read_us_ >= kRetryUs)) {
    read_in();
  }
  settle();
}

// Quiet when the calls in between would only count: nothing decoded waiting, the last read
// found nothing, no poll news, and no full queue that the next call would flush. Only while
// connected: a line waiting for its caller or its slave side looks at every service point.
void FdLine::settle() {
  unsettle();
  if (connected_ && rfd_ >= 0 && in_available() == 0 && !poll_requested_ &&
      (read_eagain_ || quiet_until_us_ != 0) &&
      !(out_.size() - out_pos_ >= kFlushAt && !write_eagain_)) {
    // The calls up to the next look at the clock would only count.
    quiet_granted_ = quiet_services = 15 - (service_count_ & 15);
  }
}

void FdLine::unsettle() {
  skipped_ += quiet_granted_ - quiet_services;
  quiet_granted_ = quiet_services = 0;
}

void FdLine::poll_fds(std::vector<struct pollfd>& fds) {
  if (rfd_ < 0 || !connected_) return;  // a pty without its slave is checked each tick
  poll_requested_ = true;
  unsettle();
  // Only while read_in would take more, or poll would report the same data forever.
  if (in_available() < kInBuffer / 2 && host_us() >= quiet_until_us_) {
    fds.push_back(pollfd{rfd_, POLLIN, 0});
  }
  if (out_pos_ < out_.size()) fds.push_back(pollfd{wfd_, POLLOUT, 0});
}

WindowSizeState FdLine::window_size(std::uint16_t& columns, std::uint16_t& rows) {
  if (!flags_.telnet || !connected_) return WindowSizeState::unknown;
  return telnet_.window_size(columns, rows);
}

// Only bytes the pacing held back make a deadline: the moment the next of them may go (which
// may be now, when the allowance came back since they were held).
std::int64_t FdLine::next_deadline_ms() {
  if (!flags_.pace || !connected_) return -1;
  std::int64_t wait = -1;
  if (out_held_by_pace_) wait = std::max<std::int64_t>(0, pace_out_.wait_us());
  if (in_held_by_pace_) wait = std::max<std::int64_t>(wait, pace_in_.wait_us());
  // The next cut sets them again: bytes the device dropped meanwhile make no deadline.
  out_held_by_pace_ = in_held_by_pace_ = false;
  if (wait < 0) return -1;
  return clock::monotonic_ms() + (wait + 999) / 1000;
}

}  // namespace pc

namespace pc {

// fd:N, a socket or tty the BBS handed over (pipes and files work as a plain stream).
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
  FdLine::Kind kind = S_ISSOCK(st.st_mode) ? FdLine::Kind::socket
                      : isatty(int(fd))    ? FdLine::Kind::tty
                                           : FdLine::Kind::stream;
  if (flags.telnet && kind != FdLine::Kind::socket) {
    error = "the telnet flag needs a socket; descriptor " + number + " is not one";
    return nullptr;
  }
  // The caller's line is the door's alone: a program the sysop starts from the door does not
  // inherit it.
  fcntl(int(fd), F_SETFD, fcntl(int(fd), F_GETFD) | FD_CLOEXEC);
  return std::make_unique<FdLine>(int(fd), int(fd), kind, flags, true);
}

}  // namespace pc
