/*
 * Turns what a terminal sends for a key press into a BIOS key word (scan code in the high byte,
 * ASCII in the low byte) plus shift flags. There are four ways in: a curses key number with its
 * name, a plain character, a character typed with Alt, and a raw escape sequence. They meet in
 * shared helpers, so a cursor or function key gets the same code whichever way it arrived. No
 * state is kept between calls: an escape sequence is handed over whole each time, and the result
 * tells whether more bytes are needed.
 */
#include "pc/terminal_keys.h"

// Has to stand before curses.h, which reads it to decide whether to declare the wide-character
// interface.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "pc/cp437.h"
#include "pc/keyboard.h"

namespace pc::terminal {

namespace {

using pc::keyboard::alt;
using pc::keyboard::ctrl;
using pc::keyboard::left_shift;

// The grey editing and cursor keys, with their enhanced-keyboard Ctrl and Alt scan codes
// (ASCII 0 in every form: an 0xE0 would reach the door as a character).
enum class Pad { up, down, left, right, home, end, page_up, page_down, insert, del, centre };

// Shift has no column of its own: a shifted pad key keeps its plain scan code and differs only in
// the flags.
struct PadCodes {
  std::uint8_t plain, with_ctrl, with_alt;
};

constexpr PadCodes pad_codes(Pad p) {
  switch (p) {
    case Pad::up:
      return {0x48, 0x8D, 0x98};
    case Pad::down:
      return {0x50, 0x91, 0xA0};
    case Pad::left:
      return {0x4B, 0x73, 0x9B};
    case Pad::right:
      return {0x4D, 0x74, 0x9D};
    case Pad::home:
      return {0x47, 0x77, 0x97};
    case Pad::end:
      return {0x4F, 0x75, 0x9F};
    case Pad::page_up:
      return {0x49, 0x84, 0x99};
    case Pad::page_down:
      return {0x51, 0x76, 0xA1};
    case Pad::insert:
      return {0x52, 0x92, 0xA2};
    case Pad::del:
      return {0x53, 0x93, 0xA3};
    case Pad::centre:
      return {0x4C, 0x8F, 0x4C};
  }
  // Reached only by a value outside the enum, since the switch has a case for each enumerator.
  return {0, 0, 0};
}

// Scan code 0x1C with ASCII 0x0D gives 0x1C0D; leaving out the ASCII gives the low byte 0 that
// marks an extended key.
constexpr std::uint16_t scan(std::uint8_t s, std::uint8_t ascii = 0) {
  return static_cast<std::uint16_t>(s << 8 | ascii);
}

// The BIOS looks at Alt first, then Ctrl, then Shift; the flags keep every modifier held.
BiosKey pad_key(Pad p, std::uint8_t mods) {
  PadCodes c = pad_codes(p);
  // Ctrl+Alt+Up takes the Alt column and becomes 0x9800, while the returned flags still hold both
  // modifiers.
  std::uint8_t s = (mods & alt) ? c.with_alt : (mods & ctrl) ? c.with_ctrl : c.plain;
  return {scan(s), mods};
}

// F1..F12 in their four forms.
BiosKey function_key(int n, std::uint8_t mods) {
  std::uint8_t s;
  // F1..F10 have consecutive scan codes in each form, but F11 and F12 lie in a separate range and
  // need their own bases. Ctrl+F5 is 0x5E + 4 = 0x62; Shift+F12 is 0x87 + 1 = 0x88. The number
  // must be 1 to 12, which the callers here see to.
  if (n <= 10) {
    int base = (mods & alt) ? 0x68 : (mods & ctrl) ? 0x5E : (mods & left_shift) ? 0x54 : 0x3B;
    s = static_cast<std::uint8_t>(base + n - 1);
  } else {
    int base = (mods & alt) ? 0x8B : (mods & ctrl) ? 0x89 : (mods & left_shift) ? 0x87 : 0x85;
    s = static_cast<std::uint8_t>(base + n - 11);
  }
  return {scan(s), mods};
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
std::uint8_t modifier_flags(int param) {
  // A missing parameter arrives as 0 and 1 means no modifier, so both give no flags. For 6,
  // subtracting 1 leaves 5, which is Shift and Ctrl. The mask drops the bit worth 8, so 9 to 16
  // repeat the results of 1 to 8.
  if (param < 2 || param > 16) return 0;
  int m = (param - 1) & 7;
  std::uint8_t f = 0;
  if (m & 1) f |= left_shift;
  if (m & 2) f |= alt;
  if (m & 4) f |= ctrl;
  return f;
}

// US layout: the scan code of the key that types an ASCII character, and whether it is the
// shifted character of that key.
struct CharKey {
  std::uint8_t scan;
  bool shifted;
};

// Finds the character's row and column; the scan code is the row's start plus the column. 'G' is
// column 4 of the home row, so 0x1E + 4 = 0x22, shifted. A scan code of 0 means that no key types
// the character.
CharKey char_key(char c) {
  constexpr const char* rows[] = {
      // scan 0x02.. for the digit row, 0x10.. for the top row, 0x1E.. home row, 0x2C.. bottom.
      "1234567890-=",
      "qwertyuiop[]",
      "asdfghjkl;'`",
      "zxcvbnm,./",
  };
  // Must match the unshifted rows in order and length, because the loop below stops only at the
  // end of the unshifted row and uses the same index in both.
  constexpr const char* shifted_rows[] = {
      "!@#$%^&*()_+",
      "QWERTYUIOP{}",
      "ASDFGHJKL:\"~",
      "ZXCVBNM<>?",
  };
  constexpr std::uint8_t starts[] = {0x02, 0x10, 0x1E, 0x2C};
  // Space, backslash and bar are answered first because their keys lie outside the four
  // consecutive runs.
  if (c == ' ') return {0x39, false};
  if (c == '\\') return {0x2B, false};
  if (c == '|') return {0x2B, true};
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; rows[r][i]; ++i) {
      if (rows[r][i] == c) return {static_cast<std::uint8_t>(starts[r] + i), false};
      if (shifted_rows[r][i] == c) return {static_cast<std::uint8_t>(starts[r] + i), true};
    }
  }
  return {0, false};
}

bool name_is(std::string_view name, std::string_view base, int& modifier) {
  if (name.substr(0, base.size()) != base) return false;
  // Cannot throw: the prefix test above has already shown that the name is at least as long as the
  // base.
  std::string_view rest = name.substr(base.size());
  if (rest.empty()) {
    modifier = 2;  // the un-numbered extended names are the shifted keys
    return true;
  }
  // "kRIT5" gives modifier 5, which is Ctrl. A longer suffix or another character makes it a
  // different name.
  if (rest.size() == 1 && rest[0] >= '2' && rest[0] <= '8') {
    modifier = rest[0] - '0';
    return true;
  }
  return false;
}

// Curses numbers these extended keys at run time, so there are no constants to switch on and the
// name has to identify them.
bool decode_extended_name(std::string_view name, BiosKey& out) {
  struct Named {
    std::string_view base;
    Pad pad;
  };
  constexpr Named names[] = {
      {"kUP", Pad::up},     {"kDN", Pad::down}, {"kLFT", Pad::left},    {"kRIT", Pad::right},
      {"kHOM", Pad::home},  {"kEND", Pad::end}, {"kPRV", Pad::page_up}, {"kNXT", Pad::page_down},
      {"kIC", Pad::insert}, {"kDC", Pad::del},
  };
  for (const Named& n : names) {
    int modifier = 0;
    if (name_is(name, n.base, modifier)) {
      out = pad_key(n.pad, modifier_flags(modifier));
      return true;
    }
  }
  return false;
}

}  // namespace

