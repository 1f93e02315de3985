// The local ANSI interpreter on the console: bytes fed, then the cells, cursor and attribute.
#include "output/ansi_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/speaker.h"

namespace con = pc::console;

namespace {

std::string row_text(int row) {
  std::string s;
  for (int c = 1; c <= con::columns; ++c) s.push_back(static_cast<char>(con::cell(c, row).ch));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string hashes(int n) {
  return std::string(n, '#');
}
std::string spaces_then_hashes(int n, int m) {
  return std::string(n, ' ') + hashes(m);
}
const std::string full = hashes(80);

class AnsiInterpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::clock::use_simulated_clock(true);
    pc::clock::set_simulated(1998, 1, 5, 12, 0, 0);
    con::reset();
    pc::speaker::clear_events();
    init_ansi_interpreter();
  }
  void TearDown() override { pc::clock::use_simulated_clock(false); }

  void fill_screen() {
    for (int r = 1; r <= con::rows(); ++r)
      for (int c = 1; c <= con::columns; ++c) con::put_cell(c, r, {'#', 0x07});
  }
  void feed(const std::string& bytes) { local_write(PString(bytes)); }
};

struct Case {
  const char* name;
  std::string input;
  int x = 1, y = 1;            // window-relative cursor before
  std::uint8_t attr = 0x07;    // text attribute before
  bool filled = false;         // every cell '#' before
  bool bar_window = false;     // window rows 3..25, as while the status bar is up
  int want_x = 0, want_y = 0;  // 0: not checked
  int want_attr = -1;          // -1: not checked
  std::vector<std::pair<int, std::string>> want_rows = {};  // absolute row, text
};

