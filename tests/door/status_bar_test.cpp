// The sysop's status bar, read back cell by cell from the local screen.
#include "door/status_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "door/kit_init.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/terminal.h"

namespace con = pc::console;

namespace {

// Text of one screen row (80 cells, trailing blanks kept).
std::string row_text(int row) {
  // Cells count from 1 and string indexes from 0, so column c of the row is text[c - 1]. Every
  // cell adds exactly one char, and codes above 0x7F are narrowed to fit.
  std::string text;
  for (int column = 1; column <= con::columns; ++column)
    text += static_cast<char>(con::cell(column, row).ch);
  return text;
}

// Expected rows are written without their trailing blanks and filled up here to the width of
// row_text. resize also cuts, so the text given must not exceed 80 characters.
std::string padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

// Takes the column first, as con::cell does. The low four bits are the foreground, the next three
// the background and bit 7 is blinking.
std::uint8_t attr(int column, int row) {
  return con::cell(column, row).attr;
}

class StatusBarTest : public ::testing::Test {
 protected:
  // The simulated 10:00 and start_hour 10 belong together: the minutes left count down from that
  // start, so a test moves only the clock to use up time.
  void SetUp() override {
    pc::machine::reset();
    pc::terminal::configure("none");
    con::reset();
    kit::init_door_kit();
    pc::clock::use_simulated_clock(true);
    pc::clock::set_simulated(2026, 12, 23, 10, 0, 0);
    kit::door.start_hour = 10;
    kit::door_file.set_user_name("Sam Spade");
    kit::door_file.set_location("San Francisco");
    kit::door_file.set_comment("Pays in cash");
  }
  // The simulated clock is switched on through a free function and not held by the fixture, so it
  // has to be switched off here or it would stay on for the tests that follow.
  void TearDown() override { pc::clock::use_simulated_clock(false); }