// Tries the fixed curses constants, then the function key range, then the name. On false, out is
// left untouched.
bool decode_curses_key(int key, std::string_view name, BiosKey& out) {
  switch (key) {
    case KEY_UP:
      out = pad_key(Pad::up, 0);
      return true;
    case KEY_DOWN:
      out = pad_key(Pad::down, 0);
      return true;
    case KEY_LEFT:
      out = pad_key(Pad::left, 0);
      return true;
    case KEY_RIGHT:
      out = pad_key(Pad::right, 0);
      return true;
    case KEY_HOME:
    // The keypad's corner keys count as the pad keys printed on them: A1 Home, C1 End, A3 Page Up,
    // C3 Page Down.
    case KEY_A1:
      out = pad_key(Pad::home, 0);
      return true;
    case KEY_END:
    case KEY_C1:
      out = pad_key(Pad::end, 0);
      return true;
    case KEY_PPAGE:
    case KEY_A3:
      out = pad_key(Pad::page_up, 0);
      return true;
    case KEY_NPAGE:
    case KEY_C3:
      out = pad_key(Pad::page_down, 0);
      return true;
    case KEY_IC:
      out = pad_key(Pad::insert, 0);
      return true;
    case KEY_DC:
      out = pad_key(Pad::del, 0);
      return true;
    case KEY_B2:
    case KEY_BEG:
      out = pad_key(Pad::centre, 0);
      return true;
    // Curses calls these two the scroll keys; they are taken as Shift+Up and Shift+Down.
    case KEY_SR:
      out = pad_key(Pad::up, left_shift);
      return true;
    case KEY_SF:
      out = pad_key(Pad::down, left_shift);
      return true;
    case KEY_SLEFT:
      out = pad_key(Pad::left, left_shift);
      return true;
    case KEY_SRIGHT:
      out = pad_key(Pad::right, left_shift);
      return true;
    case KEY_SHOME:
      out = pad_key(Pad::home, left_shift);
      return true;
    case KEY_SEND:
      out = pad_key(Pad::end, left_shift);
      return true;
    case KEY_SPREVIOUS:
      out = pad_key(Pad::page_up, left_shift);
      return true;
    case KEY_SNEXT:
      out = pad_key(Pad::page_down, left_shift);
      return true;
    case KEY_SIC:
      out = pad_key(Pad::insert, left_shift);
      return true;
    case KEY_SDC:
      out = pad_key(Pad::del, left_shift);
      return true;
    case KEY_BTAB:
      out = {scan(0x0F), left_shift};
      return true;
    case KEY_BACKSPACE:
      out = {scan(0x0E, 0x08), 0};
      return true;
    case KEY_ENTER:
      out = {scan(0x1C, 0x0D), 0};
      return true;
    default:
      break;
  }
  // The upper bound also keeps the table index below in range: F63 gives n = 62, and 62 / 12 = 5
  // is the last entry.
  if (key >= KEY_F(1) && key <= KEY_F(63)) {
    // xterm numbers the modified function keys on: +12 Shift, +24 Ctrl, +36 Ctrl+Shift,
    // +48 Alt, +60 Alt+Shift.
    int n = key - KEY_F(0) - 1;
    constexpr std::uint8_t mods[] = {0, left_shift, ctrl, ctrl | left_shift, alt, alt | left_shift};
    // Curses F29 gives n = 28: 28 % 12 + 1 is F5 and 28 / 12 = 2 is Ctrl, so the result is
    // Ctrl+F5, 0x6200.
    out = function_key(n % 12 + 1, mods[n / 12]);
    return true;
  }
  return decode_extended_name(name, out);
}

