// The text screen: CRT-style output inside a window, the video BIOS calls and the drawer's
// change tracking.
#include "pc/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/speaker.h"

namespace {

using namespace pc;

// The characters of columns from..to of a row.
std::string text(int row, int from = 1, int to = console::columns) {
  std::string s;
  // Both ends are included and columns count from 1, so text(2, 1, 6) gives six characters.
  for (int c = from; c <= to; ++c) s += char(console::cell(c, row).ch);
  return s;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::use_simulated_clock(true);
    // Clears tones left by an earlier test, since the BEL test counts the speaker's events
    // exactly.
    speaker::reset();
    console::set_power_on(3, console::Adapter::vga);
    console::reset();
  }
  void TearDown() override {
    console::reset();
    speaker::reset();
    clock::use_simulated_clock(false);
  }
  // Fills the screen with dots in attribute 0x01 so that cells a window must not touch show.
  static void fill_dots() {
    for (int r = 1; r <= console::rows(); ++r)
      for (int c = 1; c <= console::columns; ++c) console::put_cell(c, r, {'.', 0x01});
  }
  // Takes coordinates relative to the window, counted from 1, not screen positions.
  static void expect_cursor(int x, int y) {
    EXPECT_EQ(console::where_x(), x);
    EXPECT_EQ(console::where_y(), y);
  }
};

TEST_F(Console, PowerOnScreen) {
  EXPECT_EQ(console::rows(), 25);
  EXPECT_EQ(console::video_mode(), 3);
  EXPECT_EQ(console::text_attr(), 0x07);
  EXPECT_EQ(console::window_bottom(), 25);
  EXPECT_EQ(text(25), std::string(80, ' '));
  EXPECT_EQ(console::cell(80, 25).attr, 0x07);
  expect_cursor(1, 1);
  EXPECT_TRUE(console::cursor_visible());
}

TEST_F(Console, GlyphsTakeTheAttributeAndWrapAtTheRightEdge) {
  console::set_text_attr(0x1E);
  // 80 glyphs fill row 1 and five go to row 2, which leaves the cursor at column 6. The cell under
  // it was not written and keeps attribute 0x07.
  console::write(std::string(85, 'a'));
  EXPECT_EQ(text(1), std::string(80, 'a'));
  EXPECT_EQ(text(2, 1, 6), "aaaaa ");
  EXPECT_EQ(console::cell(80, 1).attr, 0x1E);
  EXPECT_EQ(console::cell(6, 2).attr, 0x07);
  expect_cursor(6, 2);
}