  // Bar colours as cell attributes: black on white, red values.
  static constexpr std::uint8_t label = 0x70;
  static constexpr std::uint8_t value = 0x74;
};

TEST_F(StatusBarTest, PageOneCutsAndPadsTheNames) {
  // The name field is 30 cells wide: 35 letters are cut to 30, and the five of "Kelly" are
  // followed by 25 blanks, so what comes after the name keeps its column.
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {std::string(35, 'N'), std::string(30, 'N')},
      {"Kelly", "Kelly" + std::string(25, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::door_file.set_user_name(c.name);
    kit::show_bar_page(1);
    EXPECT_EQ(row_text(1), padded(" User [" + c.shown + "][San Francisco" + std::string(17, ' ') +
                                  "]  Vip [ ]"));
    EXPECT_EQ(row_text(2),
              padded(" Comment [Pays in cash" + std::string(33, ' ') + "]  Help F5-F8   Chat [ ]"));
    EXPECT_EQ(kit::door.bar_page, 1);
  }
  // Labels in the text colour, values between the marks in the highlight colour, the rest
  // of the row cleared in the bar colours.
  EXPECT_EQ(attr(2, 1), label);   // "User"
  // " User [" takes columns 1 to 7, so the 30 cells of the name are columns 8 to 37 and the
  // closing bracket is at 38.
  EXPECT_EQ(attr(7, 1), label);   // "["
  EXPECT_EQ(attr(8, 1), value);   // the name
  EXPECT_EQ(attr(37, 1), value);  // its 30th cell
  EXPECT_EQ(attr(38, 1), label);  // "]"
  EXPECT_EQ(attr(80, 1), label);
  EXPECT_EQ(attr(80, 2), label);
}

TEST_F(StatusBarTest, PageTwoNumbers) {
  kit::door_file.set_security_level(100);
  kit::door_file.set_uploads(12);
  // Megabytes are shown whole and rounded down: 1500000 gives 1 and 999999 gives 0. Rounding to
  // the nearest would give 2 or 1 for a divisor of a million.
  kit::door_file.set_upload_bytes(1500000);
  kit::door_file.set_download_bytes(999999);
  kit::door_file.set_messages_posted(7);
  // 123456 - 65536 = 57920. Like the 65535 below, it is above 32767, so a signed 16-bit reading
  // would show up as a negative number.
  kit::door_file.set_calls(123456 % 65536);
  kit::door_file.set_downloads(3);
  kit::door_file.set_messages_received(65535);
  kit::door.minutes_at_start = 5;
  pc::clock::set_simulated(2026, 12, 23, 10, 12, 0);  // 7 minutes past the limit
  kit::show_bar_page(2);
  EXPECT_EQ(row_text(1), padded(" LvL [100] UL(#/Mb) [   12/    1] Posted  [    7] Calls [57920]"));
  EXPECT_EQ(row_text(2), padded(" Min [ -7] DL(#/Mb) [    3/    0] Recived [65535] Kill User [ ]"));
  EXPECT_EQ(attr(22, 1), value);  // uploads
  EXPECT_EQ(attr(27, 1), label);  // "/"
  EXPECT_EQ(attr(28, 1), value);  // megabytes
}

TEST_F(StatusBarTest, OtherPagesAsTheSysopReadsThem) {
  kit::door_file.set_upload_bytes_week(1);
  kit::door_file.set_upload_bytes_month(-2);
  // The largest signed 32-bit value has ten digits and still leaves one blank in the field of
  // eleven.
  kit::door_file.set_download_bytes_month(2147483647);
  kit::door_file.set_file_credit(-5);
  kit::door_file.set_baud_rate(38400);
  // 115200 does not fit in 16 bits and needs a field of six, one wider than that of the baud rate
  // above it.
  kit::door_file.set_lock_rate(115200);
  kit::door_file.set_last_date("12/22/26");
  kit::door_file.set_last_time("09:15");
  kit::show_bar_page(3);
  EXPECT_EQ(
      row_text(1),
      padded(" UL Week [          1]      UL Month [         -2]      Byte Cred [          0]"));
  EXPECT_EQ(
      row_text(2),
      padded(" DL Week [          0]      UL Month [ 2147483647]      File Cred [         -5]"));
  kit::show_bar_page(4);
  EXPECT_EQ(row_text(1),
            padded(" Baud rate  [38400] Top UL CPS [   0] Lastdate [12/22/26] First date []"));
  EXPECT_EQ(row_text(2),
            padded(" Lock rate [115200] Top DL CPS [   0] Lasttime [09:15] Birthdate  []"));
  kit::show_bar_page(6);
  EXPECT_EQ(
      row_text(1),
      padded(" Shift: [\x18] Inc Time 1 Min    [\x1A] Inc Time 5 Min    To Inc Acx 5 [Page Up]"));
  // Column 10 holds the arrow: the bracket before it is the ninth character of the row.
  EXPECT_EQ(attr(10, 1), value);
  kit::status_bar_state.about_text = "KeL_GLYPH oRDeRDeSK";
  kit::show_bar_page(9);
  EXPECT_EQ(row_text(1), padded("KeL_GLYPH oRDeRDeSK"));
  // Compared as a cell code, because row_text would turn 0xC4 into a negative char where char is
  // signed.
  EXPECT_EQ(con::cell(1, 2).ch, 0xC4);
  EXPECT_EQ(con::cell(2, 2).ch, 0xC4);
  EXPECT_EQ(con::cell(3, 2).ch, '[');
  EXPECT_EQ(attr(3, 2), value);
  EXPECT_NE(row_text(2).find("DROVAN"), std::string::npos);
  EXPECT_NE(row_text(2).find("2.66"), std::string::npos);
  EXPECT_EQ(kit::door.bar_page, 9);
  // Page numbers without a page change nothing.
  kit::show_bar_page(0);
  // 0 and 11 lie just outside the pages; 10 is accepted and takes the bar away.
  kit::show_bar_page(11);
  EXPECT_EQ(kit::door.bar_page, 9);
}

// Each case draws over the one before, so the marks must also go away: VIP is on in the first case
// and off in the second, chat and kill are on in the second and off in the third.
TEST_F(StatusBarTest, Marks) {
  struct Case {
    bool vip, chat, kill;
  } cases[] = {{true, false, false}, {false, true, true}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.vip) + std::to_string(c.chat) + std::to_string(c.kill));
    kit::door_file.set_vip_user(c.vip);
    kit::door_file.set_chat_requested(c.chat);
    kit::door_file.set_kill_user(c.kill);
    kit::show_bar_page(1);
    EXPECT_EQ(con::cell(78, 1).ch, c.vip ? 4 : ' ');
    // 0xFA is blinking (0x80), background 7 (0x70) and foreground 10. An unset mark is a blank in
    // the label colours, so nothing is left blinking.
    EXPECT_EQ(attr(78, 1), c.vip ? 0xFA : label);  // blinking light green on white
    EXPECT_EQ(con::cell(78, 2).ch, c.chat ? 4 : ' ');
    EXPECT_EQ(attr(78, 2), c.chat ? 0xFC : label);  // blinking light red
    EXPECT_EQ(con::cell(77, 1).ch, '[');
    EXPECT_EQ(con::cell(79, 2).ch, ']');
    kit::show_bar_page(2);
    EXPECT_EQ(con::cell(62, 2).ch, c.kill ? 4 : ' ');
    EXPECT_EQ(attr(62, 2), c.kill ? 0xFC : label);
    EXPECT_EQ(con::cell(61, 2).ch, '[');
  }
}