bool decode_char(char32_t ch, BiosKey& out) {
  switch (ch) {
    case 0x0D:
      out = {scan(0x1C, 0x0D), 0};
      return true;
    case 0x0A:
      out = {scan(0x24, 0x0A), ctrl};
      return true;  // Ctrl+J
    case 0x09:
      out = {scan(0x0F, 0x09), 0};
      return true;
    // Terminals differ in which of the two codes their Backspace key sends, so both give the same
    // BIOS key.
    case 0x08:
    case 0x7F:
      out = {scan(0x0E, 0x08), 0};
      return true;  // the Backspace key
    case 0x1B:
      out = {scan(0x01, 0x1B), 0};
      return true;
    case 0x00:
      out = {scan(0x03), ctrl};
      return true;  // Ctrl+2 / Ctrl+@
    case 0x1C:
      out = {scan(0x2B, 0x1C), ctrl};
      return true;  // Ctrl+backslash
    case 0x1D:
      out = {scan(0x1B, 0x1D), ctrl};
      return true;  // Ctrl+]
    case 0x1E:
      out = {scan(0x07, 0x1E), ctrl | left_shift};
      return true;  // Ctrl+^
    case 0x1F:
      out = {scan(0x0C, 0x1F), ctrl};
      return true;  // Ctrl+_
    default:
      break;
  }
  if (ch >= 0x01 && ch <= 0x1A) {
    // Code 3 becomes 'c', whose key is 0x2E, so Ctrl+C is 0x2E03 with the ctrl flag.
    CharKey k = char_key(static_cast<char>('a' + ch - 1));
    out = {scan(k.scan, static_cast<std::uint8_t>(ch)), ctrl};
    return true;
  }
  if (ch >= 0x20 && ch < 0x7F) {
    CharKey k = char_key(static_cast<char>(ch));
    // The ASCII byte keeps its case: 'A' is 0x1E41 with left_shift, 'a' is 0x1E61 without.
    out = {scan(k.scan, static_cast<std::uint8_t>(ch)),
           static_cast<std::uint8_t>(k.shifted ? left_shift : 0)};
    return true;
  }
  // Anything else typed on a Unicode terminal: its CP437 byte, as Alt+keypad entry gives it.
  int b = unicode_to_cp437(ch);
  // Zero is refused along with negative results, as it would make an empty key word.
  if (b <= 0) return false;
  // The scan code stays 0 and no shift flags are set; only the character byte is filled.
  out = {static_cast<std::uint16_t>(b), 0};
  return true;
}