// A run of glyphs written at once lands as the same glyphs written one by one would: in place,
// wrapped at the window's edge, scrolled at its bottom, from wherever the cursor stands. Cells of
// their own colours land as the glyphs written each in its colour, a row scrolled in blanked in
// the colour of the glyph that wrapped, and the text attribute stays.
TEST_F(Console, AGlyphRunWritesAsItsGlyphsOneByOne) {
  // The cursor is given in screen coordinates because some cases start outside the window. In the
  // narrow window, 11 columns wide, a start at column 15 fits 6 glyphs. The other 144 fill 13 rows
  // and one cell, so the window scrolls 14 times and none of its ten old rows is left.
  struct Case {
    const char* name;
    int left, top, right, bottom;  // window
    int column, row;               // absolute cursor before (bios_set_cursor)
    std::size_t length;
  } cases[] = {
      {"nothing", 1, 1, 80, 25, 5, 5, 0},
      {"inside a row", 1, 1, 80, 25, 5, 5, 20},
      {"up to the edge", 1, 1, 80, 25, 61, 5, 20},
      {"wrapping", 1, 1, 80, 25, 70, 5, 30},
      {"scrolling at the bottom", 1, 1, 80, 25, 70, 25, 200},
      {"many rows in a narrow window", 10, 3, 20, 12, 15, 12, 150},
      {"under the status bar", 1, 3, 80, 25, 1, 24, 1000},
      {"above the window", 1, 3, 80, 25, 75, 1, 12},
      {"right of the window", 1, 1, 40, 25, 60, 10, 5},
  };
  // Flattens characters, attributes, cursor and text attribute into one string, so a single
  // comparison covers them all. The cursor is read in screen coordinates, which also work outside
  // the window.
  auto screen = [] {
    std::string all;
    for (int r = 1; r <= console::rows(); ++r)
      for (int c = 1; c <= console::columns; ++c)
        all += {char(console::cell(c, r).ch), char(console::cell(c, r).attr)};
    int column = 0, row = 0;
    console::bios_get_cursor(column, row);
    return all + "@" + std::to_string(column) + "," + std::to_string(row) + "/" +
           std::to_string(console::text_attr());
  };
  std::string glyphs;
  std::vector<console::Cell> cells;
  for (std::size_t i = 0; i < 1000; ++i) {
    // Every seventh glyph is code 9, so the bulk calls must treat that code just as write_char()
    // does.
    glyphs += char(i % 7 == 0 ? 9 : 'A' + i % 26);
    // 37 is odd, so any 256 cells in a row have 256 different attributes and a cell shifted by
    // even one place shows.
    cells.push_back({std::uint8_t(glyphs.back()), std::uint8_t(i * 37 % 256)});
  }
  enum class Way { chars, glyph_run, coloured_chars, cells };
  for (const Case& c : cases) {
    std::string one_by_one, coloured_one_by_one;
    // The order matters: each glyph-by-glyph pass stores the reference that the bulk pass right
    // after it is compared with.
    for (Way way : {Way::chars, Way::glyph_run, Way::coloured_chars, Way::cells}) {
      console::reset();
      fill_dots();
      console::set_window(c.left, c.top, c.right, c.bottom);
      console::bios_set_cursor(c.column, c.row);
      console::set_text_attr(0x4E);
      // Comes after the setup, which touches rows itself, so the flags read later belong to the
      // write alone.
      console::clear_dirty();
      switch (way) {
        case Way::chars:
          for (std::size_t i = 0; i < c.length; ++i) console::write_char(glyphs[i]);
          break;
        case Way::glyph_run:
          console::write_glyphs(reinterpret_cast<const std::uint8_t*>(glyphs.data()), c.length);
          break;
        case Way::coloured_chars:
          for (std::size_t i = 0; i < c.length; ++i) {
            console::set_text_attr(cells[i].attr);
            console::write_char(cells[i].ch);
          }
          // Undoes the per-glyph colours. write_cells() must leave the text attribute alone, and
          // the snapshot includes it.
          console::set_text_attr(0x4E);
          break;
        case Way::cells:
          console::write_cells(cells.data(), c.length);
          break;
      }
      std::string got = screen();
      // Adds the change flags, so a bulk write that marks too few or too many rows fails even if
      // the picture is right.
      for (int r = 1; r <= console::rows(); ++r) got += console::row_dirty(r) ? "d" : "-";
      if (way == Way::chars) one_by_one = got;
      if (way == Way::glyph_run) {
        EXPECT_EQ(got, one_by_one) << c.name;
      }
      if (way == Way::coloured_chars) coloured_one_by_one = got;
      if (way == Way::cells) {
        EXPECT_EQ(got, coloured_one_by_one) << c.name;
      }
    }
  }
}

TEST_F(Console, ControlCharacters) {
  struct Case {
    const char* name;
    int start_x, start_y;
    std::string input;
    int x, y;
    std::string row2;  // first 6 columns of row 2 afterwards
  };
  // In the overwrite case "abc" leaves the cursor at column 4, BS steps back to 3 without erasing,
  // and X replaces the c. In the CR LF case "ab" lands in columns 3 and 4, and "cd" starts at
  // column 1 of row 3.
  const Case cases[] = {
      {"CR to column 1", 5, 2, "\r", 1, 2, "      "},
      {"LF keeps the column", 5, 2, "\n", 5, 3, "      "},
      {"BS one left", 5, 2, "\b", 4, 2, "      "},
      {"BS not past column 1", 1, 2, "\b\b", 1, 2, "      "},
      {"BS then overwrite", 1, 2, "abc\bX", 4, 2, "abX   "},
      {"CR LF", 3, 2, "ab\r\ncd", 3, 3, "  ab  "},
      {"BEL leaves the screen alone", 2, 2, "\a", 2, 2, "      "},
  };
  for (const Case& c : cases) {
    // The cases share one screen, so what the previous one wrote has to go before row 2 is
    // compared.
    console::clear_window();
    console::goto_xy(c.start_x, c.start_y);
    console::write(c.input);
    EXPECT_EQ(console::where_x(), c.x) << c.name;
    EXPECT_EQ(console::where_y(), c.y) << c.name;
    EXPECT_EQ(text(2, 1, 6), c.row2) << c.name;
  }
}

