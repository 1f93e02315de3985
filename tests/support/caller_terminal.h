// The caller's terminal in tests: a libvterm screen fed with exactly the bytes the door sent
// down the line. libvterm has no CP437, so bytes 0x80-0xFF are handed to it as the Unicode
// characters CP437 shows for them (control bytes go through as they are), and its cells are
// read back as CP437 again, so tests compare caller and sysop screens byte for byte.
//
// A UTF-8 caller (a plain terminal of today) gets the bytes as they came, and its answers to
// the door's questions (the cursor position report) can be sent back up the line.
//
// A BBS caller's ANSI terminal saves and restores the cursor with ESC "[s" and ESC "[u" (the
// ANSI.SYS forms); libvterm takes ESC "[s" for DECSLRM and has no ESC "[u", so the terminal
// carries those two out itself (position only, as ANSI.SYS does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace session {

class CallerTerminal {
 public:
  enum class Charset { cp437, utf8 };
  explicit CallerTerminal(int rows = 25, int columns = 80, Charset charset = Charset::cp437);
  ~CallerTerminal();
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;

  // Bytes as they arrived over the line (CP437 text and ANSI sequences).
  void feed(std::string_view bytes);
  void feed(const std::uint8_t* data, std::size_t count);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // Positions are (column, row) from 1, as on the PC.
  // The CP437 character of a cell (a blank for an empty cell).
  std::uint8_t char_at(int column, int row) const;
  // The cell's colours as a PC attribute byte (foreground in bits 0-3, background in 4-6,
  // blink in bit 7): bold makes the foreground bright, reverse swaps the halves, the
  // terminal's default colours count as grey on black.
  std::uint8_t attr_at(int column, int row) const;
  // A row as CP437 text, trailing blanks removed.
  std::string row_text(int row) const;
  // The whole screen, rows joined by '\n', trailing blanks and empty trailing rows removed.
  std::string text() const;
  bool contains(std::string_view cp437_text) const;
  // Cursor (column, row) from 1.
  int cursor_column() const;
  int cursor_row() const;
  // Bells heard so far.
  int bells() const { return bells_; }
  // Every byte received so far, raw.
  const std::string& received() const { return received_; }
  // What the terminal answered to queries since the last call (a cursor position report).
  std::string take_answers();

 private:
  static int on_bell(void* user);
  static void on_output(const char* bytes, std::size_t count, void* user);
  void write_to_vterm(const std::string& cp437);
  std::string pending_;  // the start of an escape sequence split across feeds
  int saved_column_ = 1, saved_row_ = 1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_, columns_;
  int bells_ = 0;
  std::string received_;
  Charset charset_;
  std::string answers_;
};

// CP437 byte to UTF-8 as the caller's terminal is fed (bytes below 0x80 unchanged).
std::string cp437_to_utf8_for_terminal(std::string_view bytes);
// A Unicode character back to CP437 ('?' when CP437 has none).
std::uint8_t unicode_to_cp437(std::uint32_t code_point);

}  // namespace session