TEST_F(AnsiInterpreter, SequencesOnTheConsole) {
  const Case cases[] = {
      // Erasing. A missing "J"/"K" parameter counts as 2.
      {"2J clears the window",
       "\x1b[2J",
       10,
       5,
       0x07,
       true,
       false,
       1,
       1,
       -1,
       {{1, ""}, {5, ""}, {25, ""}}},
      {"J clears the window too",
       "\x1b[J",
       10,
       5,
       0x07,
       true,
       false,
       1,
       1,
       -1,
       {{1, ""}, {25, ""}}},
      {"0J erases from the cursor to the end of row 25",
       "\x1b[0J",
       10,
       5,
       0x07,
       true,
       false,
       10,
       5,
       -1,
       {{4, full}, {5, hashes(9)}, {6, ""}, {25, ""}}},
      {"1J erases from row 1 to the cursor",
       "\x1b[1J",
       10,
       5,
       0x07,
       true,
       false,
       10,
       5,
       -1,
       {{1, ""}, {4, ""}, {5, spaces_then_hashes(10, 70)}, {6, full}}},
      {"3J does nothing", "\x1b[3J", 10, 5, 0x07, true, false, 10, 5, -1, {{1, full}, {5, full}}},
      {"K erases the whole row",
       "\x1b[K",
       10,
       5,
       0x07,
       true,
       false,
       10,
       5,
       -1,
       {{4, full}, {5, ""}, {6, full}}},
      {"0K clears to the end of the line",
       "\x1b[0K",
       10,
       5,
       0x07,
       true,
       false,
       10,
       5,
       -1,
       {{5, hashes(9)}}},
      {"1K erases from column 1 to the cursor",
       "\x1b[1K",
       10,
       5,
       0x07,
       true,
       false,
       10,
       5,
       -1,
       {{5, spaces_then_hashes(10, 70)}, {4, full}}},
      {"2K erases the whole row",
       "\x1b[2K",
       80,
       5,
       0x07,
       true,
       false,
       80,
       5,
       -1,
       {{5, ""}, {6, full}}},
      {"5K does nothing", "\x1b[5K", 10, 5, 0x07, true, false, 10, 5, -1, {{5, full}}},
      {"2J inside the bar's window leaves the bar",
       "\x1b[2J",
       10,
       5,
       0x07,
       true,
       true,
       1,
       1,
       -1,
       {{1, full}, {2, full}, {3, ""}, {25, ""}}},
      {"0J inside the bar's window stops at the screen's end",
       "\x1b[0J",
       10,
       5,
       0x07,
       true,
       true,
       10,
       5,
       -1,
       {{2, full}, {6, full}, {7, hashes(9)}, {8, ""}, {25, ""}}},

      // Cursor moves: below 1 becomes 1; beyond the window the cursor stays.
      {"5;10H", "\x1b[5;10H", 1, 1, 0x07, false, false, 10, 5},
      {"H goes home", "\x1b[H", 30, 12, 0x07, false, false, 1, 1},
      {"f is H", "\x1b[7;3f", 30, 12, 0x07, false, false, 3, 7},
      {"a row alone", "\x1b[7H", 30, 12, 0x07, false, false, 1, 7},
      {"a column alone", "\x1b[;5H", 30, 12, 0x07, false, false, 5, 1},
      {"0;0H is 1;1", "\x1b[0;0H", 30, 12, 0x07, false, false, 1, 1},
      {"H beyond the window stays", "\x1b[30;90H", 30, 12, 0x07, false, false, 30, 12},
      {"H inside the bar's window", "\x1b[1;1H", 30, 12, 0x07, false, true, 1, 1, -1},
      {"A", "\x1b[A", 10, 5, 0x07, false, false, 10, 4},
      {"0A moves one row", "\x1b[0A", 10, 5, 0x07, false, false, 10, 4},
      {"3A", "\x1b[3A", 10, 5, 0x07, false, false, 10, 2},
      {"9A stops at row 1", "\x1b[9A", 10, 5, 0x07, false, false, 10, 1},
      {"B", "\x1b[B", 10, 5, 0x07, false, false, 10, 6},
      {"99B stays", "\x1b[99B", 10, 5, 0x07, false, false, 10, 5},
      {"2C", "\x1b[2C", 10, 5, 0x07, false, false, 12, 5},
      {"300C stays rather than wrap a byte", "\x1b[300C", 10, 5, 0x07, false, false, 10, 5},
      {"five digits kept of 12345678C",
       "\x1b[12345678C",
       10,
       5,
       0x07,
       false,
       false,
       10,
       5,
       -1,
       {{5, ""}}},
      {"D", "\x1b[D", 10, 5, 0x07, false, false, 9, 5},
      {"20D stops at column 1", "\x1b[20D", 10, 5, 0x07, false, false, 1, 5},
      {"s then u", "\x1b[s\x1b[20;30H\x1b[u", 10, 5, 0x07, false, false, 10, 5},
      {"u without s goes to 1,1", "\x1b[u", 10, 5, 0x07, false, false, 1, 1},
      {"h and l do nothing", "\x1b[?7h\x1b[=3l", 10, 5, 0x07, false, false, 10, 5, 0x07, {{5, ""}}},

      // Colours and attributes.
      {"1;33;44m bright yellow on blue", "\x1b[1;33;44m", 1, 1, 0x07, false, false, 0, 0, 0x1E},
      {"bold persists into 31m", "\x1b[1;33;44m\x1b[31m", 1, 1, 0x07, false, false, 0, 0, 0x1C},
      {"0m after colours", "\x1b[1;33;44m\x1b[0m", 1, 1, 0x07, false, false, 0, 0, 0x07},
      {"m after colours", "\x1b[1;33;44m\x1b[m", 1, 1, 0x07, false, false, 0, 0, 0x07},
      {"0m also ends bold", "\x1b[1m\x1b[0m\x1b[32m", 1, 1, 0x07, false, false, 0, 0, 0x02},
      {"an empty parameter is 0", "\x1b[1;m", 1, 1, 0x1E, false, false, 0, 0, 0x07},
      {"7m after 17h", "\x1b[7m", 1, 1, 0x17, false, false, 0, 0, 0x71},
      {"27m undoes 7m", "\x1b[7m\x1b[27m", 1, 1, 0x17, false, false, 0, 0, 0x17},
      {"a colour under reverse", "\x1b[7;31m", 1, 1, 0x07, false, false, 0, 0, 0x40},
      {"4 is bold", "\x1b[4m", 1, 1, 0x07, false, false, 0, 0, 0x0F},
      {"5 blinks, 41 keeps it", "\x1b[5;41m", 1, 1, 0x07, false, false, 0, 0, 0xC7},
      {"40 drops the background", "\x1b[1;33;44m\x1b[40m", 1, 1, 0x07, false, false, 0, 0, 0x0E},
      {"8 hides, bold comes back", "\x1b[1;8m", 1, 1, 0x07, false, false, 0, 0, 0x08},
      {"an unknown value changes nothing", "\x1b[99m", 1, 1, 0x1E, false, false, 0, 0, 0x1E},
      {"five parameters", "\x1b[1;2;3;4;5m", 1, 1, 0x07, false, false, 0, 0, 0x8F},
      {"erased cells take the attribute", "\x1b[44m\x1b[2J", 1, 1, 0x07, false, false, 1, 1, 0x17},

      // Abandoned and unknown sequences print without their ESC.
      {"ESC x prints x", "\x1bx", 1, 1, 0x07, false, false, 2, 1, 0x07, {{1, "x"}}},
      {"two semicolons", "\x1b[1;;2H", 1, 1, 0x07, false, false, 7, 1, -1, {{1, "[1;;2H"}}},
      {"a sixth parameter",
       "\x1b[1;2;3;4;5;6m",
       1,
       1,
       0x07,
       false,
       false,
       0,
       0,
       0x07,
       {{1, "[1;2;3;4;56m"}}},
      {"an unknown command", "\x1b[5n", 1, 1, 0x07, false, false, 4, 1, -1, {{1, "[5n"}}},
      {"only ten characters are kept",
       "\x1b[123;456;7890X",
       1,
       1,
       0x07,
       false,
       false,
       11,
       1,
       -1,
       {{1, "[123;456;7"}}},

      // Plain text.
      {"CR and BS", "abc\bX\rY", 1, 1, 0x07, false, false, 2, 1, -1, {{1, "YbX"}}},
      {"FF clears the window", "\x0c", 10, 5, 0x07, true, false, 1, 1, -1, {{5, ""}}},
      {"an FF command clears too", "\x1b[\x0c", 10, 5, 0x07, true, false, 1, 1, -1, {{1, ""}}},
      {"text after a sequence", "\x1b[2;3Hhi", 1, 1, 0x07, false, false, 5, 2, -1, {{2, "  hi"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.filled) fill_screen();
    if (c.bar_window) con::set_window(1, 3, 80, con::rows());
    con::goto_xy(c.x, c.y);
    con::set_text_attr(c.attr);
    feed(c.input);
    if (c.want_x) {
      EXPECT_EQ(con::where_x(), c.want_x);
      EXPECT_EQ(con::where_y(), c.want_y);
    }
    if (c.want_attr >= 0) {
      EXPECT_EQ(con::text_attr(), c.want_attr);
    }
    for (const auto& [row, text] : c.want_rows) {
      EXPECT_EQ(row_text(row), text) << "row " << row;
    }
    EXPECT_EQ(ansi_state().parser_state, 0);
  }
}

TEST_F(AnsiInterpreter, ErasedAndWrittenCellsTakeTheTextAttribute) {
  fill_screen();
  con::goto_xy(10, 5);
  feed("\x1b[44m\x1b[1K\x1b[0K");
  for (int c : {1, 10, 11, 80}) EXPECT_EQ(con::cell(c, 5).attr, 0x17) << "column " << c;
  EXPECT_EQ(con::cell(1, 4).attr, 0x07);
  feed("\x1b[1;31mR");
  EXPECT_EQ(con::cell(10, 5).ch, 'R');
  EXPECT_EQ(con::cell(10, 5).attr, 0x1C);
}

TEST_F(AnsiInterpreter, StatePersistsBetweenTexts) {
  feed("\x1b[1;3");
  feed("1mA");
  EXPECT_EQ(con::cell(1, 1).ch, 'A');
  EXPECT_EQ(con::cell(1, 1).attr, 0x0C);
  feed("\x1b[44m");  // bold is still on
  EXPECT_EQ(con::text_attr(), 0x1C);
  feed("\x1b[s");
  feed("\x1b[10;10H\x1b");
  feed("[u");
  EXPECT_EQ(con::where_x(), 2);
  EXPECT_EQ(con::where_y(), 1);
}

TEST_F(AnsiInterpreter, LineFeedScrollsInABlackBackground) {
  con::set_text_attr(0x1F);
  con::goto_xy(1, 25);
  feed("x\n");
  EXPECT_EQ(con::cell(1, 24).ch, 'x');
  EXPECT_EQ(con::cell(1, 24).attr, 0x1F);
  EXPECT_EQ(con::cell(1, 25).attr, 0x0F);  // the scrolled-in row: background cleared
  EXPECT_EQ(con::cell(80, 25).attr, 0x0F);
  EXPECT_EQ(con::text_attr(), 0x1F);  // and the attribute comes back
  EXPECT_EQ(con::where_y(), 25);
}

TEST_F(AnsiInterpreter, BellBeepsInTextAndInAnUnknownSequence) {
  using E = std::vector<std::pair<std::uint32_t, std::int64_t>>;
  auto tones = [] {
    E out;
    std::int64_t t0 = pc::speaker::events().empty() ? 0 : pc::speaker::events()[0].at_ms;
    for (const auto& e : pc::speaker::events()) out.emplace_back(e.hz, e.at_ms - t0);
    return out;
  };
  feed("a\ab");
  EXPECT_EQ(tones(), (E{{400, 0}, {300, 150}, {0, 250}}));
  EXPECT_EQ(row_text(1), "ab");  // the BEL takes no cell

  pc::speaker::clear_events();
  feed("\x1b[3\a");
  EXPECT_EQ(tones(), (E{{400, 0}, {300, 150}, {0, 250}}));
  EXPECT_EQ(row_text(1), "ab[3");
}

}  // namespace