TEST_F(Console, BelSoundsAShortToneThenSilence) {
  console::write_char(7);
  const auto& e = speaker::events();
  // One event starts the tone and one with a frequency of zero ends it. Both are recorded by the
  // time write_char() returns.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_GT(e[0].hz, 0u);
  EXPECT_EQ(e[1].hz, 0u);
  EXPECT_GT(e[1].at_ms, e[0].at_ms);
  EXPECT_FALSE(speaker::sounding());
}

TEST_F(Console, WindowScrollsInsideItselfOnly) {
  fill_dots();
  console::set_window(10, 5, 20, 7);  // 11 columns, 3 rows
  console::set_text_attr(0x2F);
  expect_cursor(1, 1);
  // Four lines in three rows: the last LF is on the bottom row and scrolls line1 out. Writing does
  // not clear the rest of a row, so the dots after the text travel up with it.
  console::write("line1\r\nline2\r\nline3\r\nline4");
  EXPECT_EQ(text(5, 10, 20), "line2......");  // the old cells moved up with their text
  EXPECT_EQ(text(6, 10, 20), "line3......");
  EXPECT_EQ(text(7, 10, 20), "line4      ");
  EXPECT_EQ(console::cell(15, 7).attr, 0x2F) << "the line scrolled in takes the attribute";
  EXPECT_EQ(text(4, 9, 21), std::string(13, '.'));
  EXPECT_EQ(text(8, 9, 21), std::string(13, '.'));
  EXPECT_EQ(text(6, 9, 9), ".");
  EXPECT_EQ(text(6, 21, 21), ".");
  expect_cursor(6, 3);

  // Writing into the window's last cell scrolls at once and leaves the cursor at column 1.
  console::goto_xy(11, 3);
  console::write_char('Z');
  EXPECT_EQ(text(6, 20, 20), "Z");
  EXPECT_EQ(text(7, 10, 20), std::string(11, ' '));
  expect_cursor(1, 3);
}

TEST_F(Console, ClearingAndLineEditingStayInTheWindow) {
  fill_dots();
  console::set_window(5, 3, 14, 6);
  console::set_text_attr(0x4E);
  console::write("0123456789");  // fills window row 1 and wraps to row 2
  console::write("abcdefghij");
  console::goto_xy(4, 1);
  console::clear_to_eol();
  // Window column 4 is screen column 8. Clearing runs from there to the window's edge at column 14
  // and leaves "012" and the dot at column 15.
  EXPECT_EQ(text(3, 4, 15), ".012       .");
  EXPECT_EQ(console::cell(14, 3).attr, 0x4E);
  expect_cursor(4, 1);

  console::goto_xy(1, 2);
  console::insert_line();  // row 2 and below move down; the window's last row is lost
  EXPECT_EQ(text(4, 5, 14), std::string(10, ' '));
  EXPECT_EQ(text(5, 5, 14), "abcdefghij");
  // Row 3 of the window moves back up and a blank row comes in at the bottom. The row that
  // insert_line() pushed out does not return.
  console::delete_line();
  EXPECT_EQ(text(4, 5, 14), "abcdefghij");
  EXPECT_EQ(text(6, 5, 14), std::string(10, ' '));
  EXPECT_EQ(text(7, 5, 14), "..........") << "below the window";

  console::clear_window();
  for (int r = 3; r <= 6; ++r) EXPECT_EQ(text(r, 4, 15), "." + std::string(10, ' ') + ".");
  EXPECT_EQ(console::cell(5, 6).attr, 0x4E);
  expect_cursor(1, 1);
}

