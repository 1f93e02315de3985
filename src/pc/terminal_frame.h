// The sysop's screen as the bytes its terminal is sent. The console's cells are compared with
// what the terminal shows already, and only the cells that differ are written, each with the
// cursor move and the colour change it needs. The terminal's strings are taken from its
// description once, so a frame costs one pass over the changed rows and no formatting.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/console.h"

namespace pc::terminal {

// What a frame is made of, in the terminal's own strings (terminfo's sgr0, bold, blink, rev,
// smul, setaf, setab, clear).
struct FrameStrings {
  std::string reset, bold, blink, reverse, underline;
  // Per PC colour 0..15: a colour of its own when `sixteen`; otherwise 8..15 are 0..7 in bold.
  std::array<std::string, 16> foreground;
  std::array<std::string, 8> background;
  bool colours = false;  // the colour strings are there
  bool sixteen = false;
  std::string clear;  // the whole screen blank, cursor home
  // Cursor addressing with 0-based row and column; null: the ANSI ESC [ row ; column H.
  std::string (*move)(int row, int column) = nullptr;
};

class FrameWriter {
 public:
  explicit FrameWriter(FrameStrings strings);

  // The terminal's contents are unknown (just taken over, after a child, a resize, a notice
  // drawn over it): the next frame clears it and writes every cell.
  void invalidate() { valid_ = false; }

  // Appends what brings the terminal from the frame it shows to the console's cells (the rows
  // the console marks dirty, or all of them after invalidate), on a terminal `term_columns`
  // wide. `mono` shows the cells by the monochrome adapter's rules. Kept out of line even in a
  // whole-program build, so a profile counts the frames and what they take.
  [[gnu::noinline]] void draw(bool mono, int term_columns, std::string& out);
  // Appends a move of the terminal's cursor to a 1-based screen position.
  void move_cursor(int column, int row, std::string& out);

 private:
  struct Styles {
    // From a reset: everything the attribute byte shows as.
    std::array<std::string, 256> whole;
    bool built = false;
  };
  void build(bool mono);
  void append_style(int from, std::uint8_t to, bool mono, std::string& out) const;

  FrameStrings strings_;
  Styles colour_, mono_;
  // Each byte's glyph in UTF-8, and the same with the blank that an invisible cell shows.
  std::array<std::array<char, 4>, 256> glyph_{};
  std::array<std::uint8_t, 256> glyph_length_{};
  std::array<console::Cell, console::columns * console::max_rows> shown_{};
  int shown_rows_ = 0;
  bool shown_mono_ = false;
  bool valid_ = false;
};

}  // namespace pc::terminal
