// Colour sequences and the pipe and @X code translations.
#include "output/colour_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "output/host_values.h"
#include "output/output_init.h"
#include "output/output_settings.h"

namespace {

const std::string esc = "\x1b";

// The host's four colour strings as a provider gives them; no macros.
class HostColours : public output::HostValues {
 public:
  bool macro_value(std::string_view, PString&) const override { return false; }
  // The number shows up in the result, so a test can tell which of the host's colours was asked
  // for: |52 must give "<h2>".
  PString host_colour(int n) const override { return PString("<h" + std::to_string(n) + ">"); }
  std::uint16_t page_length() const override { return 24; }
};

class ColourCodes : public ::testing::Test {
 protected:
  // init_output comes first and the test's own settings after it. ANSI is switched on here for
  // each test, so a test may turn it off without restoring it.
  void SetUp() override {
    output::init_output();
    output::output_settings().ansi_enabled = true;
    output::install_host_values(host_colours);
  }
  void TearDown() override { output::init_output(); }
  // Installed by SetUp and owned by the fixture, so it lives as long as the test that uses it.
  HostColours host_colours;
  static std::string pipes(std::string text) {
    PString t(text);
    output::translate_pipe_codes(t);
    return t.str();
  }
  static std::string ats(std::string text) {
    PString t(text);
    output::translate_colour_codes(t);
    return t.str();
  }
};

// Colours are PC numbers: 4 is red, ANSI 31. From 128 up the colour blinks, so 140 is 128 + 12,
// blinking bright red: 5;1;31. The results have no closing m. With true, the background is a bare
// ";44" to be appended to an open sequence; with false it opens its own.
TEST_F(ColourCodes, ForegroundAndBackgroundSequences) {
  struct Row {
    int colour;
    std::string sgr;
  } rows[] = {
      {7, esc + "[0;37"}, {15, esc + "[0;1;37"}, {4, esc + "[0;31"},   {140, esc + "[5;1;31"},
      {1, esc + "[0;34"}, {0, esc + "[0;30"},    {128, esc + "[5;30"}, {14, esc + "[0;1;33"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(output::colour_to_ansi(static_cast<std::uint8_t>(r.colour)).str(), r.sgr) << r.colour;
  EXPECT_EQ(output::background_to_ansi(1, true).str(), ";44");
  EXPECT_EQ(output::background_to_ansi(4, false).str(), esc + "[41");
  EXPECT_EQ(output::background_to_ansi(6, true).str(), ";43");
}

// Codes 20 to 35 are the blinking colours: |35 is 35 - 20 = 15, bright white, with 5 in front. |51
// to |54 ask the host for colours 1 to 4. Codes such as |19 or |59 have two digits but no colour,
// and are removed.
TEST_F(ColourCodes, PipeCodesWithAnsi) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"|07Hi", esc + "[0;37mHi"},
      {"|20", esc + "[5;30m"},
      {"|35", esc + "[5;1;37m"},
      {"|44", esc + "[41m"},
      {"|16", ""},
      {"a|19b|36c|48d|50e|55f|59g", "abcdefg"},
      {"|01|15", esc + "[0;34m" + esc + "[0;1;37m"},
      {"|51x|52|53|54", "<h1>x<h2><h3><h4>"},
      // Not codes: they stay as they are and the scan goes on after the bar.
      {"|7", "|7"},
      {"|6x", "|6x"},
      {"|a1", "|a1"},
      {"||07", "|" + esc + "[0;37m"},
      {"100|", "100|"},
      {"no codes", "no codes"},
  };
  for (const auto& r : rows) EXPECT_EQ(pipes(r.in), r.out) << r.in;
}

// The host's colour for |51 is dropped as well, while |7 is no code, lacking a second digit, and
// stays.
TEST_F(ColourCodes, PipeCodesWithoutAnsiAreRemoved) {
  output::output_settings().ansi_enabled = false;
  EXPECT_EQ(pipes("|07Hi|44 there|51|7"), "Hi there|7");
}

TEST_F(ColourCodes, PipeTranslationIsCutAt255) {
  // 100 codes of 3 characters become 100 sequences of 7: the result is cut at its capacity.
  std::string in;
  // The input is 80 * 3 = 240 characters and still fits a PString, so the cut happens during
  // translation: 80 * 7 = 560 characters are wanted and 255 kept, which is 36 whole sequences and
  // 3 characters of the next.
  for (int i = 0; i < 80; ++i) in += "|07";
  std::string out = pipes(in);
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.substr(0, 7), esc + "[0;37m");
}

// Expected texts are written out because the rows follow no single formula: 4E puts both colours
// into one sequence, 84 adds blinking as a second one, and 8C has the same text as 84.
TEST_F(ColourCodes, AtXTableRows) {
  struct Row {
    std::string key, text;
  } rows[] = {
      {"07", esc + "[0m" + esc + "[0;37m"},
      {"0F", esc + "[0m" + esc + "[1;37m"},
      {"08", esc + "[0m" + esc + "[1;30m"},
      {"1F", esc + "[0;1;44m"},
      {"4E", esc + "[1;33;41m"},
      {"70", esc + "[0;30;47m"},
      {"17", esc + "[0;37;44m"},
      {"80", esc + "[0;30m" + esc + "[5m"},
      {"84", esc + "[0;31m" + esc + "[5m"},
      {"88", esc + "[1;30m" + esc + "[5m"},
      {"8C", esc + "[0;31m" + esc + "[5m"},
      {"90", esc + "[00m"},
      {"91", "<h1>"},
      {"94", "<h4>"},
  };
  for (const auto& r : rows) EXPECT_EQ(ats("@X" + r.key), r.text) << r.key;
}

// Nine full groups of 16 make 144, and 90 to 94 add 5.
TEST_F(ColourCodes, AtXTableHas149Rows) {
  // Every key 00..9F: groups 0..8 complete, group 9 only 90..94.
  int with_row = 0;
  const char hex[] = "0123456789ABCDEF";
  for (char g = '0'; g <= '9'; ++g)
    for (int f = 0; f < 16; ++f) {
      PString text;
      if (output::colour_code_row(g, hex[f], text)) ++with_row;
    }
  EXPECT_EQ(with_row, 149);
}

// The X may be in either case, but the hex digits may not. A lower-case digit still makes a code,
// which has no row and so disappears, while a G makes it plain text that stays.
TEST_F(ColourCodes, AtXCodesThatAreNotCodesOrHaveNoRow) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"@x1f", ""},  // lower-case hex letter: matches no row, removed
      {"@X0a", ""},
      {"@x1F", esc + "[0;1;44m"},  // a lower-case X is still a code
      {"@X9A", ""},
      {"@X95", ""},
      {"a@b", "a@b"},
      {"end @X0", "end @X0"},  // reaches the end of the text: not a code
      {"@XG1", "@XG1"},
      {"@@X07", "@" + esc + "[0m" + esc + "[0;37m"},
      {"mail@host", "mail@host"},
  };
  for (const auto& r : rows) EXPECT_EQ(ats(r.in), r.out) << r.in;
}

// The last piece stays because q is no hex digit, so @x0q is text and not a code.
TEST_F(ColourCodes, AtXCodesWithoutAnsiAreRemoved) {
  output::output_settings().ansi_enabled = false;
  EXPECT_EQ(ats("@X1FHi@X07 there@x0q"), "Hi there@x0q");
}

}  // namespace
