// CP437 as the screen shows it, checked against glibc's own table where it has one.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "pc/cp437.h"
#include "pc/terminal.h"

namespace {

using pc::terminal::cp437_to_unicode;

// One byte through iconv's IBM437 into UTF-32; 0 when iconv cannot say.
char32_t iconv_ibm437(iconv_t cd, unsigned char b) {
  char in[1] = {static_cast<char>(b)};
  // Zeroed first: a conversion that succeeds but writes nothing leaves out[0] at 0, which the
  // caller skips as no answer.
  char32_t out[2] = {};
  char* ip = in;
  char* op = reinterpret_cast<char*>(out);
  std::size_t il = 1, ol = sizeof out;
  // Puts the descriptor back in its initial state, as it is shared by all the bytes and an earlier
  // one may have failed.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) return 0;
  return out[0];
}

TEST(TerminalCp437, UpperHalfMatchesTheSystemsTable) {
  // With the byte order named, iconv writes no byte order mark, so out[0] is the character itself.
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no IBM437 here";
  int compared = 0;
  // Below 0x20 iconv gives control characters where the screen has glyphs; ControlBytesAreGlyphs
  // has rows for those.
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F) continue;  // a glyph on screen, DEL to iconv
    char32_t expected = iconv_ibm437(cd, static_cast<unsigned char>(b));
    if (expected == 0) continue;
    ++compared;
    EXPECT_EQ(static_cast<unsigned>(cp437_to_unicode(static_cast<std::uint8_t>(b))),
              static_cast<unsigned>(expected))
        << "byte " << b;
  }
  iconv_close(cd);
  // The loop tries 223 bytes (224 less 0x7F); the floor fails a run in which iconv refused too
  // many to prove much.
  EXPECT_GT(compared, 200);
}

TEST(TerminalCp437, ControlBytesAreGlyphs) {
  const std::pair<int, char32_t> rows[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'},
      {0x0D, U'\u266A'}, {0x10, U'\u25BA'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'},
      {0x7F, U'\u2302'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xFF, U'\u00A0'},
  };
  for (auto [b, cp] : rows)
    EXPECT_EQ(static_cast<unsigned>(cp437_to_unicode(static_cast<std::uint8_t>(b))),
              static_cast<unsigned>(cp))
        << "byte " << b;
}

TEST(TerminalCp437, EveryGlyphMapsBackToItsByte) {
  // Byte 0 is left out: it shows as a space, as 0x20 does, and a space can map back to one byte
  // only.
  for (int b = 1; b <= 0xFF; ++b)
    EXPECT_EQ(pc::terminal::unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(b))), b)
        << "byte " << b;
  EXPECT_EQ(pc::terminal::unicode_to_cp437(U'\u20AC'), -1);
}

TEST(TerminalCp437, TextForStandardOutputKeepsLineControls) {
  // The row with a zero byte gives its length, or the string would end before it.
  const std::pair<std::string, std::string> rows[] = {
      {"plain text", "plain text"},
      {"a\r\nb\tc\bd\ae\x1b[0m", "a\r\nb\tc\bd\ae\x1b[0m"},
      {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},
      {std::string("\x01\x0C\x1A\x7F\x00", 5), "\u263A\u2640\u2192\u2302 "},
      {"caf\x82 \x9C"
       "5",
       "caf\u00E9 \u00A35"},
  };
  for (const auto& [cp437, utf8] : rows) EXPECT_EQ(pc::terminal::cp437_text_to_utf8(cp437), utf8);
}

}  // namespace
