// The sysop's terminal keys as BIOS keys: the (scan code << 8 | ASCII) word that INT 16h
// returns and the shift-flags byte that goes with it (bit 1 left Shift, bit 2 Ctrl, bit 3 Alt).
// Pure functions, so the decoding is testable without a terminal; pc/terminal feeds them what
// ncurses reads.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc::terminal {

struct BiosKey {
  std::uint16_t code = 0;
  std::uint8_t shift_flags = 0;
  friend bool operator==(const BiosKey&, const BiosKey&) = default;
};

// A key ncurses decoded (wget_wch gave KEY_CODE_YES). `name` is keyname(key): for the
// terminal's extended keys ("kUP3", "kDC5", ...) it is the only thing that tells them apart.
// False for keys that have no BIOS form (mouse, resize, ...).
bool decode_curses_key(int key, std::string_view name, BiosKey& out);

// A character typed on its own: ASCII with its key's scan code, control characters as Ctrl
// keys, other Unicode characters as their CP437 byte. False when the code page has no such
// character.
bool decode_char(char32_t ch, BiosKey& out);

// A character that came right after ESC: Alt with that key (letters, digits, '-', '=').
// False when Alt has no BIOS form for it (then it is ESC followed by the character).
bool decode_alt_char(char32_t ch, BiosKey& out);

// An escape sequence the terminal sent that ncurses did not know (ESC [ ... final, ESC O x,
// ESC + character), starting with the ESC.
enum class SequenceResult { key, incomplete, unknown };
SequenceResult decode_sequence(std::string_view seq, BiosKey& out);

}  // namespace pc::terminal
