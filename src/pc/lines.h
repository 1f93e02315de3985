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
// flags: telnet (IAC doubling and stripping, CR NUL without binary mode, the caller's window
//        size), pace (hold a socket to the bit rate), utf8 (CP437 to UTF-8 and back),
//        charset=cp437|utf8|auto (auto: ask the caller's terminal at connection time),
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

// The caller's character set: CP437 as the door speaks it, UTF-8 translated both ways, or
// found out by asking the caller's terminal when the caller connects.
enum class Charset : std::uint8_t { cp437, utf8, automatic };

// What a line knows of the caller's window: nothing, a question still open (a telnet client
// asked for its size that has not answered yet), or the size.
enum class WindowSizeState : std::uint8_t { unknown, asked, known };

// The device a line is wired to, told when the FOSSIL takes the line or lets it go: a UART
// model keeps what it may do without looking at the line.
class LineHolderWatch {
 public:
  virtual void line_holder_changed() = 0;

 protected:
  ~LineHolderWatch() = default;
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
  // As receive, with the LSR error bits (overrun 0x02, parity 0x04, framing 0x08, break 0x10)
  // that came with each byte, for lines that know them (a real port, the memory line).
  virtual std::size_t receive_status(std::uint8_t* data, std::uint8_t* status, std::size_t max) {
    std::size_t n = receive(data, max);
    for (std::size_t i = 0; i < n; ++i) status[i] = 0;
    return n;
  }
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

  // Transfers carry their bytes as they are: switched off, a line that translates characters
  // for the caller lets every byte through unchanged until it is switched on again.
  virtual void set_translation(bool on) { (void)on; }
  // The caller's window in columns and rows, where the line can learn it.
  virtual WindowSizeState window_size(std::uint16_t& columns, std::uint16_t& rows) {
    (void)columns;
    (void)rows;
    return WindowSizeState::unknown;
  }
  // The line inside a line that filters another one (null for a backend).
  virtual Line* wrapped() { return nullptr; }

  // A port is driven by one driver at a time: while the FOSSIL has the port initialised, the
  // UART model on the same line leaves the line alone.
  bool held_by_fossil() const { return held_by_fossil_; }
  void set_held_by_fossil(bool held) {
    held_by_fossil_ = held;
    if (holder_watch_ != nullptr) holder_watch_->line_holder_changed();
  }
  void set_holder_watch(LineHolderWatch* watch) { holder_watch_ = watch; }

  // How many coming service points need no call on this line: until then service() would
  // only count the call, receive() would give nothing and modem_lines() would answer as
  // before. A device that skips a service point takes one off (skip_quiet_service); a call of
  // anything else may clear it. Lines that cannot tell leave it 0 (a host line over
  // descriptors looks at them only every so many service points anyway, and says so here).
  std::uint32_t quiet_services() const { return quiet_services_; }
  // True, with one service point fewer left, while the line has said it needs no call.
  bool skip_quiet_service() {
    if (quiet_services_ == 0) return false;
    --quiet_services_;
    return true;
  }

 protected:
  void set_quiet_services(std::uint32_t count) { quiet_services_ = count; }
  // A line that wraps another passes the count through to the line inside and back.
  static void set_quiet_services(Line& line, std::uint32_t count) { line.quiet_services_ = count; }
  // The count as a helper that keeps it for this line (the descriptor channel) sees it.
  std::uint32_t& quiet_services_count() { return quiet_services_; }

 private:
  bool held_by_fossil_ = false;
  std::uint32_t quiet_services_ = 0;
  LineHolderWatch* holder_watch_ = nullptr;
};

// A configuration value taken apart: the backend (everything before the first comma) and the
// flags. False with a message in error for an unknown flag or a bad uart= type.
struct LineSetting {
  std::string backend;
  bool telnet = false;
  bool pace = false;
  Charset charset = Charset::cp437;
  std::string uart = "16550A";
};
bool parse_line_setting(const std::string& setting, LineSetting& out, std::string& error);

// Opens the line a configuration value names; null with a message in error when it cannot.
// The uart= flag is accepted and left to the caller (parse_line_setting).
std::unique_ptr<Line> open_line(const std::string& setting, std::string& error);

// The lines behind COM1..COM8 as the machine put them together (null: no line), so the FOSSIL
// driver reaches the very Line object the UART model of that port has.
void set_com_line(int com, Line* line);
Line* com_line(int com);
// The machine opens a port's line when the program first uses the port. A driver that takes
// a port over (the FOSSIL's initialisation) asks for its line here: the opener's line when
// one is installed, else com_line.
void set_line_opener(Line* (*opener)(int com));
Line* open_com_line(int com);

// The line options the drivers reach by the port's COM number (1..8); a port without a line
// has none.
void set_line_translation(int com, bool on);
WindowSizeState line_window_size(int com, std::uint16_t& columns, std::uint16_t& rows);

// A line for a caller of the given character set around another line: UTF-8 translated both
// ways, or, for automatic, the caller's terminal asked at each connection whether it shows a
// UTF-8 character as one cell (no answer within half a second: CP437). CP437 returns the line
// as it is.
std::unique_ptr<Line> make_charset_line(std::unique_ptr<Line> inner, Charset charset);

// The in-memory pair for tests: what the device sends collects in to_far; the far end's bytes
// wait in from_far. The far end sets the modem lines it shows and sees DTR and RTS.
struct MemoryLineState {
  std::deque<std::uint8_t> to_far;
  std::deque<std::uint8_t> from_far;
  ModemLines far_lines{true, true, true, false};  // connected by default
  bool dtr = false, rts = false;
  std::size_t max_send_per_call = SIZE_MAX;  // to model a slow line
  int hangups = 0;                           // DTR falls seen
  // Optional LSR error bits for the bytes of from_far, front to front (missing: none).
  std::deque<std::uint8_t> from_far_status;
  std::uint32_t bits_per_second = 0;  // last set_format
  std::uint8_t lcr = 0;
  bool break_on = false;
  int breaks = 0;  // breaks started
  // The caller's window as the line reports it (0: the line does not know it).
  std::uint16_t window_columns = 0, window_rows = 0;
};
std::unique_ptr<Line> make_memory_line(std::shared_ptr<MemoryLineState> state);

// Two lines wired to each other as a null-modem cable: what one sends the other receives; one
// side's DTR shows as the other's DSR and DCD, RTS as CTS. At most `buffer` bytes wait in
// each direction (the receiver's side of the cable is slow when it does not read).
struct CrossoverPair {
  std::unique_ptr<Line> a, b;
};
CrossoverPair make_crossover_pair(std::size_t buffer = 4096);

}  // namespace pc
