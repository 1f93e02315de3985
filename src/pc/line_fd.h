// A line over host descriptors: a socket, a tty, a pipe pair (stdio) or a pty master. All
// descriptors are non-blocking. Output the kernel cannot take yet waits in a bounded queue and
// goes in bulk writes at service points or when poll reports room; input is read in bulk into
// a buffer the UART model takes from as its FIFO has room.
#pragma once

#include <termios.h>

#include <cstdint>
#include <vector>

#include "pc/line_backends.h"
#include "pc/line_pacing.h"
#include "pc/lines.h"
#include "pc/telnet_filter.h"

namespace pc {

class FdLine : public Line {
 public:
  enum class Kind : std::uint8_t {
    socket,      // DCD/DSR/CTS high while connected; DTR low closes it
    tty,         // real modem lines when the tty has them (TIOCMGET), termios speed
    stream,      // a pipe or file pair: high until end of file
    pty_master,  // high while the slave side is open; DTR low closes the master
  };
  static constexpr std::size_t kOutLimit = 64 * 1024;
  static constexpr std::size_t kInBuffer = 4096;

  // read_fd and write_fd may be the same descriptor. A tty is put in raw mode; its settings
  // and the descriptors' flags are restored when the line closes.
  FdLine(int read_fd, int write_fd, Kind kind, LineFlags flags, bool owns_fds);
  ~FdLine() override;

  std::size_t send(const std::uint8_t* data, std::size_t count) override;
  std::size_t receive(std::uint8_t* data, std::size_t max) override;
  std::size_t receive_status(std::uint8_t* data, std::uint8_t* status, std::size_t max) override;
  void set_dtr_rts(bool dtr, bool rts) override;
  ModemLines modem_lines() override;
  void set_format(std::uint32_t bits_per_second, std::uint8_t lcr) override;
  void set_break(bool on) override;
  void service() override;
  void poll_fds(std::vector<struct pollfd>& fds) override;
  std::int64_t next_deadline_ms() override;
  WindowSizeState window_size(std::uint16_t& columns, std::uint16_t& rows) override;

  bool connected() const { return connected_; }
  // Marks parity and framing errors and breaks in-band (PARMRK) so they become LSR bits.
  void mark_errors_in_band();

 protected:
  FdLine(Kind kind, LineFlags flags);  // not connected yet (tcp-listen)
  void attach(int fd);                 // a new connection on a socket line
  virtual void hang_up();              // DTR fell
  void drop();                         // the connection is gone (EOF, error): DCD low
  void close_fds();
  bool dtr() const { return dtr_; }

 private:
  [[gnu::noinline]] std::size_t send_more(const std::uint8_t* data, std::size_t count);
  void flush_out();
  void read_in();
  void decode_in(const std::uint8_t* raw, std::size_t n);
  void check_pty_slave();
  void apply_termios();
  void settle();
  void unsettle();
  std::size_t in_available() const { return in_data_.size() - in_pos_; }

  int rfd_ = -1, wfd_ = -1;
  Kind kind_;
  LineFlags flags_;
  bool owns_ = true;
  bool connected_ = false;
  bool dtr_ = false, rts_ = false;
  bool rts_raised_once_ = false;  // from then on a low RTS holds the input
  bool write_eagain_ = false;     // the last write found the descriptor full

  std::vector<std::uint8_t> out_;  // wire bytes waiting for the kernel
  std::size_t out_pos_ = 0;
  std::vector<std::uint8_t> in_data_, in_status_;  // decoded input waiting for the device
  std::size_t in_pos_ = 0;
  bool read_eagain_ = false;  // last read found nothing: wait before trying again
  std::int64_t last_read_us_ = 0, last_flush_us_ = 0;
  bool poll_requested_ = false;
  std::uint32_t service_count_ = 0;
  std::uint32_t quiet_granted_ = 0;  // quiet_services as settle() last set it
  std::uint32_t skipped_ = 0;        // service points the device skipped, not yet counted
  std::int64_t quiet_until_us_ = 0;  // a hung-up tty is read again only after this  // idle()
                                     // polled our fds: the next service point reads/writes

  bool out_held_by_pace_ = false, in_held_by_pace_ = false;  // the last send/receive was cut
  TelnetFilter telnet_;
  LinePacer pace_out_, pace_in_;

  // tty
  bool is_tty_ = false, real_modem_lines_ = false, termios_saved_ = false;
  struct termios saved_termios_ {};
  int saved_rflags_ = -1, saved_wflags_ = -1;
  std::uint32_t bps_ = 0;
  std::uint8_t lcr_ = 0x03;
  bool parmrk_ = false;
  std::uint8_t parmrk_state_ = 0;  // 0 none, 1 after 0xFF, 2 after 0xFF 0x00
  ModemLines tty_lines_{};
  std::int64_t last_lines_us_ = 0;

  // pty master
  bool slave_open_ = false;
  std::int64_t last_slave_check_us_ = 0;
};

}  // namespace pc
