// The session harness: one door session in a test, with both ends real.
//
//   - the simulated clock (pc/clock.h): idling moves it to the next tick, so a 180-second
//     inactivity time-out takes milliseconds and happens exactly;
//   - the caller: an in-memory line on COM1 (pc::make_memory_line) behind a 16550A model;
//     whatever the door sends down it is rendered by libvterm (CallerTerminal), and what the
//     caller types goes into the line's far end;
//   - the sysop: the headless local console, read back cell by cell, and the BIOS keyboard
//     (pc::keyboard::push_key) for the sysop's keys;
//   - the host: a sample BBS directory in a temp dir (SampleBbs) with TDLDOOR.DAn and
//     TIDAL.CFn, TIDALBBS pointing at it.
//
// The door's code blocks in get_key, so a test acts while the door waits through a script of
// steps run at the PC's service points: each step has a trigger ("when the caller's screen
// shows X", "when the sysop's screen shows X", "after N ms of simulated time") and actions
// (the caller types, the sysop presses a key, the carrier drops, anything else). Steps fire
// one after another, in the order they were added; a time step counts from the moment the
// step before it fired (or the script started).
//
//   SampleBbs bbs;                                 // caller "Sam Spade", 60 minutes, ANSI
//   Session s(bbs);                                // the PC, the line, the command line -N1
//   s.start();                                     // door_startup()
//   s.script().when_caller_sees("More [Y/n] >").caller_types("n");
//   display_file("C:NEWS", true);
//   s.pump();                                      // let the line carry what is queued
//   EXPECT_EQ(s.caller().row_text(3), s.sysop().row_text(3));
//
// Paths that end the program run in a child process:
//
//   SessionEnd end = run_to_exit(bbs, {}, [](Session& s) {
//     s.start();
//     s.script().after_ms(5000).drop_carrier();
//     get_key();
//   });
//   EXPECT_EQ(end.exit_code, 99);
//   EXPECT_TRUE(end.standard_output.find("No carrier") != std::string::npos);
//
// Only one Session may exist at a time (the PC is program-wide). A door path that ends the
// program inside the test's own process (rather than in run_to_exit or EXPECT_EXIT) fails the
// test binary loudly instead of letting it end with the door's exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/bbs_config_record.h"
#include "door/door_file_record.h"
#include "pc/lines.h"
#include "support/caller_terminal.h"

namespace session {

// ---- screens ---------------------------------------------------------------------------------
// A screen as (CP437 character, PC attribute) cells, from the caller's terminal or the local
// console, live or as it was when a child session ended. Positions are (column, row) from 1.
struct Screen {
  struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
  };
  int rows = 25, columns = 80;
  std::vector<Cell> cells;
  int cursor_column = 1, cursor_row = 1;

  Cell at(int column, int row) const { return cells[(row - 1) * columns + (column - 1)]; }
  std::uint8_t char_at(int column, int row) const { return at(column, row).ch; }
  std::uint8_t attr_at(int column, int row) const { return at(column, row).attr; }
  // A row as CP437 text, trailing blanks removed.
  std::string row_text(int row) const;
  // All rows joined by '\n', trailing blanks and empty trailing rows removed.
  std::string text() const;
  bool contains(std::string_view cp437_text) const;
  // The first row (from 1) that contains the text, 0 when none does.
  int find_row(std::string_view cp437_text) const;

  static Screen of(const CallerTerminal& terminal);
  static Screen of_console();
};

// ---- the host's directory --------------------------------------------------------------------
// A sample BBS home in a fresh temp dir, removed again by the destructor. The records start
// with a remote ANSI caller on COM1 (node 1, 60 minutes left, 25-line screen) and a board
// with a display directory DISPLAY/ inside the home; change them, then write().
class SampleBbs {
 public:
  SampleBbs();
  ~SampleBbs();
  SampleBbs(const SampleBbs&) = delete;
  SampleBbs& operator=(const SampleBbs&) = delete;

  kit::DoorFileRecord door_file;
  kit::BbsConfigRecord config;
  int node = 1;

  // The home directory as a host path ending in '/', and its display directory.
  const std::string& dir() const { return dir_; }
  std::string display_dir() const { return dir_ + "DISPLAY/"; }
  // Writes TDLDOOR.DAn and TIDAL.CFn for `node` (the constructor has written them once).
  void write();
  // Writes a file under the home (relative path, '/' separated; folders are made).
  void write_file(const std::string& relative, std::string_view contents);
  std::string read_file(const std::string& relative) const;
  // Removes one of the node files (to test their absence).
  void remove_file(const std::string& relative);
  // TIDALBBS for the program (the host environment and the DOS one).
  void set_env() const;

 private:
  std::string dir_;
};

// ---- the session -----------------------------------------------------------------------------
struct SessionOptions {
  // Arguments after the program name, as door_startup reads them.
  std::vector<std::string> args = {"-N1"};
  // Put a memory line on COM1 (a remote caller). Without it COM1 has no UART.
  bool line_on_com1 = true;
  std::string uart_type = "16550A";
  // Instead of the memory line: a real line for COM1 as the machine configuration names it
  // ("fd:5", "tcp:127.0.0.1:2323"); the machine is then built by pc::machine::init with a
  // headless console, and the caller's terminal stays empty (the test holds the far end).
  std::string com1_setting = "";
  // The simulated clock; a session on a real line the test drives in real time turns it off.
  bool simulated_clock = true;
  // The simulated date and time at the start (2026-12-23 is a Wednesday).
  std::uint16_t year = 2026;
  std::uint8_t month = 12, day = 23, hour = 10, minute = 0, second = 0;
  int caller_rows = 25, caller_columns = 80;
  // The caller's terminal: CP437 (a BBS terminal program) or UTF-8 (a plain terminal of
  // today), whether it answers the door's questions, and the character set of the line.
  CallerTerminal::Charset caller_charset = CallerTerminal::Charset::cp437;
  bool caller_answers = false;
  pc::Charset line_charset = pc::Charset::cp437;
};