TEST_F(Console, PositionsOutsideTheWindowOrScreenAreIgnored) {
  console::set_window(1, 3, 80, 25);
  // The one valid move, and the position each rejected call must leave alone.
  console::goto_xy(5, 5);
  // The window has 23 rows, from 3 to 25, so its row 24 does not exist.
  console::goto_xy(1, 24);  // row 26 of the screen
  console::goto_xy(81, 1);
  console::goto_xy(0, 1);
  expect_cursor(5, 5);
  console::set_window(1, 1, 80, 26);  // does not fit a 25-row screen
  // The right edge lies left of the left edge, so this window is refused whole and the earlier one
  // stays.
  console::set_window(10, 5, 9, 6);
  EXPECT_EQ(console::window_top(), 3);
  EXPECT_EQ(console::window_left(), 1);
  console::bios_set_cursor(81, 1);
  int c, r;
  console::bios_get_cursor(c, r);
  EXPECT_EQ(c, 5);
  // Window row 5 with the top at 3 is screen row 5 + 3 - 1 = 7.
  EXPECT_EQ(r, 7);
}

TEST_F(Console, TextCanBeWrittenAboveTheWindowAfterAnAbsoluteMove) {
  // The status bar's way: the window starts at row 3, the bar is written on rows 1 and 2.
  console::set_window(1, 3, 80, 25);
  console::goto_xy(7, 8);
  console::bios_set_cursor(1, 1);
  console::set_text_attr(0x70);
  console::write(" User [Sam]");
  // The cursor is above the window, yet clearing still works on its own row and runs to column 80.
  console::clear_to_eol();
  EXPECT_EQ(text(1, 1, 12), " User [Sam] ");
  EXPECT_EQ(console::cell(80, 1).attr, 0x70);
  EXPECT_EQ(text(3), std::string(80, ' ')) << "the window is untouched";
  // Window coordinates may go below 1: screen row 1 with the window's top at 3 gives 1 - 3 + 1 =
  // -1.
  EXPECT_EQ(console::where_y(), -1);
  console::bios_set_cursor(78, 2);
  console::write("abcd");  // wraps into the window's left column, next row
  EXPECT_EQ(text(2, 78, 80), "abc");
  EXPECT_EQ(text(3, 1, 1), "d");
}

TEST_F(Console, ModesAndLineCounts) {
  struct Case {
    console::Adapter adapter;
    std::uint8_t mode;
    bool font8x8;
    int rows;
    bool font_kept;
  };
  // The 8-line font gives 400 / 8 = 50 rows on VGA and 350 / 8 = 43 on EGA. On CGA and in mode 7
  // the request is dropped, and font_8x8() reports false.
  const Case cases[] = {
      {console::Adapter::vga, 3, true, 50, true},   {console::Adapter::ega, 3, true, 43, true},
      {console::Adapter::cga, 3, true, 25, false},  {console::Adapter::vga, 7, true, 25, false},
      {console::Adapter::vga, 3, false, 25, false}, {console::Adapter::mda, 7, false, 25, false},
  };
  for (const Case& c : cases) {
    console::set_adapter(c.adapter);
    console::set_text_attr(0x1F);
    // Leaves a coloured x in the first cell so that the checks after set_mode() prove the screen
    // was cleared, and cleared in 0x07 and not in the text attribute.
    console::write("x");
    console::set_mode(c.mode, c.font8x8);
    EXPECT_EQ(console::rows(), c.rows) << int(c.adapter) << " " << int(c.mode);
    EXPECT_EQ(console::video_mode(), c.mode);
    EXPECT_EQ(console::font_8x8(), c.font_kept);
    EXPECT_EQ(console::window_bottom(), c.rows);
    EXPECT_EQ(console::text_attr(), 0x1F) << "the program's attribute survives a mode set";
    EXPECT_EQ(console::cell(1, 1).ch, ' ');
    EXPECT_EQ(console::cell(1, 1).attr, 0x07);
    expect_cursor(1, 1);
  }
}

