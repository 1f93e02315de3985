// The desk's main screens as the caller sees them, against the screens checked in under
// tests/desk/golden/: text and colours cell by cell, so a fault drawn alike on the caller's and
// the sysop's screen still fails. A screen changed on purpose is written anew with
// DROVAN_REGENERATE_GOLDEN=1 (see the README).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk/request_desk.h"
#include "desk_fixture.h"
#include "support/golden_screen.h"
#include "support/session.h"

namespace {

using namespace desk_test;
using session::matches_golden;

std::string golden_path(const std::string& name) {
  return std::string(DROVAN_SOURCE_DIR) + "/tests/desk/golden/" + name + ".screen";
}

struct GoldenCase {
  std::string name;                // the file under tests/desk/golden/, without ".screen"
  std::string title;               // the file's first line
  std::vector<std::string> keys;   // the caller's keys to reach the screen, a step each
  std::vector<std::string> leave;  // then the keys that leave the desk
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

class DeskGolden : public DeskSession, public ::testing::WithParamInterface<GoldenCase> {
 protected:
  void prepare_bbs() override {
    std::string requests;
    for (int i = 1; i <= 25; ++i) requests += " request line " + std::to_string(i) + "\r\n";
    bbs_.write_file("DESK/kel_req.req", requests);
  }
};

TEST_P(DeskGolden, TheCallersScreenIsTheCheckedInOne) {
  const GoldenCase& c = GetParam();
  auto& sc = s().script();
  sc.after_ms(settle_ms);
  for (const std::string& keys : c.keys) sc.caller_types(keys).after_ms(settle_ms);
  sc.then([&](Session& s) {
    s.pump();
    EXPECT_TRUE(
        matches_golden(s.caller_screen(), golden_path(c.name), "the caller's screen: " + c.title));
  });
  for (std::size_t i = 0; i < c.leave.size(); ++i) {
    if (i > 0) sc.after_ms(settle_ms);
    sc.caller_types(c.leave[i]);
  }
  run_menu();
  EXPECT_TRUE(sc.done()) << "the desk was left as the case says";
}

INSTANTIATE_TEST_SUITE_P(
    Screens, DeskGolden,
    ::testing::Values(GoldenCase{"menu", "the desk's menu with the sample art", {}, {escape}},
                      GoldenCase{"info", "the info screen", {right + enter}, {enter, escape}},
                      GoldenCase{"order_form",
                                 "the order form, a subject and two lines typed",
                                 {enter + "New font" + enter, "first" + enter + "second" + enter},
                                 {enter, right, enter, escape}},
                      GoldenCase{
                          "save_bar",
                          "the order form's Save/Abort bar",
                          {enter + "New font" + enter, "first" + enter + "second" + enter, enter},
                          {right, enter, escape}},
                      GoldenCase{"listing",
                                 "the first page of the request listing",
                                 {right + right + enter},
                                 {escape, escape}}),
    [](const auto& info) { return info.param.name; });

// Without a door file the banner is shown on the local screen only (nothing reaches the line),
// so its golden screen is the sysop's.
TEST(DeskGoldenBanner, TheNoDropFileBannerOnTheLocalScreen) {
  SampleBbs bbs;
  bbs.remove_file("TDLDOOR.DA1");
  auto end = session::run_to_exit(bbs, {}, [](Session&) { desk::run_request_desk(); });
  ASSERT_EQ(end.exit_code, 0);
  EXPECT_TRUE(matches_golden(end.sysop, golden_path("no_drop_file"),
                             "the sysop's screen: the no-drop-file banner"));
}

// The file format itself: every CP437 character (the control glyphs and NUL too) and as many
// attributes as the legend holds come back as they were written; a screen with more
// attributes is refused rather than written wrong, and a damaged file is refused with the
// reason.
TEST(GoldenFile, EveryCharacterAndAttributeComesBackAsWritten) {
  session::Screen screen;
  screen.columns = 32;
  screen.rows = 8;
  screen.cursor_column = 5;
  screen.cursor_row = 7;
  // 93 attributes: 07 and the legend's 92 symbols; the blink bit and every colour among them.
  auto attr_of = [](int i) {
    return static_cast<std::uint8_t>(i % 93 == 0 ? 0x07 : i % 93 * 2 + 0x40);
  };
  for (int i = 0; i < 256; ++i) screen.cells.push_back({static_cast<std::uint8_t>(i), attr_of(i)});
  const std::optional<std::string> text = session::golden_file_text(screen, "all of them");
  ASSERT_TRUE(text);
  session::Screen back;
  std::string error;
  ASSERT_TRUE(session::parse_golden_file(*text, back, error)) << error << "\n" << *text;
  EXPECT_EQ(back.columns, 32);
  EXPECT_EQ(back.rows, 8);
  EXPECT_EQ(back.cursor_column, 5);
  EXPECT_EQ(back.cursor_row, 7);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(back.cells[i].ch, i) << "cell " << i;
    EXPECT_EQ(back.cells[i].attr, attr_of(i)) << "cell " << i;
  }
  for (int i = 0; i < 256; ++i) screen.cells[i].attr = static_cast<std::uint8_t>(i);
  EXPECT_FALSE(session::golden_file_text(screen, "too many"));
}

TEST(GoldenFile, ADamagedFileIsRefusedWithTheReason) {
  const std::string good =
      "# two by two\nscreen 2x2 cursor 1,1\nlegend\n  . 07 grey on black\n  a 1E x\n"
      "text\n|ab|\n|\u2591 |\nattributes\n|.a|\n|a.|\n";
  session::Screen screen;
  std::string error;
  ASSERT_TRUE(session::parse_golden_file(good, screen, error)) << error;
  EXPECT_EQ(screen.char_at(1, 2), 0xB0);
  EXPECT_EQ(screen.attr_at(2, 1), 0x1E);
  struct Damage {
    std::string from, to, reason;
  } damages[] = {
      {"screen 2x2", "screen 2-2", "screen COLUMNSxROWS"},
      {"legend\n", "", "\"legend\""},
      {"|ab|", "|abc|", "3 cells, not 2"},
      {"|ab|", "ab", "|...|"},
      {"|.a|\n|a.|\n", "|.a|\n", "too few rows"},
      {"|.a|", "|.b|", "symbol 'b'"},
      {"|.a|", "|.|", "2 symbols"},
  };
  for (const Damage& d : damages) {
    std::string text = good;
    text.replace(text.find(d.from), d.from.size(), d.to);
    EXPECT_FALSE(session::parse_golden_file(text, screen, error)) << d.to;
    EXPECT_NE(error.find(d.reason), std::string::npos) << error;
  }
}

}  // namespace
