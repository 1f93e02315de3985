// What is on the other end of a COM port: a caller's line on a host backend (tcp-listen,
// tcp, an inherited fd, stdio, a new pty, a real serial device), or an in-memory pair for
// tests. The UART model and the FOSSIL driver talk to a line through this interface; the
// layers above never see it.
//
// Written in the machine configuration as DROVAN_COMn=BACKEND[,flag...]:
//   tcp-listen:[HOST:]PORT   waits for one caller
//   tcp:HOST:PORT            connects
//   fd:N                     a socket or tty inherited from the BBS
//   stdio                    standard input and output
//   pty                      a new pty; the slave's name goes to standard error
//   serial:/dev/ttyS0        a real port through termios
// flags: telnet (IAC doubling and stripping), pace (hold a socket to the bit rate),
//        uart=8250|16450|16550|16550A (the UART model, 16550A by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct pollfd;

namespace pc {

struct ModemLines {
  bool dcd = false, dsr = false, cts = false, ri = false;
};

class Line {
 public:
  virtual ~Line() = default;

  // Device to line: bytes for the wire. Returns how many were taken (a line that is busy or
  // paced may take fewer); never blocks.
  virtual std::size_t send(const std::uint8_t* data, std::size_t count) = 0;
  // Line to device: up to max received bytes, without blocking. The caller asks only for as
  // many as it has room for, so nothing is lost.
  virtual std::size_t receive(std::uint8_t* data, std::size_t max) = 0;
  // Output lines: DTR low hangs up a line that can be hung up.
  virtual void set_dtr_rts(bool dtr, bool rts) = 0;
  virtual ModemLines modem_lines() = 0;
  // Speed and framing where the line has them (termios, pacing): bit rate and the LCR value.
  virtual void set_format(std::uint32_t bits_per_second, std::uint8_t lcr) {
    (void)bits_per_second;
    (void)lcr;
  }
  virtual void set_break(bool on) { (void)on; }
  // Host work without blocking (accepting a caller, flushing queued output).
  virtual void service() {}
  virtual void poll_fds(std::vector<struct pollfd>& fds) { (void)fds; }
  virtual std::int64_t next_deadline_ms() { return -1; }
};

// Opens the line a configuration value names; null with a message in error when it cannot.
std::unique_ptr<Line> open_line(const std::string& setting, std::string& error);

// The in-memory pair for tests: what the device sends collects in to_far; the far end's bytes
// wait in from_far. The far end sets the modem lines it shows and sees DTR and RTS.
struct MemoryLineState {
  std::deque<std::uint8_t> to_far;
  std::deque<std::uint8_t> from_far;
  ModemLines far_lines{true, true, true, false};  // connected by default
  bool dtr = false, rts = false;
  std::size_t max_send_per_call = SIZE_MAX;  // to model a slow line
  int hangups = 0;                           // DTR falls seen
};
std::unique_ptr<Line> make_memory_line(std::shared_ptr<MemoryLineState> state);

}  // namespace pc
