// The desk door as a sysop and a caller meet it: bin/kelreq runs in tmux (the sysop's screen,
// read back with capture-pane, keys sent with send-keys), its COM1 is a TCP line to this test,
// which plays the caller's terminal. Like a BBS terminal with automatic downloads, the caller
// side shows the desk's screen in libvterm and, when the ZMODEM request arrives, hands the
// line to lrzsz's rz until rz is done.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/caller_terminal.h"

namespace door_e2e {

namespace fs = std::filesystem;

bool have_tool(const std::string& probe);
std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& data);
std::string random_bytes(std::size_t n, std::uint32_t seed);

// Runs a program (no shell, so backslashes and quotes reach it as they are) and returns what
// it wrote to its standard output; rc gets its exit status.
std::string run(const std::vector<std::string>& argv, int* rc = nullptr);

void pause_ms(int ms);

// A sample BBS laid out as drive C: in a temporary folder: C:\BBS with the node files, the
// desk's configuration and data folder, C:\BBS\DISPLAY, and C:\FILES for what the sysop sends.
class SampleBbs {
 public:
  void create(const std::string& tag);
  void remove();
  const fs::path& root() const { return root_; }
  fs::path files() const { return root_ / "FILES"; }
  // Where the caller's rz stores what arrives.
  fs::path download() const { return root_ / "download"; }

 private:
  fs::path root_;
};

// The caller's end of COM1: a TCP listener the door connects to. While rz runs, its bytes
// are relayed both ways; the end of rz's last header (the CR and LF after the ZFIN header's
// check digits) is held back for 300 ms, as a modem's buffers may hold the tail of a write, so
// a door that reads the line as keys right after a session would see those bytes.
class CallerLine {
 public:
  CallerLine() = default;
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;
  ~CallerLine();

  // Listens on a free loopback port; the number is for DROVAN_COM1=tcp:127.0.0.1:N.
  bool listen();
  int port() const { return port_; }

  bool connected() { return fd_ >= 0 || accept_now(); }

  // Where rz runs, and its messages.
  void set_download_dir(const fs::path& dir) { download_ = dir; }
  std::string rz_log() const;

  // Moves what is waiting: the door's bytes to the caller's terminal (or to rz during a
  // session, which starts at the ZMODEM request), rz's bytes to the door. Waits up to wait_ms
  // for the first thing to happen, then takes whatever else is there at once.
  void pump(int wait_ms = 0);

  void type(const std::string& keys);

  bool rz_running() const { return session_; }
  // Bytes of the door's that went to rz, all sessions together.
  std::size_t bytes_to_rz() const { return to_rz_; }
  // The caller hangs up: rz is gone and the connection to the door is closed.
  void hang_up();
  int sessions_started() const { return sessions_started_; }
  int sessions_done() const { return sessions_done_; }
  // rz's wait status of the last session.
  int rz_status() const { return rz_status_; }
  bool hung_up() const { return hung_up_; }
  // Every byte the door sent while the terminal held the line (rz's share not included).
  const std::string& received() const { return received_; }
  std::size_t bells() const { return static_cast<std::size_t>(terminal.bells()); }

  session::CallerTerminal terminal{25, 80};

 private:
  // Both ends are sockets: a peer that has gone (rz after a cancel, a door that hung up)
  // gives an error here, not a SIGPIPE that would end the test program.
  static void write_all(int fd, const std::string& bytes);
  bool accept_now();
  void take(const std::string& bytes);
  // rz's bytes go to the door as they come, but for the tail of its ZFIN header.
  void from_rz(const std::string& bytes);
  void release_held();
  // True when the session is over: rz has ended and all it wrote has gone to the door.
  bool finish_session();
  void start_rz();

  int listener_ = -1, fd_ = -1, port_ = 0, rz_fd_ = -1;
  fs::path download_;
  std::string received_, pending_;
  // The relay: rz's bytes not yet passed on (scan_ may still hold a header's start).
  std::string scan_, held_;
  bool zfin_seen_ = false, rz_closed_ = false, session_ = false;
  std::chrono::steady_clock::time_point release_at_ = std::chrono::steady_clock::time_point::max();
  pid_t rz_pid_ = -1;
  int rz_status_ = -1, sessions_started_ = 0, sessions_done_ = 0;
  bool hung_up_ = false;
  std::size_t to_rz_ = 0;
};

// bin/kelreq in a detached tmux session of its own, 80 x 25 without tmux's status line.
class TmuxDoor {
 public:
  ~TmuxDoor() { stop(); }

  // Starts the door with the given node switch and COM1 line.
  void start(const SampleBbs& bbs, const std::string& node_switch, const std::string& com1);
  void stop();

  // The pane's rows, 1-based (index 0 unused); rows past the end read as empty.
  std::vector<std::string> screen() const;
  static std::string joined(const std::vector<std::string>& rows);

  // tmux key names (M-z, Enter, Escape, F1, S-Home ...).
  void keys(const std::string& names);
  void literal(const std::string& text);

 private:
  std::string socket_, conf_;
  bool started_ = false;
  static inline int counter_ = 0;
};

// Bounded polling: checks the condition about every 50 ms for up to `seconds`, the caller's
// line taken in all the while (so rz starts when the door asks for it).
template <class Condition>
bool eventually(CallerLine& line, Condition condition, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    line.pump(50);
  }
  return condition();
}

// Takes in the caller's line until nothing has come for 300 ms (a paced line draws a screen
// for seconds), at most `seconds` long.
bool wait_quiet(CallerLine& line, int seconds = 30);

bool row_has(const std::vector<std::string>& rows, int row, const std::string& text);

// The name goes to the file prompt as one paste, longer than the 16-key BIOS buffer the
// prompt reads from: every key must still arrive, in order. True once the bar echoes it.
bool type_at_prompt(TmuxDoor& door, CallerLine& line, const std::string& name);

// The bar's page 1 shows the caller's name; page 2 the level and the minutes.
inline constexpr const char* page1_mark = " User [Sam Spade";
inline constexpr const char* page2_mark = " LvL [";
inline constexpr const char* send_prompt_title =
    "Enter path & filename of the file to send, Esc=Quit";

// A test with the sample BBS, the caller's line and the door in tmux; skipped without rz or
// tmux.
class DeskCall : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // COM1's line: a TCP connection to the caller, paced to the bit rate when asked.
  std::string com1(bool paced = false) const;
  std::string sysop_text() const { return TmuxDoor::joined(door_.screen()); }

  // The desk for a caller on COM1, waiting at its menu on both screens.
  void start_remote(bool paced = false);
  // The caller moves the menu's highlight to "View infos", so a stray Enter read from the line
  // later would open the information screen.
  void caller_moves_to_view_infos();
  // Shows a bar page with an F key and waits until the bar has it.
  void show_page(const std::string& key, const char* mark);
  // Alt-Z, the name at the prompt, then Enter (or another final key).
  void alt_z(const std::string& name, const std::string& final_key = "Enter");
  // Shift+Home rings the caller's bell. The door handles keys in turn, so once the bell is
  // in, so is everything the door sent for the keys before it.
  void ring_caller();
  // Waits until the rz session has ended.
  void wait_for_rz(int seconds = 60);
  bool rz_succeeded() const;
  // After a transfer: nothing of it reached the desk as keys. The caller's screen is as it
  // was, and Enter still opens the item the caller had highlighted.
  void desk_took_no_keys_from_the_transfer(const std::string& caller_before);

  SampleBbs bbs_;
  CallerLine line_;
  TmuxDoor door_;
};

}  // namespace door_e2e