TEST_F(Console, FiftyLinesAndBack) {
  console::set_mode(3, true);
  ASSERT_EQ(console::rows(), 50);
  console::set_window(1, 3, 80, 50);
  EXPECT_EQ(console::window_bottom(), 50);
  // The window spans rows 3 to 50, so its row 48 is the last row of the screen.
  console::goto_xy(1, 48);
  console::write("bottom");
  EXPECT_EQ(text(50, 1, 6), "bottom");
  console::write("\n");  // at the bottom: scrolls
  EXPECT_EQ(text(49, 1, 6), "bottom");
  EXPECT_EQ(text(50, 1, 6), "      ");
  // Fewer rows would leave the old window hanging off the screen, so a mode set also puts the
  // window back to the whole screen.
  console::set_mode(3, false);
  EXPECT_EQ(console::rows(), 25);
  EXPECT_EQ(console::window_top(), 1);
  EXPECT_EQ(console::window_bottom(), 25);
  console::set_window(1, 3, 80, 50);
  EXPECT_EQ(console::window_bottom(), 25) << "50 rows do not fit any more";
}

TEST_F(Console, EgaInformationAnswersOnEgaAndVgaOnly) {
  struct Case {
    console::Adapter adapter;
    bool answers;
  };
  for (const Case& c : {Case{console::Adapter::mda, false}, Case{console::Adapter::cga, false},
                        Case{console::Adapter::ega, true}, Case{console::Adapter::vga, true}}) {
    console::set_adapter(c.adapter);
    // A marker value: cx must change exactly when the call answers and stay untouched when it does
    // not.
    std::uint16_t cx = 0xFFFF;
    EXPECT_EQ(console::ega_information(cx), c.answers);
    EXPECT_EQ(cx != 0xFFFF, c.answers);
  }
}

TEST_F(Console, CursorShape) {
  // Bit 5 of the start line hides the cursor, as in the video BIOS. Setting a start line without
  // it shows the cursor again.
  console::set_cursor_shape(0x20, 7);
  EXPECT_FALSE(console::cursor_visible());
  console::set_cursor_shape(0, 7);
  EXPECT_TRUE(console::cursor_visible());
  std::uint8_t s, e;
  console::get_cursor_shape(s, e);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 7);
  console::set_mode(7);
  console::get_cursor_shape(s, e);
  EXPECT_EQ(s, 11) << "a mode set gives the mode's own underline";
  EXPECT_EQ(e, 12);
}

TEST_F(Console, DrawerSeesWhichRowsChanged) {
  console::clear_dirty();
  // A cursor move raises the generation but marks no row, so a drawer that looked only at the row
  // flags would miss it.
  const std::uint64_t g0 = console::generation();
  console::goto_xy(3, 5);
  EXPECT_GT(console::generation(), g0) << "a cursor move is news for the drawer";
  for (int r = 1; r <= 25; ++r) EXPECT_FALSE(console::row_dirty(r));
  console::write("hi");
  // A direct cell write must mark its row just as text output does, here row 20 next to row 5.
  console::put_cell(1, 20, {'x', 0x07});
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(console::row_dirty(r), r == 5 || r == 20) << r;
  console::clear_dirty();
  console::set_window(1, 10, 80, 12);
  console::goto_xy(1, 3);
  // The cursor is on the last row of a three-row window, so LF scrolls. All three rows count as
  // changed and none outside them does.
  console::write("\n");  // scrolls rows 10..12
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(console::row_dirty(r), r >= 10 && r <= 12) << r;
  // Video memory is one array, row after row from index 0, so column 1 of row 20 is at 19 * 80 =
  // 1520.
  EXPECT_EQ(console::video_memory()[(20 - 1) * console::columns].ch, 'x');
}

TEST_F(Console, StandardOutputWithoutATerminalIsUtf8) {
  ::testing::internal::CaptureStdout();
  // The capture sends standard output to a file, so there is no terminal here. Each C4 byte comes
  // out as the three UTF-8 bytes of the box line, and CR LF passes unchanged.
  console::stdout_write("Carrier lost \xC4\xC4\r\n");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Carrier lost \u2500\u2500\r\n");
  EXPECT_EQ(text(1, 1, 7), "       ") << "headless: not drawn on the console";
}

}  // namespace
