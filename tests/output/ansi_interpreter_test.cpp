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

// Feeds byte strings to the interpreter and checks what they leave on the simulated console:
// characters, attributes, cursor, parser state and speaker tones. A table runs short inputs from a
// prepared screen, single tests cover state kept between feeds, scrolling and the bell, and a last
// test compares bulk feeding with feeding single bytes. Console, clock, speaker and interpreter
// are global, so they have to be put back to a known start before each scenario. Rows are read by
// absolute number and lose their trailing spaces, so an erased row reads as "" and a blank at the
// end of a row is not seen.
std::string row_text(int row) {
  std::string s;
  for (int c = 1; c <= con::columns; ++c) s.push_back(static_cast<char>(con::cell(c, row).ch));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Expected text for cells left over from fill_screen: 0J from column 10 leaves hashes(9), because
// the cursor's own cell is erased too.
std::string hashes(int n) {
  return std::string(n, '#');
}
// Expected text for a row erased up to and including the cursor: 1K at column 10 leaves 10 spaces
// and 70 hashes, which together make the 80 columns.
std::string spaces_then_hashes(int n, int m) {
  return std::string(n, ' ') + hashes(m);
}
// An untouched row after fill_screen; the 80 here has to agree with con::columns, which row_text
// and fill_screen use.
const std::string full = hashes(80);

class AnsiInterpreter : public ::testing::Test {
 protected:
  // Also called by hand at the start of each table case, so it must bring back everything a case
  // can change, including the window, the bold, blink and reverse flags and the saved cursor.
  void SetUp() override {
    pc::clock::use_simulated_clock(true);
    pc::clock::set_simulated(1998, 1, 5, 12, 0, 0);
    con::reset();
    pc::speaker::clear_events();
    output::init_ansi_interpreter();
  }
  // The clock switch is global, so it is set back for tests that run later in the same program.
  void TearDown() override { pc::clock::use_simulated_clock(false); }

  // Writes cells directly instead of feeding text, so the interpreter's state is not involved. The
  // loops run over absolute rows, so the bar's rows 1 and 2 are filled as well. The attribute is
  // 0x07 whatever the current text attribute is, which lets a test tell untouched cells from
  // erased ones.
  void fill_screen() {
    for (int r = 1; r <= con::rows(); ++r)
      for (int c = 1; c <= con::columns; ++c) con::put_cell(c, r, {'#', 0x07});
  }
  // The text travels in a PString, so this path suits short inputs; the long ones below go through
  // ansi_feed and ansi_feed_bytes.
  void feed(const std::string& bytes) { output::local_write(PString(bytes)); }
};

// One table row: the state before, the bytes, and the state wanted after. Fields left out of the
// designated initializers take these defaults, and designators must keep the declaration order.
// Cursor positions are relative to the window while want_rows are absolute: with the bar's window
// starting at row 3, cursor row 5 is screen row 5 + 3 - 1 = 7, which is why the bar case of 0J
// expects its cut in row 7.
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

// Attributes hold the background in the high digit and the foreground in the low one, in PC colour
// order, where ANSI 33 is 6 and 44 is 1. So 1;33;44m gives 6 + 8 for bold = 0xE on 1, or 0x1E; a
// later 31m changes only the colour, to 4 + 8 = 0xC, or 0x1C. 5;41m gives 0x80 + 0x40 + 7 = 0xC7.
// Under reverse the two colours trade places, so 7;31m puts red in the background, 0x40.
TEST_F(AnsiInterpreter, SequencesOnTheConsole) {
  // clang-format off
  const Case cases[] = {
      // Erasing. A missing "J"/"K" parameter counts as 2.
      {.name = "2J clears the window", .input = "\x1b[2J", .x = 10, .y = 5, .filled = true,
       .want_x = 1, .want_y = 1, .want_rows = {{1, ""}, {5, ""}, {25, ""}}},
      {.name = "J clears the window too", .input = "\x1b[J", .x = 10, .y = 5, .filled = true,
       .want_x = 1, .want_y = 1, .want_rows = {{1, ""}, {25, ""}}},
      {.name = "0J erases from the cursor to the end of row 25", .input = "\x1b[0J", .x = 10,
       .y = 5, .filled = true,
       .want_x = 10, .want_y = 5, .want_rows = {{4, full}, {5, hashes(9)}, {6, ""}, {25, ""}}},
      {.name = "1J erases from row 1 to the cursor", .input = "\x1b[1J", .x = 10, .y = 5,
       .filled = true,
       .want_x = 10, .want_y = 5,
       .want_rows = {{1, ""}, {4, ""}, {5, spaces_then_hashes(10, 70)}, {6, full}}},
      {.name = "3J does nothing", .input = "\x1b[3J", .x = 10, .y = 5, .filled = true,
       .want_x = 10, .want_y = 5, .want_rows = {{1, full}, {5, full}}},
      {.name = "K erases the whole row", .input = "\x1b[K", .x = 10, .y = 5, .filled = true,
       .want_x = 10, .want_y = 5, .want_rows = {{4, full}, {5, ""}, {6, full}}},
      {.name = "0K clears to the end of the line", .input = "\x1b[0K", .x = 10, .y = 5,
       .filled = true,
       .want_x = 10, .want_y = 5, .want_rows = {{5, hashes(9)}}},
      {.name = "1K erases from column 1 to the cursor", .input = "\x1b[1K", .x = 10, .y = 5,
       .filled = true,
       .want_x = 10, .want_y = 5, .want_rows = {{5, spaces_then_hashes(10, 70)}, {4, full}}},
      {.name = "2K erases the whole row", .input = "\x1b[2K", .x = 80, .y = 5, .filled = true,
       .want_x = 80, .want_y = 5, .want_rows = {{5, ""}, {6, full}}},
      {.name = "5K does nothing", .input = "\x1b[5K", .x = 10, .y = 5, .filled = true,
       .want_x = 10, .want_y = 5, .want_rows = {{5, full}}},
      {.name = "2J inside the bar's window leaves the bar", .input = "\x1b[2J", .x = 10, .y = 5,
       .filled = true, .bar_window = true,
       .want_x = 1, .want_y = 1, .want_rows = {{1, full}, {2, full}, {3, ""}, {25, ""}}},
      {.name = "0J inside the bar's window stops at the screen's end", .input = "\x1b[0J", .x = 10,
       .y = 5, .filled = true, .bar_window = true,
       .want_x = 10, .want_y = 5,
       .want_rows = {{2, full}, {6, full}, {7, hashes(9)}, {8, ""}, {25, ""}}},

      // Cursor moves: below 1 becomes 1; beyond the window the cursor stays.
      {.name = "5;10H", .input = "\x1b[5;10H", .want_x = 10, .want_y = 5},
      {.name = "H goes home", .input = "\x1b[H", .x = 30, .y = 12, .want_x = 1, .want_y = 1},
      {.name = "f is H", .input = "\x1b[7;3f", .x = 30, .y = 12, .want_x = 3, .want_y = 7},
      {.name = "a row alone", .input = "\x1b[7H", .x = 30, .y = 12, .want_x = 1, .want_y = 7},
      {.name = "a column alone", .input = "\x1b[;5H", .x = 30, .y = 12, .want_x = 5, .want_y = 1},
      {.name = "0;0H is 1;1", .input = "\x1b[0;0H", .x = 30, .y = 12, .want_x = 1, .want_y = 1},
      {.name = "H beyond the window stays", .input = "\x1b[30;90H", .x = 30, .y = 12,
       .want_x = 30, .want_y = 12},
      {.name = "H inside the bar's window", .input = "\x1b[1;1H", .x = 30, .y = 12,
       .bar_window = true,
       .want_x = 1, .want_y = 1},
      {.name = "A", .input = "\x1b[A", .x = 10, .y = 5, .want_x = 10, .want_y = 4},
      {.name = "0A moves one row", .input = "\x1b[0A", .x = 10, .y = 5, .want_x = 10, .want_y = 4},
      {.name = "3A", .input = "\x1b[3A", .x = 10, .y = 5, .want_x = 10, .want_y = 2},
      {.name = "9A stops at row 1", .input = "\x1b[9A", .x = 10, .y = 5, .want_x = 10, .want_y = 1},
      {.name = "B", .input = "\x1b[B", .x = 10, .y = 5, .want_x = 10, .want_y = 6},
      {.name = "99B stays", .input = "\x1b[99B", .x = 10, .y = 5, .want_x = 10, .want_y = 5},
      {.name = "2C", .input = "\x1b[2C", .x = 10, .y = 5, .want_x = 12, .want_y = 5},
      {.name = "300C stays rather than wrap a byte", .input = "\x1b[300C", .x = 10, .y = 5,
       .want_x = 10, .want_y = 5},
      {.name = "five digits kept of 12345678C", .input = "\x1b[12345678C", .x = 10, .y = 5,
       .want_x = 10, .want_y = 5, .want_rows = {{5, ""}}},
      {.name = "D", .input = "\x1b[D", .x = 10, .y = 5, .want_x = 9, .want_y = 5},
      {.name = "20D stops at column 1", .input = "\x1b[20D", .x = 10, .y = 5,
       .want_x = 1, .want_y = 5},
      {.name = "s then u", .input = "\x1b[s\x1b[20;30H\x1b[u", .x = 10, .y = 5,
       .want_x = 10, .want_y = 5},
      {.name = "u without s goes to 1,1", .input = "\x1b[u", .x = 10, .y = 5,
       .want_x = 1, .want_y = 1},
      {.name = "h and l do nothing", .input = "\x1b[?7h\x1b[=3l", .x = 10, .y = 5,
       .want_x = 10, .want_y = 5, .want_attr = 0x07, .want_rows = {{5, ""}}},

      // Colours and attributes.
      {.name = "1;33;44m bright yellow on blue", .input = "\x1b[1;33;44m", .want_attr = 0x1E},
      {.name = "bold persists into 31m", .input = "\x1b[1;33;44m\x1b[31m", .want_attr = 0x1C},
      {.name = "0m after colours", .input = "\x1b[1;33;44m\x1b[0m", .want_attr = 0x07},
      {.name = "m after colours", .input = "\x1b[1;33;44m\x1b[m", .want_attr = 0x07},
      {.name = "0m also ends bold", .input = "\x1b[1m\x1b[0m\x1b[32m", .want_attr = 0x02},
      {.name = "an empty parameter is 0", .input = "\x1b[1;m", .attr = 0x1E, .want_attr = 0x07},
      {.name = "7m after 17h", .input = "\x1b[7m", .attr = 0x17, .want_attr = 0x71},
      {.name = "27m undoes 7m", .input = "\x1b[7m\x1b[27m", .attr = 0x17, .want_attr = 0x17},
      {.name = "a colour under reverse", .input = "\x1b[7;31m", .want_attr = 0x40},
      {.name = "4 is bold", .input = "\x1b[4m", .want_attr = 0x0F},
      {.name = "5 blinks, 41 keeps it", .input = "\x1b[5;41m", .want_attr = 0xC7},
      {.name = "40 drops the background", .input = "\x1b[1;33;44m\x1b[40m", .want_attr = 0x0E},
      {.name = "8 hides, bold comes back", .input = "\x1b[1;8m", .want_attr = 0x08},
      {.name = "an unknown value changes nothing", .input = "\x1b[99m", .attr = 0x1E,
       .want_attr = 0x1E},
      {.name = "five parameters", .input = "\x1b[1;2;3;4;5m", .want_attr = 0x8F},
      {.name = "erased cells take the attribute", .input = "\x1b[44m\x1b[2J",
       .want_x = 1, .want_y = 1, .want_attr = 0x17},

      // Abandoned and unknown sequences print without their ESC.
      {.name = "ESC x prints x", .input = "\x1bx",
       .want_x = 2, .want_y = 1, .want_attr = 0x07, .want_rows = {{1, "x"}}},
      {.name = "two semicolons", .input = "\x1b[1;;2H",
       .want_x = 7, .want_y = 1, .want_rows = {{1, "[1;;2H"}}},
      {.name = "a sixth parameter", .input = "\x1b[1;2;3;4;5;6m",
       .want_attr = 0x07, .want_rows = {{1, "[1;2;3;4;56m"}}},
      {.name = "an unknown command", .input = "\x1b[5n",
       .want_x = 4, .want_y = 1, .want_rows = {{1, "[5n"}}},
      {.name = "only ten characters are kept", .input = "\x1b[123;456;7890X",
       .want_x = 11, .want_y = 1, .want_rows = {{1, "[123;456;7"}}},

      // Plain text.
      {.name = "CR and BS", .input = "abc\bX\rY",
       .want_x = 2, .want_y = 1, .want_rows = {{1, "YbX"}}},
      {.name = "FF clears the window", .input = "\x0c", .x = 10, .y = 5, .filled = true,
       .want_x = 1, .want_y = 1, .want_rows = {{5, ""}}},
      {.name = "an FF command clears too", .input = "\x1b[\x0c", .x = 10, .y = 5, .filled = true,
       .want_x = 1, .want_y = 1, .want_rows = {{1, ""}}},
      {.name = "text after a sequence", .input = "\x1b[2;3Hhi",
       .want_x = 5, .want_y = 2, .want_rows = {{2, "  hi"}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Adds the case name to each failure below, since the checks themselves are shared by the
    // whole table.
    SCOPED_TRACE(c.name);
    // The framework ran this once before the test body; repeating it here keeps one case's bold,
    // saved cursor or window from reaching the next.
    SetUp();
    // Filled before the window is narrowed and the attribute set, so the screen outside the window
    // has hashes that an erase reaching too far would remove.
    if (c.filled) fill_screen();
    if (c.bar_window) con::set_window(1, 3, 80, con::rows());
    // Comes after set_window because x and y are counted from the window's corner.
    con::goto_xy(c.x, c.y);
    // Sets the console's attribute only; the interpreter's own flags stay as initialised. That is
    // how 7m can start from 0x17 and swap it to 0x71.
    con::set_text_attr(c.attr);
    feed(c.input);
    // want_x alone decides for both coordinates: a want_y given without want_x would not be
    // checked.
    if (c.want_x) {
      EXPECT_EQ(con::where_x(), c.want_x);
      EXPECT_EQ(con::where_y(), c.want_y);
    }
    // The marker is -1 rather than 0 because 0 is itself a possible attribute, black on black.
    if (c.want_attr >= 0) {
      EXPECT_EQ(con::text_attr(), c.want_attr);
    }
    for (const auto& [row, text] : c.want_rows) {
      EXPECT_EQ(row_text(row), text) << "row " << row;
    }
    // Holds for the whole table: a sequence that was carried out, ignored or abandoned must leave
    // the parser back in plain text. An input that ends inside a sequence therefore can't be a row
    // here.
    EXPECT_EQ(output::ansi_state().parser_state, 0);
  }
}

// The two erases meet at the cursor: 1K covers columns 1 to 10 and 0K columns 10 to 80, so all of
// row 5 turns 0x17 while row 4 keeps 0x07. Neither moves the cursor, so the R then lands in column
// 10, with bold red over the blue that is still set: 0x1C.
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

// Cuts fall inside a parameter and right after an ESC. The 3 and the 1 must join to 31, which with
// bold gives 0x0C. Printing A moves the cursor to column 2, so that is the position s saves and u
// returns to.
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

// Starts on the bottom row so that the line feed has to scroll: x moves up to row 24 with its
// 0x1F, and the new row 25 is filled with 0x0F, the same foreground on black.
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

// One bell is three events: 400 Hz, 300 Hz after 150 ms, and sound off (0 Hz) at 250 ms. In the
// second feed the BEL is the character that breaks the sequence off, so "[3" is printed after the
// earlier "ab" and the BEL still beeps.
TEST_F(AnsiInterpreter, BellBeepsInTextAndInAnUnknownSequence) {
  using E = std::vector<std::pair<std::uint32_t, std::int64_t>>;
  // Times are taken relative to the first event, so the same expectation serves for a bell at
  // whatever moment it starts. Events must be cleared between bells, or the second would be
  // measured from the first.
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

// Everything a feed can change: the cells, cursor, attribute, window-relative cursor, the
// parser's state and the tones.
struct Snapshot {
  // Character and attribute of each cell, row by row over the whole screen, so a change outside
  // the window shows up too.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> cells;
  int x = 0, y = 0, bios_x = 0, bios_y = 0;
  std::uint8_t attr = 0;
  // The parser's fields flattened into one string. The bars keep neighbouring numbers apart:
  // without them 1 and 12 would read the same as 11 and 2.
  std::string parser;
  // Only the number of speaker events is kept, not their times, so two runs can be compared
  // although the clock is not set back between them.
  std::size_t tones = 0;

  static Snapshot take() {
    Snapshot s;
    for (int r = 1; r <= con::rows(); ++r)
      for (int c = 1; c <= con::columns; ++c)
        s.cells.emplace_back(con::cell(c, r).ch, con::cell(c, r).attr);
    s.x = con::where_x();
    s.y = con::where_y();
    con::bios_get_cursor(s.bios_x, s.bios_y);
    s.attr = con::text_attr();
    const output::AnsiState& a = output::ansi_state();
    s.parser = std::to_string(a.parser_state) + "|" + std::to_string(a.parameter_index) + "|" +
               std::string(a.raw_buffer.view()) + "|" + std::to_string(a.bold) +
               std::to_string(a.blink) + std::to_string(a.reverse) + "|" +
               std::to_string(a.saved_x) + "," + std::to_string(a.saved_y);
    // Text, value and missing flag of all five parameters, so a batch that reaches the right
    // screen but leaves other parameter state behind still counts as different.
    for (int i = 0; i < 5; ++i)
      s.parser += "|" + std::string(a.parameter_texts[i].view()) + ":" +
                  std::to_string(a.parameters[i]) + ":" + std::to_string(a.missing[i]);
    s.tones = pc::speaker::events().size();
    return s;
  }
  // Compares each member in turn, so a field added to the struct joins the comparison by itself,
  // but take() has to fill it.
  bool operator==(const Snapshot&) const = default;
};

// Glyphs each behind a colour command of its own, foreground and background changing as a
// drawn screen changes them.
std::string colour_cells(int count) {
  // The foreground changes with each glyph and the background every eighth: i = 9 gives ESC[31;41m
  // followed by '*', character 42. Glyphs run from 33 to 122, so none is a control character or a
  // space.
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "\x1b[" + std::to_string(30 + i % 8) + ";" + std::to_string(40 + i / 8 % 8) + "m" +
           char(33 + i % 90);
  return out;
}

// The bytes of a display file and of the output path go to the interpreter in bulk; that must
// come to the same as feeding them one at a time, wherever the bulk is cut.
TEST_F(AnsiInterpreter, BulkFeedingEqualsFeedingOneByteAtATime) {
  // Each string mixes forms that a fast path might treat differently: runs longer than a row,
  // oversized numbers, abandoned sequences, control bytes between text. Some end inside a
  // sequence, as with ESC[ or ESC[3, so the half-read parser state is compared as well.
  const std::string inputs[] = {
      "\x1b[1;33;44mA\x1b[31mB\x1b[0m\x1b[mC\x1b[7m\x1b[27mD\x1b[5;8mE",
      std::string(200, 'w') + "\r\n" + std::string(79, 'x') + "\x1b[1;1H\x1b[79Cyz\b\bq",
      "\x1b[12345678C\x1b[99999;40000H\x1b[0A\x1b[3B\x1b[D\x1b[10;10f\x1b[s\x1b[2;2H\x1b[u"
      "\x1b[1;33m\x1b[40000mR\x1b[65537mS",
      "\x1b[1;;2H\x1b[1;2;3;4;5;6m\x1b[?25h\x1b[=7l\x1b[;5H\x1bx\x1b[3\a\x1b[12;34;56Z",
      "\x1b[0J\x1b[1J\x1b[J\x1b[0K\x1b[1K\x1b[K\x1b[2J\x1b[3J\x1b[3K\x0c\x07ok\n\n",
      "\x1b[1;2;3;4;5m\x1b[;m\x1b[1;m\x1b[;1m\x1b[" + std::string(12, '1') + "m\x1b\x1b[1m",
      "\x1b[25;1H" + std::string(300, 'z') + "\n\x1b[44m\n\t\x01\x1b[?1;2?m\x1b[",
      // A drawn screen: a colour before every glyph, rows wrapping and scrolling at the bottom,
      // runs longer than any batch, the same commands met again in reverse and bold, with the
      // rarer forms of the colour command among them.
      colour_cells(400) + "\x1b[24;70H" + colour_cells(700) + "\x1b[7;1m" + colour_cells(90) +
          "\x1b[0m\r\n\x1b[1?;3=4m#\x1b[000031;44m#\x1b[31;;44m#\x1b[1;2;3;4;5;6m#\x1b[;m#"
          "\x1b[5;27;8;34m#\x1b[40000;33m#\x1b[1;44m\x1b[3",
  };
  // A pseudo-random mix of the same pieces, the same every run.
  const char* pieces[] = {"\x1b[", "1",  "33",   ";",    ";;", "m",     "H",        "J",
                          "K",     "A",  "C",    "s",    "u",  "?",     "x",        "\r",
                          "\n",    "\b", "\x0c", "\x1b", "Z",  "99999", "abcdefgh", "\xC4\xCD"};
  std::string mixed;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    // Unsigned arithmetic wraps at 32 bits, so the series is the same on each platform. The index
    // comes from the upper half because the low bits of such a generator repeat quickly: with 24
    // pieces, the plain seed would run through its remainders modulo 8 every 8 draws.
    seed = seed * 1103515245u + 12345u;
    mixed += pieces[(seed >> 16) % std::size(pieces)];
  }

  // Both ways of feeding must start from the same state, including an empty event list, as
  // Snapshot counts events. The screen is filled so that erasing and scrolling leave a visible
  // trace.
  auto fresh = [this](bool bar_window) {
    con::reset();
    pc::speaker::clear_events();
    output::init_ansi_interpreter();
    fill_screen();
    if (bar_window) con::set_window(1, 3, 80, 25);
  };
  // Feeds the half-open range from..to, so calls for 0..cut and cut..size cover each byte exactly
  // once.
  auto bulk = [](const std::string& bytes, std::size_t from, std::size_t to) {
    output::ansi_feed_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, to - from);
  };
  std::vector<std::string> all(std::begin(inputs), std::end(inputs));
  all.push_back(mixed);
  for (bool bar_window : {false, true}) {
    for (const std::string& input : all) {
      fresh(bar_window);
      for (char c : input) output::ansi_feed(static_cast<std::uint8_t>(c));
      // Feeding single bytes is the reference; the whole and the cut runs below are each measured
      // against it.
      const Snapshot one_at_a_time = Snapshot::take();

      fresh(bar_window);
      bulk(input, 0, input.size());
      EXPECT_TRUE(Snapshot::take() == one_at_a_time) << "whole: " << input.substr(0, 60);

      // Cut in two at every place (the long mix at every 7th), so a sequence is split too.
      const std::size_t step = input.size() > 1000 ? 7 : 1;
      // Starting at 1 and stopping before the size keeps both parts non-empty. The long drawn
      // screen is over 1000 bytes too and so steps by 7; its cells are 9 bytes each, and as 7 and
      // 9 share no factor, the cuts still reach each offset within a cell.
      for (std::size_t cut = 1; cut < input.size(); cut += step) {
        fresh(bar_window);
        bulk(input, 0, cut);
        bulk(input, cut, input.size());
        // ASSERT ends the test at the first bad cut, where EXPECT could report the same difference
        // for thousands of cuts.
        ASSERT_TRUE(Snapshot::take() == one_at_a_time)
            << "cut at " << cut << ": " << input.substr(0, 60);
      }
    }
  }
}

}  // namespace
