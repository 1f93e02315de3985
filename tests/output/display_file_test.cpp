// Display files: which file is shown, that it is sent as it stands, paging with the More
// prompt, and what ends a showing.
#include "output/display_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/kit_init.h"
#include "output/host_values.h"
#include "output/output_path.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "support/session.h"
#include "support/session_fixture.h"

namespace {

using session::SampleBbs;
using session::Session;

std::string lines(int first, int last) {
  std::string s;
  for (int i = first; i <= last; ++i) s += "Line " + std::to_string(i) + "\r\n";
  return s;
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class DisplayFile : public session::SessionTest {
 protected:
  PString path(const std::string& name) { return PString(bbs.display_dir() + name); }
};

TEST_F(DisplayFile, ChoosesTheFileByNameThenAnsThenAsc) {
  struct Row {
    bool plain, ans, asc, ansi;
    std::string shown;
  } rows[] = {
      {true, true, true, true, "plain"},   {false, true, true, true, "ansi"},
      {false, true, true, false, "ascii"}, {false, false, true, true, "ascii"},
      {false, true, false, false, ""},     {false, false, false, true, ""},
  };
  for (const auto& r : rows) {
    bbs.remove_file("DISPLAY/NEWS");
    bbs.remove_file("DISPLAY/NEWS.ANS");
    bbs.remove_file("DISPLAY/NEWS.ASC");
    if (r.plain) bbs.write_file("DISPLAY/NEWS", "plain");
    if (r.ans) bbs.write_file("DISPLAY/NEWS.ANS", "ansi");
    if (r.asc) bbs.write_file("DISPLAY/NEWS.ASC", "ascii");
    kit::door.ansi_enabled = r.ansi;
    output::display_file(path("NEWS"), false);
    EXPECT_EQ(sent(), r.shown) << r.plain << r.ans << r.asc << r.ansi;
  }
}

TEST_F(DisplayFile, ContentsAreSentAsTheyStand) {
  // No code is translated, a lone LF is an ordinary character, and Ctrl-Z ends the file.
  bbs.write_file("DISPLAY/RAW.ASC",
                 "|14 @USERNAME@ @X1F\nx\x1b[1;33mY\x1a"
                 "after the end");
  output::display_file(path("RAW"), false);
  EXPECT_EQ(sent(), "|14 @USERNAME@ @X1F\nx\x1b[1;33mY");
  EXPECT_TRUE(s->sysop().contains("|14 @USERNAME@ @X1F"));
  EXPECT_TRUE(s->caller().contains("|14 @USERNAME@ @X1F"));
}

TEST_F(DisplayFile, LineEndsBecomeNewLinesAndEmptyLinesPassAsTheyAre) {
  bbs.write_file("DISPLAY/LINES", "one\r\ntwo\rthree\r\n\r\nfour");
  output::display_file(path("LINES"), false);
  EXPECT_EQ(sent(), "one\r\ntwo\r\nthree\r\n\r\nfour");
  EXPECT_EQ(s->caller().row_text(4), "");
  EXPECT_EQ(s->caller().row_text(5), "four");
  EXPECT_EQ(s->sysop().row_text(5), "four");
}

TEST_F(DisplayFile, ALargeFileOnASlowLineArrivesWholeAndInOrder) {
  // Far more than the port's ring and the reader's chunk, on a line that takes a few bytes at a
  // time and holds CTS low now and then, so the ring fills and the door waits for room: line
  // ends fall on the chunk's edges, and a CR is a line end only after a character.
  const std::size_t chunk = 64 * 1024;
  std::string file = "\r\n";  // a CR read first is an ordinary character
  auto fill_to = [&](std::size_t size) {
    for (int n = 0; file.size() < size; ++n)
      file += "\x1b[1;3" + std::to_string(n % 8) + "mrow " + std::to_string(n) + "\r\n";
    file.resize(size);
  };
  fill_to(chunk - 1);
  file += "\r\n";  // CR the last byte of the first chunk, its LF the first of the next
  fill_to(2 * chunk - 1);
  file += "x\r";  // a character at a chunk's end, the CR that ends its line beyond it
  file += "lone CR\rCR CR LF\r\r\nLF alone\nCR CR x\r\rx";
  fill_to(2 * chunk + 5000);
  file += "last line\r\n\x1a after the end";
  bbs.write_file("DISPLAY/BIG.ANS", file);

  std::string want;
  for (std::size_t i = 0; i < file.size() && file[i] != '\x1a';) {
    want += file[i++];
    if (i < file.size() && file[i] == '\r') {
      if (++i < file.size() && file[i] == '\n') ++i;
      want += "\r\n";
    }
  }
  s->line().max_send_per_call = 61;
  s->line().far_lines.cts = false;
  for (int turn = 1; turn <= 40; ++turn)
    s->script().after_ms(30).then([turn](Session& s) { s.line().far_lines.cts = turn % 2 == 1; });
  output::display_file(path("BIG"), false);
  const std::string got = sent();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "first difference at "
                           << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                  got.begin();
  // The sysop saw what the caller saw.
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(s->sysop().row_text(row), s->caller_screen().row_text(row)) << "row " << row;
  EXPECT_TRUE(s->sysop().contains("last line"));
}

TEST_F(DisplayFile, MissingFileShowsNothing) {
  output::display_file(path("NOSUCH"), true);
  output::display_file(PString(""), false);
  EXPECT_EQ(sent(), "");
  EXPECT_FALSE(output::file_exists(PString(bbs.display_dir())));  // a directory is no file
}

TEST_F(DisplayFile, MorePromptEveryPageLengthMinusOneLines) {
  bbs.write_file("DISPLAY/LONG.ASC", lines(1, 50));
  s->script().when_caller_gets(output::more_prompt).caller_types("y");
  s->script().when_caller_gets(output::more_prompt).caller_types(" ");
  output::display_file(path("LONG"), true);
  std::string out = sent();
  EXPECT_EQ(count(out, output::more_prompt), 2u);
  // The first prompt comes right after line 24, saved and restored around it.
  EXPECT_NE(out.find("Line 24\r\n\x1b[sMore [Y/n] >\x1b[uLine 25"), std::string::npos);
  EXPECT_NE(out.find("Line 48\r\n\x1b[sMore [Y/n] >\x1b[uLine 49"), std::string::npos);
  EXPECT_TRUE(s->script().done());
}

TEST_F(DisplayFile, EmptyLinesDoNotCountForThePage) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "L" + std::to_string(i) + "\r\n\r\n";
  bbs.write_file("DISPLAY/SPACED", text);
  kit::door_file.set_page_length(11);
  for (int i = 0; i < 3; ++i) s->script().when_caller_gets(output::more_prompt).caller_types("y");
  output::display_file(path("SPACED"), true);
  std::string out = sent();
  EXPECT_EQ(count(out, output::more_prompt), 3u);
  EXPECT_NE(out.find("L10\r\n\x1b[sMore [Y/n] >\x1b[u\r\nL11"), std::string::npos);
  EXPECT_NE(out.find("L20\r\n\x1b[sMore"), std::string::npos);
  EXPECT_TRUE(s->script().done());
}

TEST_F(DisplayFile, NoAtTheMorePromptStopsAndEmptiesTheTypeAhead) {
  bbs.write_file("DISPLAY/LONG.ASC", lines(1, 50));
  s->script().when_caller_sees("More [Y/n] >").caller_types("nabc");
  output::display_file(path("LONG"), true);
  std::string out = sent();
  EXPECT_EQ(out.find("Line 25"), std::string::npos);
  EXPECT_EQ(count(out, output::more_prompt), 1u);
  EXPECT_TRUE(out.ends_with("More [Y/n] >\r\n")) << out.substr(out.size() - 20);
  EXPECT_FALSE(kit::key_waiting());
}

// Output knows nothing of the door: the page length and the answer at the prompt come from
// whatever the program above installed.
TEST_F(DisplayFile, TheMorePromptAsksTheInstalledKeyHookAfterTheInstalledPageLength) {
  struct FourLinePages : output::HostValues {
    bool macro_value(std::string_view, PString&) const override { return false; }
    PString host_colour(int) const override { return PString(); }
    std::uint16_t page_length() const override { return 4; }
  } pages;
  static int asked;
  asked = 0;
  output::install_host_values(pages);
  output::set_more_key_reader([]() -> std::uint8_t { return ++asked == 1 ? 'y' : 'n'; });
  bbs.write_file("DISPLAY/LONG.ASC", lines(1, 50));
  output::display_file(path("LONG"), true);
  std::string out = sent();
  kit::init_door_kit();  // the door's values and key reader again, before `pages` goes
  EXPECT_EQ(asked, 2);
  EXPECT_NE(out.find("Line 3\r\n\x1b[sMore [Y/n] >\x1b[uLine 4"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("Line 6\r\n\x1b[sMore [Y/n] >\r\n")) << out;
}

TEST_F(DisplayFile, DiscardPendingInputEmptiesKeyboardAndPort) {
  s->caller_types("typed ahead");
  s->pump();
  s->sysop_presses(session::bios::key('q', 16));
  ASSERT_TRUE(kit::key_waiting());
  output::discard_pending_input();
  EXPECT_FALSE(kit::key_waiting());
  EXPECT_FALSE(pc::keyboard::key_available());
}

TEST_F(DisplayFile, ALockedFileShowsNothing) {
  bbs.write_file("DISPLAY/BUSY", "busy");
  int handle = -1;
  ASSERT_EQ(pc::dos::open_handle(bbs.display_dir() + "BUSY",
                                 pc::dos::access_read_write | pc::dos::share_deny_all, handle),
            0);
  output::display_file(path("BUSY"), false);
  pc::dos::close_handle(handle);
  EXPECT_EQ(sent(), "");
  output::display_file(path("BUSY"), false);
  EXPECT_EQ(sent(), "busy");
}

TEST(DisplayFileEnd, CarrierLostWhileShowingEndsTheDoorAtTheNextLineEnd) {
  // The showing itself stops quietly, but its line ends go through the output path, whose
  // carrier check ends the door with 99 before anything more is sent.
  SampleBbs bbs;
  bbs.write_file("DISPLAY/LONG.ASC", lines(1, 400));
  auto end = session::run_to_exit(bbs, {}, [&bbs](Session& s) {
    s.script().when_caller_sees("Line 10").drop_carrier();
    s.start();
    output::display_file(PString(bbs.display_dir() + "LONG"), false);
    output::write_text("next text");
  });
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 99);
  EXPECT_EQ(end.caller_received.find("Line 13"), std::string::npos);
  EXPECT_EQ(end.caller_received.find("next text"), std::string::npos);
  EXPECT_TRUE(end.sysop.contains(output::no_carrier_message)) << end.sysop.text();
}

}  // namespace
