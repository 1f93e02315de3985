// The stream backend: a pipe or file pair, as standard input and output are when a BBS pipes
// the line (inetd), or a descriptor handed over that is neither a socket nor a tty. DCD is
// high until end of file; DTR low ends the connection, the descriptors stay open.
#include <unistd.h>

#include "pc/line_backends.h"
#include "pc/line_fd_channel.h"

namespace pc {
namespace {

class StreamLine final : public ChannelLine {
 public:
  StreamLine(int read_fd, int write_fd, LineFlags flags, bool owns_fds)
      : ChannelLine({.pace = flags.pace}, read_fd, write_fd, owns_fds) {
    io_.set_connected(true);
  }
  ~StreamLine() override {
    io_.flush();
    io_.close();
  }

  void set_dtr_rts(bool dtr, bool rts) override {
    const bool fell = dtr_falls(dtr);
    io_.follow_rts(rts);
    if (fell && io_.connected()) {
      // What the caller was sent before DTR fell still goes out, as far as the kernel takes it.
      io_.flush();
      io_.set_connected(false);
    }
  }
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
