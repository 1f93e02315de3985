// The output path: what reaches the caller and what the sysop's screen shows.
#include "output/output_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "door/door_state.h"
#include "output/colour_codes.h"
#include "pc/console.h"
#include "support/session.h"
#include "support/session_fixture.h"

namespace {

using session::SampleBbs;
using session::Session;

using OutputPath = session::SessionTest;

TEST_F(OutputPath, PlainTextReachesBothScreensUnchanged) {
  ASSERT_FALSE(kit::door.local_mode);
  output::write_text("Plain words, no codes.");
  EXPECT_EQ(sent(), "Plain words, no codes.");
  EXPECT_TRUE(s->sysop().contains("Plain words, no codes."));
  EXPECT_TRUE(s->caller().contains("Plain words, no codes."));
}

TEST_F(OutputPath, WriteLineAppendsCrLfAfterTranslation) {
  output::write_line("");
  EXPECT_EQ(sent(), "\r\n");
  output::write_line("|07x");
  EXPECT_EQ(sent(), "\x1b[0;37mx\r\n");
}

TEST_F(OutputPath, LineEndIsCutAt255Characters) {
  output::write_line(std::string(254, 'a'));
  EXPECT_EQ(sent(), std::string(254, 'a') + "\r");
  output::write_line(std::string(255, 'b'));
  EXPECT_EQ(sent(), std::string(255, 'b'));
}

TEST_F(OutputPath, QuietModeTakesBellsOnlyFromTheLocalCopy) {
  kit::door.quiet_mode = true;
  output::write_text("A\aB");
  EXPECT_EQ(sent(), "A\aB");
  EXPECT_EQ(s->caller().bells(), 1);
  session::Screen local = s->sysop();
  int row = local.find_row("AB");
  ASSERT_NE(row, 0);
}

TEST_F(OutputPath, TranslationOrder) {
  // Pipe codes run before the macros, @X codes after them: a macro's value keeps its pipe
  // codes as text, while its @X codes become colours.
  kit::door_file.set_user_name("Sam|07");
  output::write_text("Hi @USERNAME@");
  EXPECT_EQ(sent(), "Hi Sam|07");
  kit::door_file.set_user_name("@X0ESam");
  output::write_text("Hi @USERNAME@");
  EXPECT_EQ(sent(), "Hi \x1b[0m\x1b[1;33mSam");
}

TEST_F(OutputPath, EachTranslationHasItsSwitch) {
  struct Row {
    bool pipes, macros, colours;
    std::string in, out;
  } rows[] = {
      {true, false, true, "@X0F@USERNAME@", "\x1b[0m\x1b[1;37m@USERNAME@"},
      {false, true, true, "|07@USERNAME@", "|07Sam Spade"},
      {true, true, false, "@X0F|01", "@X0F\x1b[0;34m"},
      {false, false, false, "|07@X0F@USERNAME@", "|07@X0F@USERNAME@"},
  };
  for (const auto& r : rows) {
    kit::door.expand_pipe_codes = r.pipes;
    kit::door.expand_macros = r.macros;
    kit::door.expand_colour_codes = r.colours;
    output::write_text(r.in);
    EXPECT_EQ(sent(), r.out) << r.in;
  }
}

TEST_F(OutputPath, ColourAndCursorOperations) {
  struct Row {
    bool ansi;
    std::function<void()> op;
    std::string sent;
  } rows[] = {
      {true, [] { output::set_colour(15, 1); }, "\x1b[0;1;37;44m"},
      {true, [] { output::set_colour(7, 0); }, "\x1b[0;37;40m"},
      {true, [] { output::set_foreground(140); }, "\x1b[5;1;31m"},
      {false, [] { output::set_colour(15, 1); }, ""},
      {false, [] { output::set_foreground(14); }, ""},
      // The cursor sequences go out whether or not the caller has ANSI.
      {false, [] { output::goto_xy(10, 5); }, "\x1b[5;10H"},
      {true, [] { output::goto_xy(1, 25); }, "\x1b[25;1H"},
      {false, [] { output::clear_to_eol(); }, "\x1b[K"},
      {false, [] { output::save_cursor(); }, "\x1b[s"},
      {false, [] { output::restore_cursor(); }, "\x1b[u"},
  };
  for (const auto& r : rows) {
    kit::door.ansi_enabled = r.ansi;
    r.op();
    EXPECT_EQ(sent(), r.sent);
  }
  // The sysop's screen follows: bright white on blue, then the cursor where goto_xy put it.
  kit::door.ansi_enabled = true;
  output::set_colour(15, 1);
  output::goto_xy(20, 7);
  output::write_text("X");
  s->pump();
  int top = pc::console::window_top();
  EXPECT_EQ(s->sysop().char_at(20, top + 6), 'X');
  EXPECT_EQ(s->sysop().attr_at(20, top + 6), 0x1F);
  EXPECT_EQ(s->caller().char_at(20, 7), 'X');
  EXPECT_EQ(s->caller().attr_at(20, 7), 0x1F);
}

TEST_F(OutputPath, LocalModeSendsNothingAndChecksNoCarrier) {
  kit::door.local_mode = true;
  s->drop_carrier();
  output::write_text("only here");
  EXPECT_EQ(sent(), "");
  EXPECT_TRUE(s->sysop().contains("only here"));
}

TEST(OutputPathEnd, LostCarrierEndsWith99BeforeAnyByte) {
  SampleBbs bbs;
  auto end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    output::write_text("before");
    s.pump();
    s.drop_carrier();
    s.pump();
    output::write_text("after");
  });
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 99);
  EXPECT_NE(end.caller_received.find("before"), std::string::npos);
  EXPECT_EQ(end.caller_received.find("after"), std::string::npos);
  EXPECT_TRUE(end.sysop.contains(output::no_carrier_message));
}

TEST(OutputPathEnd, APortThatNeverDrainsGivesWayWhenTheCarrierGoes) {
  // The caller's side holds CTS low, so the output ring fills and stays full; when the
  // carrier drops the waiting byte is given up and the next text ends the door.
  SampleBbs bbs;
  auto end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    s.line().far_lines.cts = false;
    s.script().after_ms(10000).drop_carrier();
    s.script().after_ms(600000).then([](Session&) { _exit(42); });  // would hang for ever
    for (int i = 0; i < 200; ++i) output::write_line(std::string(70, 'z'));
  });
  EXPECT_EQ(end.exit_code, 99);
  EXPECT_LT(end.elapsed_ms, 11000);
  EXPECT_TRUE(end.sysop.contains(output::no_carrier_message));
}

}  // namespace
