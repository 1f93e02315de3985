// The small helpers: numbers and fields as text, the clock as text, the local cursor and the
// sharing modes of the door's files.
#include "output/text_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "output/local_cursor.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "support/share_mode.h"

namespace {

// The width is a minimum: shorter numbers are filled with blanks on the left, and longer ones are
// never cut, as 12345 in a width of 3 shows.
TEST(TextFormat, NumbersAsText) {
  struct Row {
    std::int32_t value;
    std::uint8_t width;
    const char* text;
  };
  // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int
  // before the minus sign is applied.
  const Row rows[] = {
      {0, 0, "0"},     {42, 0, "42"},       {42, 5, "   42"},
      {-7, 3, " -7"},  {12345, 3, "12345"}, {-2147483647 - 1, 0, "-2147483648"},
      {999, 3, "999"},
  };
  for (const Row& r : rows) EXPECT_EQ(output::number_to_text(r.value, r.width), r.text) << r.value;

  struct RealRow {
    double value;
    std::uint8_t width, decimals;
    const char* text;
  };
  // The width counts the sign and the point, so -1.25 with 3 decimals takes six characters and
  // gets one blank in a width of 7. Rounding may carry, as 19.999 to "20.00", and the exact half
  // 1234.5 goes to the even 1234.
  const RealRow reals[] = {
      {3.14159, 0, 2, "3.14"}, {2.5, 6, 1, "   2.5"}, {-1.25, 7, 3, " -1.250"},
      {1234.5, 2, 0, "1234"},  {0.0, 4, 1, " 0.0"},   {19.999, 0, 2, "20.00"},
  };
  for (const RealRow& r : reals)
    EXPECT_EQ(output::real_to_text(r.value, r.width, r.decimals), r.text) << r.value;
}

// The whole text must be a number or the result is 0, which cannot be told from a real "0".
// Leading blanks are allowed, trailing ones are not. Decimal values must fit 16 signed bits, while
// hex after a $ may fill all 16 bits, so $FFFF comes out as -1 and $10000 as 0.
TEST(TextFormat, TextToNumber) {
  struct Row {
    const char* text;
    std::int16_t value;
  };
  const Row rows[] = {
      {"", 0},       {"12", 12},       {"  12", 12},       {"12 ", 0},   {"-5", -5},
      {"+5", 5},     {"$1F", 31},      {"$1f", 31},        {"$", 0},     {"-", 0},
      {"1x", 0},     {"32767", 32767}, {"-32768", -32768}, {"32768", 0}, {"99999", 0},
      {"$FFFF", -1}, {"$10000", 0},    {" $7FFF", 32767},  {"1 2", 0},   {"0", 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(output::text_to_number(PString(r.text)), r.value) << '"' << r.text << '"';
}

TEST(TextFormat, Fields) {
  EXPECT_EQ(output::two_digits(7), "07");
  EXPECT_EQ(output::two_digits(0), "00");
  EXPECT_EQ(output::two_digits(12), "12");
  // Two digits are the least, not the most: a larger number is kept whole.
  EXPECT_EQ(output::two_digits(200), "200");

  struct Row {
    const char* text;
    std::uint8_t width;
    char fill;
    const char* padded;
    const char* centred;
  };
  // When the spare room is odd, the extra fill goes to the right: "Sam" in 6 leaves 3, one before
  // and two after. A text that is too long loses its end when padded, but when centred it keeps
  // its middle: "abcdefg" in 4 drops one character in front and two behind.
  const Row rows[] = {
      {"Sam", 6, '.', "Sam...", ".Sam.."},
      {"Sam", 8, '-', "Sam-----", "--Sam---"},
      {"abcdef", 4, '-', "abcd", "bcde"},
      {"abcdefg", 4, '-', "abcd", "bcde"},
      {"abcd", 4, '-', "abcd", "abcd"},
      {"", 3, '*', "***", "***"},
      {"xy", 0, '*', "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(output::pad_text(PString(r.text), r.width, r.fill), r.padded)
        << r.text << " in " << +r.width;
    EXPECT_EQ(output::centre_text(PString(r.text), r.width, r.fill), r.centred)
        << r.text << " in " << +r.width;
  }
  // A field of 255 is the most a text holds.
  EXPECT_EQ(output::pad_text(PString("a"), 255, ' ').size(), 255u);

  EXPECT_EQ(output::cut_text(PString("Hello"), 3), "Hel");
  EXPECT_EQ(output::cut_text(PString("Hi"), 3), "Hi");
  EXPECT_EQ(output::cut_text(PString("Hi"), 0), "");
  // Only the letters a to z change; the byte 0x82 passes as it is.
  EXPECT_EQ(output::upper_text(PString("Sam spade, 2nd \x82t\x82")), "SAM SPADE, 2ND \x82T\x82");
}

// The simulated clock is a global switch, so it is turned off again for the tests that follow.
class ClockText : public ::testing::Test {
 protected:
  void SetUp() override { pc::clock::use_simulated_clock(true); }
  void TearDown() override { pc::clock::use_simulated_clock(false); }
};

// 'U' in either case asks for the twelve-hour form, and the other letters tried give the 24-hour
// one. Hour 0 stays 0 and is not turned into 12. Only hours above 12 are reduced, and they are
// then filled to two columns: 13 becomes " 1", while 9 in the morning has no blank.
TEST_F(ClockText, TimeInBothForms) {
  struct Row {
    std::uint8_t h, m, s;
    const char* twenty_four;
    const char* twelve;
  };
  const Row rows[] = {
      {0, 5, 9, "0:05:09", "0:05:09 a.m."},      {9, 30, 0, "9:30:00", "9:30:00 a.m."},
      {11, 59, 59, "11:59:59", "11:59:59 a.m."}, {12, 30, 0, "12:30:00", "12:30:00 p.m."},
      {13, 0, 1, "13:00:01", " 1:00:01 p.m."},   {21, 7, 3, "21:07:03", " 9:07:03 p.m."},
      {23, 45, 10, "23:45:10", "11:45:10 p.m."},
  };
  for (const Row& r : rows) {
    pc::clock::set_simulated(1998, 1, 5, r.h, r.m, r.s);
    EXPECT_EQ(output::time_text('H'), r.twenty_four);
    EXPECT_EQ(output::time_text('x'), r.twenty_four);
    EXPECT_EQ(output::time_text('U'), r.twelve);
    EXPECT_EQ(output::time_text('u'), r.twelve);
  }
}

// L, M and U choose a form in either case, and the other letters tried fall back to
// year-month-day. Two-digit years keep their zero, so 2009 gives "09". The weekday is not set by a
// row; it has to follow from the date.
TEST_F(ClockText, DateInEveryForm) {
  struct Row {
    std::uint16_t y;
    std::uint8_t m, d;
    char form;
    const char* text;
  };
  const Row rows[] = {
      {1998, 1, 5, 'L', "Monday January 5, 1998"},
      {1998, 1, 5, 'l', "Monday January 5, 1998"},
      {1998, 1, 5, 'M', "Mon 1998-01-05"},
      {1998, 1, 5, 'U', "01/05/98"},
      {1998, 1, 5, 'x', "98-01-05"},
      {2000, 12, 31, 'L', "Sunday December 31, 2000"},
      {2000, 12, 31, 'u', "12/31/00"},
      {2026, 12, 23, 'm', "Wed 2026-12-23"},
      {2009, 7, 4, 'D', "09-07-04"},
  };
  for (const Row& r : rows) {
    pc::clock::set_simulated(r.y, r.m, r.d, 10, 0, 0);
    EXPECT_EQ(output::date_text(r.form), r.text) << r.form;
  }
}

TEST(LocalCursor, ShapesThroughTheVideoBios) {
  pc::console::reset();
  output::init_local_cursor();
  struct Row {
    char shape;
    std::uint8_t start, end;
    bool visible;
    char remembered;
  };
  // The rows build on each other, so their order matters. 'N' hides the cursor by setting bit 5 of
  // the start line (0x20) but leaves the remembered shape alone, and the unknown 'x' after 'H'
  // leaves both the lines and the remembered letter of 'H'.
  const Row rows[] = {
      {'B', 0, 7, true, 'B'}, {'N', 0x20, 0, false, 'B'}, {'H', 4, 7, true, 'H'},
      {'x', 4, 7, true, 'H'}, {'U', 6, 7, true, 'U'},     {'N', 0x20, 0, false, 'U'},
  };
  for (const Row& r : rows) {
    output::set_cursor_shape(r.shape);
    std::uint8_t start, end;
    pc::console::get_cursor_shape(start, end);
    EXPECT_EQ(start, r.start) << r.shape;
    EXPECT_EQ(end, r.end) << r.shape;
    EXPECT_EQ(pc::console::cursor_visible(), r.visible) << r.shape;
    EXPECT_EQ(output::cursor_shape(), r.remembered) << r.shape;
  }
  output::set_cursor_shape('H');
  output::hide_cursor();
  EXPECT_FALSE(pc::console::cursor_visible());
  output::restore_cursor_shape();
  std::uint8_t start, end;
  pc::console::get_cursor_shape(start, end);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 7);

  // The position is absolute: the window of the status bar does not move it.
  pc::console::set_window(1, 3, 80, 25);
  // Taken relative to the window, which starts at row 3, row 1 would land on screen row 3.
  output::set_cursor_position(7, 1);
  int column, row;
  pc::console::bios_get_cursor(column, row);
  EXPECT_EQ(column, 7);
  EXPECT_EQ(row, 1);
  pc::console::reset();
}

// Either shift bit is enough, and Ctrl or Alt alone must not count.
TEST(LocalCursor, ShiftHeldByEitherShiftKey) {
  using namespace pc::keyboard;
  const std::pair<std::uint8_t, bool> rows[] = {
      {0, false},
      {right_shift, true},
      {left_shift, true},
      {right_shift | left_shift, true},
      {ctrl, false},
      {alt, false},
      {alt | left_shift, true},
  };
  for (auto [flags, held] : rows) {
    set_shift_flags(flags);
    EXPECT_EQ(output::shift_held(), held) << +flags;
  }
  // The flags outlive the test, so no key may be left held.
  set_shift_flags(0);
}

// Gives each test its own empty directory and a reset DOS layer, which is reset again before the
// directory and its files are removed.
class SharedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/drovan-share-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    pc::dos::reset();
  }
  void TearDown() override {
    pc::dos::reset();
    std::filesystem::remove_all(dir_);
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  // Read in binary, so the CR LF pairs can be compared exactly as written.
  std::string read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(SharedFiles, ShareModeSetsTheRecordFileMode) {
  // The low digit 2 opens for reading and writing. The high digit is what others are refused: 4
  // nothing, 2 writing, 3 reading, 1 both. Sharing for reading only is therefore 0x22.
  const std::tuple<bool, bool, std::uint8_t> rows[] = {
      {true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  for (auto [may_read, may_write, mode] : rows) {
    set_share_mode(may_read, may_write);
    EXPECT_EQ(pc::dos::file_mode(), mode) << may_read << may_write;
  }
  set_share_mode(true, true);
}

// One assignment serves for writing, appending and reading, with the file closed before it is
// opened in another way.
TEST_F(SharedFiles, SharedTextWritesAppendsAndReads) {
  pc::dos::TextFile f;
  assign_shared_text(f, path("req.txt"), true, true);
  ASSERT_EQ(f.rewrite(), pc::dos::ok);
  ASSERT_EQ(f.write_line("first"), pc::dos::ok);
  ASSERT_EQ(f.close(), pc::dos::ok);
  ASSERT_EQ(f.append(), pc::dos::ok);
  ASSERT_EQ(f.write_line("second"), pc::dos::ok);
  ASSERT_EQ(f.close(), pc::dos::ok);
  EXPECT_EQ(read("req.txt"), "first\r\nsecond\r\n");

  // Appending creates a file that is not there yet.
  pc::dos::TextFile g;
  assign_shared_text(g, path("new.txt"), true, false);
  ASSERT_EQ(g.append(), pc::dos::ok);
  ASSERT_EQ(g.write_line("made"), pc::dos::ok);
  ASSERT_EQ(g.close(), pc::dos::ok);
  EXPECT_EQ(read("new.txt"), "made\r\n");

  ASSERT_EQ(f.reset(), pc::dos::ok);
  PString line;
  ASSERT_EQ(f.read_line(line), pc::dos::ok);
  EXPECT_EQ(line, "first");
  ASSERT_EQ(f.read_line(line), pc::dos::ok);
  EXPECT_EQ(line, "second");
  // The CR LF after "second" ends that line and does not start an empty third one.
  EXPECT_TRUE(f.eof());
  f.close();

  pc::dos::TextFile missing;
  assign_shared_text(missing, path("absent.txt"), true, true);
  // Unlike append, opening for reading does not create the file.
  EXPECT_EQ(missing.reset(), pc::dos::file_not_found);
}

TEST_F(SharedFiles, TheSharingModeHoldsAgainstOtherOpens) {
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the first row opens it.
  std::ofstream(path("shared.txt")) << "x\r\n";
  struct Row {
    bool may_read, may_write;
    std::uint8_t other_mode;  // what another node tries while the file is open for reading
    int result;
  };
  // The two flags say what others may do while the file is open, whatever the first opener does
  // itself. Sharing for reading only lets a second reader in and refuses a writer; with neither
  // allowed, even a reader is refused.
  const Row rows[] = {
      {true, true, pc::dos::access_read | pc::dos::share_deny_none, pc::dos::ok},
      {true, true, pc::dos::access_write | pc::dos::share_deny_none, pc::dos::ok},
      {true, false, pc::dos::access_read | pc::dos::share_deny_none, pc::dos::ok},
      {true, false, pc::dos::access_write | pc::dos::share_deny_none, pc::dos::access_denied},
      {false, false, pc::dos::access_read | pc::dos::share_deny_none, pc::dos::access_denied},
  };
  for (const Row& r : rows) {
    pc::dos::TextFile f;
    assign_shared_text(f, path("shared.txt"), r.may_read, r.may_write);
    ASSERT_EQ(f.reset(), pc::dos::ok);
    int handle = -1;
    EXPECT_EQ(pc::dos::open_handle(path("shared.txt"), r.other_mode, handle), r.result)
        << r.may_read << r.may_write << " other mode " << +r.other_mode;
    // A refused open leaves no handle to close. Both opens end within their row, so no sharing
    // mode carries over into the next.
    if (handle >= 0) pc::dos::close_handle(handle);
    f.close();
  }
}

}  // namespace
