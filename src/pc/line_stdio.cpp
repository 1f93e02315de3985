// The stream backend: a pipe or file pair, as standard input and output are when a BBS pipes
// the line (inetd), or a descriptor handed over that is neither a socket nor a tty. DCD is
// high until end of file; DTR low ends the connection, the descriptors stay open.
#include <unistd.h>

#include "pc/line_backends.h"
#include "pc/line_fd_channel.h"

namespace pc {
namespace {

class StreamLine : public Line, private FdChannel::Owner {
 public:
  StreamLine(int read_fd, int write_fd, LineFlags flags, bool owns_fds)
      : io_(*this, quiet_services_count(), {.pace = flags.pace}, read_fd, write_fd, owns_fds) {
    io_.set_connected(true);
  }
  ~StreamLine() override {
    io_.flush();
    io_.close();
  }

  std::size_t send(const std::uint8_t* data, std::size_t count) override {
    return io_.send(data, count);
  }
  std::size_t receive(std::uint8_t* data, std::size_t max) override {
    return io_.receive(data, max);
  }
  std::size_t receive_status(std::uint8_t* data, std::uint8_t* status, std::size_t max) override {
    return io_.receive_status(data, status, max);
  }
  void set_dtr_rts(bool dtr, bool rts) override {
    const bool fell = dtr_ && !dtr;
    io_.unsettle();
    dtr_ = dtr;
    io_.follow_rts(rts);
    if (fell && io_.connected()) {
      // What the caller was sent before DTR fell still goes out, as far as the kernel takes it.
      io_.flush();
      io_.set_connected(false);
    }
  }
  ModemLines modem_lines() override {
    if (!io_.connected()) return ModemLines{};
    return ModemLines{true, true, true, false};
  }
  void set_format(std::uint32_t bits_per_second, std::uint8_t lcr) override {
    (void)lcr;
    io_.set_bit_rate(bits_per_second);
  }
  void service() override { io_.service(); }
  void poll_fds(std::vector<struct pollfd>& fds) override { io_.poll_fds(fds); }
  std::int64_t next_deadline_ms() override { return io_.next_deadline_ms(); }

 private:
  void take_input(const std::uint8_t* raw, std::size_t count) override {
    io_.add_input(raw, count);
  }
  void read_ended() override { io_.drop(); }
  void write_failed() override { io_.drop(); }

  FdChannel io_;
  bool dtr_ = false;
};

}  // namespace

std::unique_ptr<Line> make_stream_line(int read_fd, int write_fd, LineFlags flags, bool owns_fds) {
  return std::make_unique<StreamLine>(read_fd, write_fd, flags, owns_fds);
}

// stdio: the caller is on standard input and output (a BBS that pipes the line, inetd).
std::unique_ptr<Line> open_stdio_line(std::string& error) {
  (void)error;
  // Descriptors 0 and 1 stay the process's; the line gives back their flags and tty mode.
  if (isatty(0)) return make_tty_line(0, 1, LineFlags{}, false);
  return make_stream_line(0, 1, LineFlags{}, false);
}

}  // namespace pc