TEST_F(StatusBarTest, MonochromeMarksAreBlinkingWhiteOnBlackAndValuesLookLikeLabels) {
  kit::door.monochrome = true;
  // With highlight colour 0 a value gets black on white, 0x70, which is the label attribute.
  kit::door.bar_highlight_colour = 0;  // as start-up sets them on a mode 7 screen
  kit::door_file.set_vip_user(true);
  kit::door_file.set_kill_user(true);
  kit::show_bar_page(1);
  EXPECT_EQ(attr(8, 1), label);
  EXPECT_EQ(attr(78, 1), 0x8F);
  kit::show_bar_page(2);
  EXPECT_EQ(attr(62, 2), 0x8F);

  // On a background other than 7 the result is on black: foreground bit 3 picks 0x0F over 0x07,
  // and blinking is kept. So 0x06 gives 0x07, 0x08 gives 0x0F and 0x86 gives 0x87. Background 15
  // does not count as grey: 0x8C on it gives 0x8F.
  struct Case {
    std::uint8_t fg, bg, attr;
  } cases[] = {
      {0x00, 1, 0x07}, {0x06, 0, 0x07}, {0x07, 0, 0x07}, {0x08, 2, 0x0F},  {0x0E, 0, 0x0F},
      {0x0F, 0, 0x0F}, {0x80, 3, 0x87}, {0x86, 0, 0x87}, {0x8C, 15, 0x8F}, {0x8F, 0, 0x8F},
      {0x8A, 7, 0xF0}, {0x0A, 7, 0x70},  // on a grey background only blinking stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fg) + " on " + std::to_string(c.bg));
    kit::put_at(c.fg, c.bg, 40, 1, "x");
    EXPECT_EQ(attr(40, 1), c.attr);
  }
}

TEST_F(StatusBarTest, UnbalancedMarksCarryTheHighlightToTheNextLine) {
  // A "^" is not printed; it switches the highlight on or off, and that state lives in
  // status_bar_state, not in the line. Here "b", "c" and "d" are highlighted, and the second mark
  // ends it before "e".
  kit::show_bar("a^b", "cd^e");
  EXPECT_EQ(attr(1, 1), label);
  EXPECT_EQ(attr(2, 1), value);
  // Line 2 starts in the highlight; its mark turns it off.
  EXPECT_EQ(attr(1, 2), value);
  EXPECT_EQ(attr(2, 2), value);
  EXPECT_EQ(attr(3, 2), label);
  EXPECT_EQ(row_text(2), padded("cde"));
  EXPECT_FALSE(kit::status_bar_state.highlight_on);
  // A direct bar from the application does not change the page.
  EXPECT_EQ(kit::door.bar_page, 0);
}

