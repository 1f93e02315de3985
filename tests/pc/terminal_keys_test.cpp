// The sysop's keys as the terminal sends them, and the BIOS keys they become.
#include "pc/terminal_keys.h"

// Must come before curses.h, which reads it to decide whether to declare the wide-character
// functions.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#undef refresh

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pc/keyboard.h"

namespace {

using pc::terminal::BiosKey;
using pc::terminal::SequenceResult;
// A terminal does not tell the two Shift keys apart; these tables expect every shifted key to
// carry the left one's flag.
constexpr std::uint8_t shift = pc::keyboard::left_shift, ctrl = pc::keyboard::ctrl,
                       alt = pc::keyboard::alt;

// Joins code and flags in one string, so a failed comparison shows both in hex: plain KEY_UP reads
// 4800/00.
std::string hex(const BiosKey& k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04X/%02X", k.code, k.shift_flags);
  return buf;
}

struct CursesRow {
  int key;
  const char* name;  // keyname() of the key
  // Scan code in the high byte, character in the low one: Enter is 0x1C0D, scan code 0x1C with
  // 0x0D. A low byte of 0 means the key has no character.
  std::uint16_t code;
  std::uint8_t flags;
};

// Extended keys get codes above KEY_MAX at run time; only their names tell them apart.
constexpr int ext = KEY_MAX + 100;

TEST(TerminalKeys, CursesKeysBecomeBiosKeys) {
  // KEY_F(58) is 48 + 10, so Alt+F10, 0x7100. A modifier may change the code as well as the flags:
  // Up is 0x4800 plain and with Shift, but 0x8D00 with Ctrl and 0x9800 with Alt.
  const CursesRow rows[] = {
      {KEY_UP, "KEY_UP", 0x4800, 0},
      {KEY_DOWN, "KEY_DOWN", 0x5000, 0},
      {KEY_LEFT, "KEY_LEFT", 0x4B00, 0},
      {KEY_RIGHT, "KEY_RIGHT", 0x4D00, 0},
      {KEY_HOME, "KEY_HOME", 0x4700, 0},
      {KEY_END, "KEY_END", 0x4F00, 0},
      {KEY_PPAGE, "KEY_PPAGE", 0x4900, 0},
      {KEY_NPAGE, "KEY_NPAGE", 0x5100, 0},
      {KEY_IC, "KEY_IC", 0x5200, 0},
      {KEY_DC, "KEY_DC", 0x5300, 0},
      {KEY_F(1), "KEY_F(1)", 0x3B00, 0},
      {KEY_F(10), "KEY_F(10)", 0x4400, 0},
      {KEY_F(11), "KEY_F(11)", 0x8500, 0},
      {KEY_F(12), "KEY_F(12)", 0x8600, 0},
      // xterm's modified function keys: +12 Shift, +24 Ctrl, +48 Alt.
      {KEY_F(13), "KEY_F(13)", 0x5400, shift},
      {KEY_F(22), "KEY_F(22)", 0x5D00, shift},
      {KEY_F(24), "KEY_F(24)", 0x8800, shift},
      {KEY_F(25), "KEY_F(25)", 0x5E00, ctrl},
      {KEY_F(49), "KEY_F(49)", 0x6800, alt},
      {KEY_F(58), "KEY_F(58)", 0x7100, alt},
      // The shifted keys ncurses names itself.
      {KEY_SR, "KEY_SR", 0x4800, shift},
      {KEY_SF, "KEY_SF", 0x5000, shift},
      {KEY_SLEFT, "KEY_SLEFT", 0x4B00, shift},
      {KEY_SRIGHT, "KEY_SRIGHT", 0x4D00, shift},
      {KEY_SHOME, "KEY_SHOME", 0x4700, shift},
      {KEY_SEND, "KEY_SEND", 0x4F00, shift},
      {KEY_SPREVIOUS, "KEY_SPREVIOUS", 0x4900, shift},
      {KEY_SNEXT, "KEY_SNEXT", 0x5100, shift},
      {KEY_SIC, "KEY_SIC", 0x5200, shift},
      {KEY_SDC, "KEY_SDC", 0x5300, shift},
      {KEY_BTAB, "KEY_BTAB", 0x0F00, shift},
      {KEY_BACKSPACE, "KEY_BACKSPACE", 0x0E08, 0},
      {KEY_ENTER, "KEY_ENTER", 0x1C0D, 0},
      {KEY_A1, "KEY_A1", 0x4700, 0},
      {KEY_C3, "KEY_C3", 0x5100, 0},
      {KEY_B2, "KEY_B2", 0x4C00, 0},
      // Extended names: 2 Shift, 3 Alt, 5 Ctrl, 6 Ctrl+Shift; no digit is the shifted key.
      {ext, "kUP", 0x4800, shift},
      {ext, "kUP2", 0x4800, shift},
      {ext, "kUP3", 0x9800, alt},
      {ext, "kUP5", 0x8D00, ctrl},
      {ext, "kUP6", 0x8D00, ctrl | shift},
      {ext, "kDN5", 0x9100, ctrl},
      {ext, "kLFT3", 0x9B00, alt},
      {ext, "kRIT5", 0x7400, ctrl},
      {ext, "kHOM2", 0x4700, shift},
      {ext, "kEND5", 0x7500, ctrl},
      {ext, "kPRV2", 0x4900, shift},
      {ext, "kNXT2", 0x5100, shift},
      {ext, "kIC2", 0x5200, shift},
      {ext, "kDC2", 0x5300, shift},
      {ext, "kDC5", 0x9300, ctrl},
      {ext, "kNXT3", 0xA100, alt},
  };
  for (const CursesRow& r : rows) {
    BiosKey k;
    // An assertion, as the key is worth comparing only once decoded; the first refused row ends
    // the test.
    ASSERT_TRUE(pc::terminal::decode_curses_key(r.key, r.name, k)) << r.name;
    EXPECT_EQ(hex(k), hex(BiosKey{r.code, r.flags})) << r.name;
  }
}

TEST(TerminalKeys, KeysWithoutBiosFormAreRefused) {
  // Code and flags are fillers here, never compared. kUP9 and kUPX show that a known stem is not
  // enough: an ending that is no known modifier refuses the key instead of passing it on as plain
  // Up.
  const CursesRow rows[] = {
      {KEY_MOUSE, "KEY_MOUSE", 0, 0},
      {KEY_RESIZE, "KEY_RESIZE", 0, 0},
      {ext, "kUP9", 0, 0},
      {ext, "kUPX", 0, 0},
      {ext, "kxIN", 0, 0},
  };
  for (const CursesRow& r : rows) {
    BiosKey k;
    EXPECT_FALSE(pc::terminal::decode_curses_key(r.key, r.name, k)) << r.name;
  }
}

struct CharRow {
  char32_t ch;
  bool after_esc;  // typed with Alt (ESC then the character)
  // When false, the character must be refused and code and flags are not looked at.
  bool decodes;
  std::uint16_t code;
  std::uint8_t flags;
};

TEST(TerminalKeys, CharactersAndAltKeys) {
  const CharRow rows[] = {
      // Plain characters carry their key's scan code; shifted ones the Shift flag.
      {U'a', false, true, 0x1E61, 0},
      {U'A', false, true, 0x1E41, shift},
      {U'1', false, true, 0x0231, 0},
      {U'!', false, true, 0x0221, shift},
      {U' ', false, true, 0x3920, 0},
      {U'\\', false, true, 0x2B5C, 0},
      {U'|', false, true, 0x2B7C, shift},
      {U'~', false, true, 0x297E, shift},
      {U'/', false, true, 0x352F, 0},
      {U'?', false, true, 0x353F, shift},
      {U'"', false, true, 0x2822, shift},
      {U'm', false, true, 0x326D, 0},
      // Enter, Tab, both Backspace forms, ESC and Ctrl keys.
      {0x0D, false, true, 0x1C0D, 0},
      {0x09, false, true, 0x0F09, 0},
      {0x7F, false, true, 0x0E08, 0},
      {0x08, false, true, 0x0E08, 0},
      {0x1B, false, true, 0x011B, 0},
      {0x01, false, true, 0x1E01, ctrl},
      {0x03, false, true, 0x2E03, ctrl},
      {0x1A, false, true, 0x2C1A, ctrl},
      // Unicode typed on the terminal: the CP437 byte, scan code 0.
      {U'\u00E9', false, true, 0x0082, 0},
      {U'\u2500', false, true, 0x00C4, 0},
      {U'\u20AC', false, false, 0, 0},
      // Alt: the letter's scan code and ASCII 0; digits and - = have their own codes.
      {U'x', true, true, 0x2D00, alt},
      {U'X', true, true, 0x2D00, alt | shift},
      {U'q', true, true, 0x1000, alt},
      {U'c', true, true, 0x2E00, alt},
      {U'z', true, true, 0x2C00, alt},
      {U'1', true, true, 0x7800, alt},
      {U'0', true, true, 0x8100, alt},
      {U'-', true, true, 0x8200, alt},
      {U'=', true, true, 0x8300, alt},
      {U'[', true, true, 0x1A00, alt},
      {0x0D, true, true, 0x1C00, alt},
      {U'!', true, false, 0, 0},
      {U'\u00E9', true, false, 0, 0},
  };
  for (const CharRow& r : rows) {
    BiosKey k;
    // The Alt decoder gets the bare character; that an ESC came before it is told only by which
    // function is called.
    bool ok =
        r.after_esc ? pc::terminal::decode_alt_char(r.ch, k) : pc::terminal::decode_char(r.ch, k);
    std::string what =
        "U+" + std::to_string(static_cast<unsigned>(r.ch)) + (r.after_esc ? " after ESC" : "");
    ASSERT_EQ(ok, r.decodes) << what;
    if (ok) {
      EXPECT_EQ(hex(k), hex(BiosKey{r.code, r.flags})) << what;
    }
  }
}

struct SequenceRow {
  const char* seq;
  // Tells apart input that may still grow into a key from input that cannot; code and flags count
  // only for a key.
  SequenceResult result;
  std::uint16_t code;
  std::uint8_t flags;
};

TEST(TerminalKeys, EscapeSequencesNcursesDidNotKnow) {
  constexpr auto is_key = SequenceResult::key;
  constexpr auto incomplete = SequenceResult::incomplete;
  constexpr auto unknown = SequenceResult::unknown;
  // In ESC [1;5C the final C names Right and the 5 means Ctrl, giving 0x7400, the same as kRIT5
  // from ncurses. Before a tilde the first number names the key: ESC [3;2~ is Shift+Delete. A lone
  // ESC is incomplete here, though decode_char makes it the Esc key, so the caller has to settle
  // which it was. The string must be exactly one key: a byte after the tilde makes it unknown, and
  // so does an overlong number, which would otherwise stay incomplete however much followed.
  const SequenceRow rows[] = {
      {"\x1b[A", is_key, 0x4800, 0},
      {"\x1b[B", is_key, 0x5000, 0},
      {"\x1b[C", is_key, 0x4D00, 0},
      {"\x1b[D", is_key, 0x4B00, 0},
      {"\x1bOA", is_key, 0x4800, 0},
      {"\x1b[1;2A", is_key, 0x4800, shift},
      {"\x1b[1;3A", is_key, 0x9800, alt},
      {"\x1b[1;5C", is_key, 0x7400, ctrl},
      {"\x1b[1;2D", is_key, 0x4B00, shift},
      {"\x1b[H", is_key, 0x4700, 0},
      {"\x1b[F", is_key, 0x4F00, 0},
      {"\x1b[1;2H", is_key, 0x4700, shift},
      {"\x1b[1~", is_key, 0x4700, 0},
      {"\x1b[4~", is_key, 0x4F00, 0},
      {"\x1b[2~", is_key, 0x5200, 0},
      {"\x1b[2;2~", is_key, 0x5200, shift},
      {"\x1b[3~", is_key, 0x5300, 0},
      {"\x1b[3;2~", is_key, 0x5300, shift},
      {"\x1b[5~", is_key, 0x4900, 0},
      {"\x1b[6;2~", is_key, 0x5100, shift},
      {"\x1b[5;2~", is_key, 0x4900, shift},
      {"\x1b[4;2~", is_key, 0x4F00, shift},
      {"\x1bOP", is_key, 0x3B00, 0},
      {"\x1bOS", is_key, 0x3E00, 0},
      {"\x1b[11~", is_key, 0x3B00, 0},
      {"\x1b[15~", is_key, 0x3F00, 0},
      {"\x1b[17~", is_key, 0x4000, 0},
      {"\x1b[21~", is_key, 0x4400, 0},
      {"\x1b[17;2~", is_key, 0x5900, shift},
      {"\x1b[1;2P", is_key, 0x5400, shift},
      {"\x1bO2P", is_key, 0x5400, shift},
      {"\x1b[23~", is_key, 0x8500, 0},
      {"\x1b[[A", is_key, 0x3B00, 0},
      {"\x1b[[E", is_key, 0x3F00, 0},
      {"\x1b[Z", is_key, 0x0F00, shift},
      {"\x1bOM", is_key, 0x1C0D, 0},
      {"\x1bx", is_key, 0x2D00, alt},
      {"\x1bH", is_key, 0x2300, alt | shift},
      // Not yet a key: more may follow.
      {"\x1b", incomplete, 0, 0},
      {"\x1b[", incomplete, 0, 0},
      {"\x1b[1;", incomplete, 0, 0},
      {"\x1b[1;2", incomplete, 0, 0},
      {"\x1bO", incomplete, 0, 0},
      {"\x1b[[", incomplete, 0, 0},
      // Never a key.
      {"\x1b[99~", unknown, 0, 0},
      {"\x1b[1;2;3A", unknown, 0, 0},
      {"\x1b!", unknown, 0, 0},
      {"\x1b[M", unknown, 0, 0},
      {"\x1b[2~x", unknown, 0, 0},
      {"x", unknown, 0, 0},
      {"\x1b[12345678901234", unknown, 0, 0},
  };
  for (const SequenceRow& r : rows) {
    BiosKey k;
    // A copy for the failure message, with the leading ESC spelled out: sent raw, it would make
    // the terminal act on the sequence instead of showing it.
    std::string printable = r.seq;
    if (!printable.empty() && printable[0] == 0x1b) printable.replace(0, 1, "ESC ");
    // Compared before the key, since k is meaningful only when the result is a key.
    ASSERT_EQ(pc::terminal::decode_sequence(r.seq, k), r.result) << printable;
    if (r.result == is_key) {
      EXPECT_EQ(hex(k), hex(BiosKey{r.code, r.flags})) << printable;
    }
  }
}

}  // namespace