bool decode_alt_char(char32_t ch, BiosKey& out) {
  // Must come before the narrowing to char, or U+0161 would be cut to 0x61 and taken for Alt+a.
  if (ch >= 0x80) return false;
  char c = static_cast<char>(ch);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    CharKey k = char_key(c);
    // Both cases of a letter give the same word with ASCII 0; only left_shift tells them apart.
    out = {scan(k.scan), static_cast<std::uint8_t>(alt | (k.shifted ? left_shift : 0))};
    return true;
  }
  if (c >= '1' && c <= '9') {
    // Alt+digit has its own scan codes instead of the digit key's: '5' is 0x78 + 4 = 0x7C.
    out = {scan(static_cast<std::uint8_t>(0x78 + c - '1')), alt};
    return true;
  }
  switch (c) {
    case '0':
      out = {scan(0x81), alt};
      return true;
    case '-':
      out = {scan(0x82), alt};
      return true;
    case '=':
      out = {scan(0x83), alt};
      return true;
    case '[':
    case ']':
    case ';':
    case '\'':
    case '`':
    case '\\':
    case ',':
    case '.':
    case '/': {
      out = {scan(char_key(c).scan), alt};
      return true;
    }
    case 0x0D:
      out = {scan(0x1C), alt};
      return true;
    case 0x09:
      out = {scan(0xA5), alt};
      return true;
    case 0x08:
    case 0x7F:
      out = {scan(0x0E), alt};
      return true;
    default:
      return false;
  }
}