class Session;

// A script of steps run while the door waits. Trigger methods start a new step; action
// methods add to the last step.
class Script {
 public:
  using Action = std::function<void(Session&)>;

  Script& when_caller_sees(std::string cp437_text);
  // The bytes the caller received since the step before fired contain the text (a prompt
  // that comes again and again, while its old copies are still on the screen).
  Script& when_caller_gets(std::string bytes);
  Script& when_sysop_sees(std::string cp437_text);
  Script& after_ms(std::int64_t ms);
  Script& when(std::function<bool(Session&)> condition);

  Script& caller_types(std::string bytes);
  Script& sysop_presses(std::uint16_t bios_key, std::uint8_t shift_flags = 0);
  Script& drop_carrier();
  Script& then(Action action);

  bool done() const { return next_ >= steps_.size(); }
  // Steps fired so far.
  std::size_t fired() const { return next_; }

 private:
  friend class Session;
  struct Step {
    enum class Kind { caller_sees, caller_gets, sysop_sees, after, condition } kind;
    std::string text;
    std::int64_t ms = 0;
    std::function<bool(Session&)> condition;
    std::vector<Action> actions;
  };
  Step& last();
  void arm(Session& session);  // the next step starts waiting
  void run(Session& session);  // at a service point
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::int64_t armed_at_ms_ = 0;
  std::size_t armed_at_byte_ = 0;
  bool armed_ = false;
};

class Session {
 public:
  explicit Session(SampleBbs& bbs, SessionOptions options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // door_startup(): switches, drop files, the port.
  void start();

  SampleBbs& bbs() { return bbs_; }
  Script& script() { return script_; }

  // The caller's side.
  CallerTerminal& caller() { return caller_; }
  pc::MemoryLineState& line() { return *line_; }
  void caller_types(std::string_view bytes);  // queued at the far end now
  void drop_carrier();

  // The sysop's side: the headless console and the keyboard.
  Screen sysop() const { return Screen::of_console(); }
  Screen caller_screen() const { return Screen::of(caller_); }
  void sysop_presses(std::uint16_t bios_key, std::uint8_t shift_flags = 0);

  // Simulated milliseconds since the session was made.
  std::int64_t elapsed_ms() const;

  // Runs service points until what the door has queued for the caller has arrived (bounded by
  // the clock).
  void pump();
  // Moves what the line carries to the caller's terminal (run at every service point).
  void service();

 private:
  class Client;
  SampleBbs& bbs_;
  SessionOptions options_;
  std::shared_ptr<pc::MemoryLineState> line_;
  CallerTerminal caller_;
  Script script_;
  std::unique_ptr<Client> client_;
  std::uint64_t fed_generation_ = 0, checked_caller_generation_ = ~0ull;
  std::uint64_t checked_console_generation_ = ~0ull;
  bool in_service_ = false;
  std::int64_t start_ms_ = 0;
  friend class Script;
};

// BIOS key codes (scan code << 8 | ASCII) for the sysop's keyboard.
namespace bios {
constexpr std::uint16_t key(std::uint8_t ascii, std::uint8_t scan = 0) {
  return static_cast<std::uint16_t>(scan << 8 | ascii);
}
constexpr std::uint16_t extended(std::uint8_t scan) {
  return static_cast<std::uint16_t>(scan << 8);
}
constexpr std::uint16_t f1 = extended(59), f10 = extended(68), home = extended(71),
                        up = extended(72), page_up = extended(73), left = extended(75),
                        right = extended(77), end = extended(79), down = extended(80),
                        page_down = extended(81), ins = extended(82), del = extended(83),
                        alt_c = extended(46), alt_h = extended(35), alt_q = extended(16);
constexpr std::uint16_t enter = key(13, 28), escape = key(27, 1);
}  // namespace bios

// ---- sessions that end the program -------------------------------------------------------------
struct SessionEnd {
  bool ended = false;    // the program ended through halt (not by returning from body)
  int exit_code = -1;    // the process's exit code
  int signal = 0;        // non-zero when the child died of a signal
  Screen caller, sysop;  // both screens as they were at the very end
  int caller_bells = 0;
  std::string caller_received;  // every byte that reached the caller, raw
  int hangups = 0;              // DTR falls the line saw
  std::string standard_output;  // what the program wrote to its standard output
  std::int64_t elapsed_ms = 0;  // simulated time from the session's start to its end
};

// Runs body(session) in a child process with a fresh Session and reports how it ended.
// The screens are taken after the exit procedures have run (the line is drained first).
// parent_side, when given, runs in the test's process while the child runs (to drive a real
// line's far end); the child is waited for after it returns.
SessionEnd run_to_exit(SampleBbs& bbs, SessionOptions options,
                       const std::function<void(Session&)>& body,
                       const std::function<void()>& parent_side = {});

// The kit's modules in their start order (init_door_kit), as the program runs them before
// door_startup; the Session does it for each test.
void init_kit_modules();

}  // namespace session