TEST_F(StatusBarTest, WindowAndCursorAroundTheBar) {
  con::goto_xy(5, 10);
  con::set_text_attr(0x1E);
  kit::show_bar_page(1);
  EXPECT_TRUE(kit::door.bar_shown);
  // The bar takes rows 1 and 2 out of the window, and cursor rows count from the window's top:
  // window row 8 with the top at 3 is screen row 10.
  EXPECT_EQ(con::window_top(), 3);
  EXPECT_EQ(con::window_bottom(), 25);
  EXPECT_EQ(con::where_x(), 5);
  EXPECT_EQ(con::where_y(), 8);  // the same screen row 10
  EXPECT_EQ(con::text_attr(), 0x1E);
  EXPECT_TRUE(con::cursor_visible());

  kit::show_bar_page(2);  // a second page does not narrow the window again
  EXPECT_EQ(con::window_top(), 3);
  EXPECT_EQ(con::where_y(), 8);

  // Output in the window never reaches the bar.
  for (int i = 0; i < 40; ++i) con::write("scrolling line\r\n");
  // Forty lines are more than the 23 rows of the window, so it has scrolled by now.
  EXPECT_EQ(row_text(1).substr(0, 6), " LvL [");

  // The scrolling moved the cursor, so it goes back to window row 8 to show that removal turns
  // this into screen row 10 again.
  con::goto_xy(5, 8);
  kit::show_bar_page(10);
  EXPECT_FALSE(kit::door.bar_shown);
  EXPECT_EQ(con::window_top(), 1);
  EXPECT_EQ(con::where_y(), 10);
  EXPECT_EQ(row_text(1), std::string(80, ' '));
  EXPECT_EQ(row_text(2), std::string(80, ' '));
  // The freed rows are cleared in the caller's text attribute, not in the bar colours.
  EXPECT_EQ(attr(1, 1), 0x1E);

  // Removing a bar that is not there does nothing.
  con::write("x");
  // A second removal that shifted the cursor again would take it off row 10.
  kit::remove_bar();
  EXPECT_EQ(con::window_top(), 1);
  EXPECT_EQ(con::where_y(), 10);
}

TEST_F(StatusBarTest, PutAtOnlyTouchesTheBarRows) {
  // The text starts in the last column: "x" fits, and "y" must not run on into row 3, which the
  // check of cell (1, 3) below would show.
  kit::put_at(0x0F, 1, 80, 2, "xy");
  EXPECT_EQ(con::cell(80, 2).ch, 'x');
  kit::put_at(0x0F, 1, 1, 3, "z");
  kit::put_at(0x0F, 1, 0, 1, "z");
  kit::put_at(0x0F, 1, 81, 1, "z");
  EXPECT_EQ(con::cell(1, 3).ch, ' ');
  EXPECT_EQ(con::cell(1, 1).ch, ' ');
}

TEST_F(StatusBarTest, LineModeChangesKeepTheBarClear) {
  kit::show_bar_page(5);
  con::set_mode(3, true);  // the sysop switches to 43/50 lines (clears the screen)
  // Has to follow the mode change, which wiped the bar and changed the number of rows. It draws
  // the page again and sets the window from row 3 to the new last row.
  kit::set_bar_window_after_mode_change();
  EXPECT_EQ(con::window_top(), 3);
  EXPECT_EQ(con::window_bottom(), con::rows());
  EXPECT_GT(con::rows(), 25);
  EXPECT_EQ(row_text(1).substr(0, 7), " Alt: [");

  kit::remove_bar();
  con::set_mode(3, false);
  // With the bar gone the same call gives the window the whole screen.
  kit::set_bar_window_after_mode_change();
  EXPECT_EQ(con::window_top(), 1);
  EXPECT_EQ(con::window_bottom(), 25);
}

}  // namespace