namespace {

// The numbers between ESC [ (or ESC O) and the final character: at most two, separated by ';'
// (an empty one counts), each at most 999.
struct SequenceParams {
  // Parameters that were not sent stay 0, which later reads as no modifier and as no known key
  // number.
  int values[2] = {0, 0};
  int count = 0;
  // Starts at 2 to skip ESC and the introducer.
  std::size_t end = 2;  // where the final character is, or seq.size() when it has not come
};

// False when the parameters cannot belong to any key.
bool read_params(std::string_view seq, SequenceParams& p) {
  // Tells a ';' that closes a number from one that stands for an empty parameter. "1;5" gives
  // values 1 and 5; ";5" gives 0 and 5, with count 2 in both.
  bool in_number = false;
  for (; p.end < seq.size(); ++p.end) {
    char c = seq[p.end];
    if (c >= '0' && c <= '9') {
      if (!in_number) {
        if (p.count == 2) return false;
        ++p.count;
        in_number = true;
      }
      int& value = p.values[p.count - 1];
      value = value * 10 + (c - '0');
      // Checked after each digit, so the value cannot overflow however many digits arrive.
      if (value > 999) return false;
    } else if (c == ';') {
      if (!in_number) {
        if (p.count == 2) return false;
        ++p.count;  // an empty parameter
      }
      in_number = false;
    } else {
      break;
    }
  }
  return true;
}

// ESC [ n ~: the editing keys and F1..F12 by their number.
SequenceResult decode_tilde_key(int number, std::uint8_t mods, BiosKey& out) {
  switch (number) {
    case 1:
    case 7:
      out = pad_key(Pad::home, mods);
      return SequenceResult::key;
    case 2:
      out = pad_key(Pad::insert, mods);
      return SequenceResult::key;
    case 3:
      out = pad_key(Pad::del, mods);
      return SequenceResult::key;
    case 4:
    case 8:
      out = pad_key(Pad::end, mods);
      return SequenceResult::key;
    case 5:
      out = pad_key(Pad::page_up, mods);
      return SequenceResult::key;
    case 6:
      out = pad_key(Pad::page_down, mods);
      return SequenceResult::key;
    // The numbering skips 16 and 22, so the amount subtracted grows by one after each gap: 15 is
    // F5, 17 is F6, 21 is F10 and 23 is F11.
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      out = function_key(number - 10, mods);
      return SequenceResult::key;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      out = function_key(number - 11, mods);
      return SequenceResult::key;
    case 23:
    case 24:
      out = function_key(number - 12, mods);
      return SequenceResult::key;
    default:
      return SequenceResult::unknown;
  }
}

// A whole ESC [ or ESC O sequence by its final character.
SequenceResult decode_final(char intro, char final_char, const SequenceParams& p, BiosKey& out) {
  // ESC O 2 P (some terminals) has the modifier first; CSI has it second.
  std::uint8_t mods = modifier_flags(intro == 'O' && p.count == 1 ? p.values[0] : p.values[1]);
  // For ESC [ 1 ; 5 C the second value, 5, means Ctrl, so the result is Ctrl+Right, 0x7400.
  switch (final_char) {
    case 'A':
      out = pad_key(Pad::up, mods);
      return SequenceResult::key;
    case 'B':
      out = pad_key(Pad::down, mods);
      return SequenceResult::key;
    case 'C':
      out = pad_key(Pad::right, mods);
      return SequenceResult::key;
    case 'D':
      out = pad_key(Pad::left, mods);
      return SequenceResult::key;
    case 'H':
      out = pad_key(Pad::home, mods);
      return SequenceResult::key;
    case 'F':
      out = pad_key(Pad::end, mods);
      return SequenceResult::key;
    case 'E':
    case 'G':
      out = pad_key(Pad::centre, mods);
      return SequenceResult::key;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      out = function_key(final_char - 'P' + 1, mods);
      return SequenceResult::key;
    case 'M':
      if (intro != 'O') return SequenceResult::unknown;
      out = {scan(0x1C, 0x0D), 0};  // keypad Enter
      return SequenceResult::key;
    case 'Z':
      // Shift+Tab: the sequence itself implies Shift, so any modifier parameter is ignored.
      if (intro != '[') return SequenceResult::unknown;
      out = {scan(0x0F), left_shift};
      return SequenceResult::key;
    case '~':
      if (intro != '[') return SequenceResult::unknown;
      // Here the first parameter names the key and the second the modifiers: ESC [ 3 ; 2 ~ is
      // Shift+Delete.
      return decode_tilde_key(p.values[0], mods, out);
    default:
      return SequenceResult::unknown;
  }
}

}  // namespace

// Expects all the bytes since ESC on each call. Incomplete asks for the same bytes again with more
// added; unknown means that more bytes would not help. Only a key result fills out.
SequenceResult decode_sequence(std::string_view seq, BiosKey& out) {
  if (seq.empty() || seq[0] != 0x1B) return SequenceResult::unknown;
  // A lone ESC may still begin a sequence, so it is not reported as the Escape key here;
  // decode_char gives that key.
  if (seq.size() == 1) return SequenceResult::incomplete;
  char intro = seq[1];
  if (intro != '[' && intro != 'O') {
    // ESC followed by one ordinary character is how terminals send Alt with that key. '[' and 'O'
    // do not get here, since they introduce sequences.
    if (seq.size() == 2 && decode_alt_char(static_cast<unsigned char>(intro), out))
      return SequenceResult::key;
    return SequenceResult::unknown;
  }
  // The Linux console's F1-F5: ESC [ [ A..E.
  if (intro == '[' && seq.size() >= 3 && seq[2] == '[') {
    // Handled before the parameters are read, because the second '[' would otherwise be taken for
    // the final character.
    if (seq.size() == 3) return SequenceResult::incomplete;
    if (seq.size() == 4 && seq[3] >= 'A' && seq[3] <= 'E') {
      out = function_key(seq[3] - 'A' + 1, 0);
      return SequenceResult::key;
    }
    return SequenceResult::unknown;
  }
  SequenceParams params;
  if (!read_params(seq, params)) return SequenceResult::unknown;
  if (params.end == seq.size()) {
    // Leading zeros never pass the 999 limit, so the length cap is what ends an endless run of
    // them.
    return params.end > 12 ? SequenceResult::unknown : SequenceResult::incomplete;
  }
  // The final character must be the last byte; a buffer that runs on into the next key is refused
  // whole.
  if (params.end + 1 != seq.size()) return SequenceResult::unknown;
  return decode_final(intro, seq[params.end], params, out);
}

}  // namespace pc::terminal
