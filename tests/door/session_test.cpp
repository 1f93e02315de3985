// Whole door sessions through the harness: a caller on the line, the sysop at the console,
// the watchdogs of the key reader, and the caller's screen against the sysop's.
#include "support/session.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/screen_ops.h"
#include "output/colour_codes.h"
#include "output/display_file.h"
#include "output/output_path.h"
#include "pc/console.h"

namespace {

using session::SampleBbs;
using session::Screen;
using session::Session;
using session::SessionEnd;
namespace bios = session::bios;

// Counts matches that may overlap, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa". The needle must not be empty, since an empty string matches at
// every position.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The rows both screens show the door's output in: below the status bar when it is there.
int first_output_row() {
  return pc::console::window_top();
}

// Compares two 80 by 25 screens with 1-based rows and columns, from first_row down, so that a
// status bar only the sysop has is left out. The checks are EXPECT and not ASSERT, so one run
// reports every cell that differs.
void expect_same_screens(const Screen& caller, const Screen& sysop, int first_row) {
  for (int r = first_row; r <= 25; ++r) {
    EXPECT_EQ(caller.row_text(r), sysop.row_text(r)) << "row " << r;
    for (int c = 1; c <= 80; ++c) {
      // Where both sides show a blank the colours are not compared, so a background that differs
      // under a space goes unnoticed. A blank on one side only is still compared.
      if (caller.char_at(c, r) == ' ' && sysop.char_at(c, r) == ' ') continue;
      EXPECT_EQ(caller.attr_at(c, r), sysop.attr_at(c, r)) << "column " << c << " row " << r;
    }
  }
}

// ---- the harness's caller terminal -------------------------------------------------------------

TEST(CallerTerminal, RendersCp437AndColoursAsPcAttributes) {
  session::CallerTerminal t;
  // The attribute byte holds the foreground in the low nibble, the background above it and blink
  // in bit 7. Bold yellow on blue is 0x0E + 0x10 = 0x1E. Blinking red on black is 0x84. Reverse
  // then swaps red into the background and keeps the blink, which gives 0xC0, and the final reset
  // returns to 0x07.
  t.feed("\x1b[1;33;44m\xC4\xCD\xB0\x1b[0;5;31mX\x1b[7mR\x1b[0m plain");
  EXPECT_EQ(t.row_text(1), "\xC4\xCD\xB0XR plain");
  struct Row {
    int column;
    std::uint8_t attr;
  } rows[] = {{1, 0x1E}, {3, 0x1E}, {4, 0x84}, {5, 0xC0}, {7, 0x07}};
  for (const auto& r : rows) EXPECT_EQ(t.attr_at(r.column, 1), r.attr) << r.column;
}

TEST(CallerTerminal, SavesAndRestoresTheCursorAsAnsiSysDoes) {
  // Split across feeds as a line may deliver it.
  session::CallerTerminal t;
  // The lone ESC at the end of this feed and the "[s" that opens the next must join into one save
  // sequence. The saved position is column 10 of row 5. "More" fills columns 10 to 13, the restore
  // goes back to column 10, and X replaces the M, leaving the cursor in column 11.
  t.feed("\x1b[5;10H\x1b");
  t.feed("[sMore\x1b[");
  t.feed("uX");
  EXPECT_EQ(t.row_text(5), std::string(9, ' ') + "Xore");
  EXPECT_EQ(t.cursor_column(), 11);
  EXPECT_EQ(t.cursor_row(), 5);
  t.feed("\a\a");
  EXPECT_EQ(t.bells(), 2);
}

// ---- the time limit ----------------------------------------------------------------------------

const char two_minutes[] = "Warning: Less then 2 minutes remaining for this call.";

TEST(SessionTimeLimit, TwoMinuteWarningAtTheFirstPromptAndNeverAgain) {
  SampleBbs bbs;
  bbs.door_file.set_time_left(2);
  bbs.write();
  Session s(bbs);
  s.start();
  output::write_line("Welcome to the desk");
  output::write_text("Your choice: ");
  // The script has to be set up before get_key, which does not return until a key comes. Tying the
  // key to the warning also proves that the warning was sent while the door waited at the prompt.
  s.script().when_caller_sees("Warning: Less").caller_types("a");
  EXPECT_EQ(kit::get_key(), 'a');
  s.pump();
  Screen caller = s.caller_screen(), sysop = s.sysop();
  for (const Screen* screen : {&caller, &sysop}) {
    int prompt = screen->find_row("Your choice:");
    ASSERT_GT(prompt, 1);
    // On the line above the cursor, from the cursor's column; the cursor is back after it.
    EXPECT_EQ(screen->row_text(prompt - 1), std::string("Welcome to th") + two_minutes)
        << "the warning starts at column 14, over the welcome line";
    // "Your choice: " is 13 characters long, so the prompt leaves the cursor in column 14. The
    // warning starts in that column one row up, which is why 13 letters of the welcome line
    // survive, and afterwards the cursor must be back for the caller's typing.
    EXPECT_EQ(screen->cursor_row, prompt);
    EXPECT_EQ(screen->cursor_column, 14);
  }
  EXPECT_EQ(s.caller().bells(), 2);

  output::write_line("");
  output::write_text("Again: ");
  // Thirty seconds later the remaining time is still under two minutes, so a warning without a
  // memory of its first showing would appear again here. The wait is also too short for the
  // inactivity warning, which would add bells of its own.
  s.script().after_ms(30000).caller_types("b");
  EXPECT_EQ(kit::get_key(), 'b');
  s.pump();
  EXPECT_EQ(count(s.caller().received(), two_minutes), 1u);
  EXPECT_EQ(s.caller().bells(), 2);
}

TEST(SessionTimeLimit, ExpiresAtExactlyZeroAndHangsUp) {
  SampleBbs bbs;
  bbs.door_file.set_time_left(1);
  bbs.write();
  SessionEnd end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    // Both inactivity limits are raised far above the sixty seconds this test waits, so that only
    // the time limit can end the session.
    kit::door.inactivity_warning = 900;
    kit::door.inactivity_limit = 1000;
    output::write_text("Your choice: ");
    kit::get_key();
  });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_GE(end.hangups, 1);
  EXPECT_TRUE(end.caller.contains(kit::time_expired_text));
  EXPECT_TRUE(end.sysop.contains(kit::time_expired_text));
  // The expiry text must come after a reset to grey on black and a new line, so it neither takes
  // the colour of the prompt nor continues its row.
  EXPECT_NE(end.caller_received.find(std::string("\x1b[0;37;40m\r\n") + kit::time_expired_text),
            std::string::npos);
  // 10:00:00 with one minute left: minutes_left() reaches 0 at 10:01.
  EXPECT_GE(end.elapsed_ms, 60000);
  EXPECT_LT(end.elapsed_ms, 61000);
}

TEST(SessionTimeLimit, MinutesAlreadyBelowZeroDoNotExpire) {
  SampleBbs bbs;
  // A count that starts at -3 has already passed zero and only falls further, so the expiry at
  // exactly zero is never met. The key comes after ten minutes, or 600 s, and the inactivity
  // warning is moved to 900 s to stay out of the way.
  bbs.door_file.set_time_left(-3);
  bbs.write();
  Session s(bbs);
  s.start();
  kit::door.inactivity_warning = 900;
  kit::door.inactivity_limit = 1000;
  s.script().after_ms(10 * 60000).caller_types("z");
  EXPECT_EQ(kit::get_key(), 'z');
  s.pump();
  EXPECT_FALSE(s.caller().contains("expired"));
}

TEST(SessionTimeLimit, WithTheTSwitchThereIsNoWarningAndNoEnd) {
  SampleBbs bbs;
  bbs.door_file.set_time_left(2);
  bbs.write();
  session::SessionOptions options;
  options.args = {"-N1", "-T"};
  Session s(bbs, options);
  s.start();
  kit::door.inactivity_warning = 900;
  kit::door.inactivity_limit = 1000;
  // Five minutes is well past the two the door file grants, so a limit that was still enforced
  // would have warned and ended the session before this key.
  s.script().after_ms(5 * 60000).caller_types("t");
  EXPECT_EQ(kit::get_key(), 't');
  s.pump();
  EXPECT_EQ(s.caller().received().find("Warning"), std::string::npos);
  EXPECT_EQ(s.caller().bells(), 0);
}

// ---- inactivity --------------------------------------------------------------------------------

const char inactivity_warning_text[] = "Warning: Inactivity timeout in 60 sec.";

TEST(SessionInactivity, WarningAt120AndHangUpAt180WithTheTimeoutFile) {
  SampleBbs bbs;
  bbs.write_file("DISPLAY/TIMEOUT.ASC", "You fell asleep at the keyboard.\r\n");
  SessionEnd end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    output::write_line("Hello there");
    output::write_text("Prompt: ");
    // The step runs from the script while get_key is still waiting, so the elapsed time it reads
    // is the moment the warning reached the caller and not the end of the session.
    s.script().when_caller_sees("Warning: Inactivity").then([](Session& s) {
      // The warning comes at 120 s, on the line above the prompt.
      EXPECT_GE(s.elapsed_ms(), 120000);
      EXPECT_LT(s.elapsed_ms(), 121000);
    });
    kit::get_key();
  });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_GE(end.hangups, 1);
  // 180 s as the BIOS ticks count them (seconds rounded from 1675/92 ticks each).
  EXPECT_GE(end.elapsed_ms, 179000);
  EXPECT_LT(end.elapsed_ms, 181000);
  EXPECT_EQ(count(end.caller_received, inactivity_warning_text), 1u);
  EXPECT_EQ(end.caller_bells, 2);
  // The simulated clock starts at 10:00:00. The rounding of ticks to seconds lets the 180 s end on
  // either side of 10:03:00, so both times are accepted.
  const std::string line_at[] = {
      "DROVAN: Inactivity occured at 10:02:59 on Wednesday December 23, 2026.",
      "DROVAN: Inactivity occured at 10:03:00 on Wednesday December 23, 2026."};
  for (const Screen* screen : {&end.caller, &end.sysop}) {
    EXPECT_TRUE(screen->contains("You fell asleep at the keyboard.")) << screen->text();
    EXPECT_TRUE(screen->contains(line_at[0]) || screen->contains(line_at[1])) << screen->text();
    int prompt = screen->find_row("Prompt: ");
    ASSERT_GT(prompt, 1);
    // "Prompt: " is 8 characters, so the warning starts in column 9 of the row above and leaves
    // "Hello th" standing.
    EXPECT_EQ(screen->row_text(prompt - 1), std::string("Hello th") + inactivity_warning_text);
  }
  // The pipe code of the inactivity line is translated even where the door turned them off.
  EXPECT_NE(end.caller_received.find("\x1b[0;37mDROVAN: Inactivity occured at"), std::string::npos);
}

TEST(SessionInactivity, ALocalKeyRestartsTheWait) {
  SampleBbs bbs;
  SessionEnd end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    output::write_text("Prompt: ");
    // At 150 s the key falls between the first warning at 120 s and the hang-up at 180 s. It must
    // cancel a wait that has already warned.
    s.script().after_ms(150000).sysop_presses(bios::f1);
    for (;;) kit::get_key();  // as a menu does: every key that reaches it starts a new wait
  });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 0);
  // 150 s, then a whole new wait of 180 s with its own warning.
  EXPECT_GE(end.elapsed_ms, 330000);
  EXPECT_LT(end.elapsed_ms, 331000);
  EXPECT_EQ(count(end.caller_received, inactivity_warning_text), 2u);
  // 330 s after 10:00:00 is about 10:05:30. Only the minute is compared, so the rounding of the
  // ticks does not matter.
  EXPECT_TRUE(end.sysop.contains("DROVAN: Inactivity occured at 10:05:")) << end.sysop.text();
  EXPECT_TRUE(end.caller.contains("DROVAN: Inactivity occured at 10:05:")) << end.caller.text();
}

// ---- carrier -----------------------------------------------------------------------------------

TEST(SessionCarrier, LostWhileWaiting) {
  SampleBbs bbs;
  SessionEnd end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    output::write_text("Prompt: ");
    s.script().after_ms(5000).drop_carrier();
    kit::get_key();
  });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 99);
  EXPECT_NE(end.standard_output.find("No carrier..., Exiting with error level 99.\r\n"),
            std::string::npos)
      << end.standard_output;
  EXPECT_EQ(end.hangups, 0);  // the line is left to the host
  EXPECT_TRUE(end.caller.contains("Prompt:"));
  EXPECT_TRUE(end.sysop.contains("Prompt:"));
  // The carrier drops at 5 s, so this bound means that the waiting get_key notices the loss within
  // a second and does not sit until the inactivity limit.
  EXPECT_LT(end.elapsed_ms, 6000);
}

TEST(SessionCarrier, LostWhileWriting) {
  SampleBbs bbs;
  SessionEnd end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    output::write_text("Prompt: ");
    s.script().when_caller_sees("Prompt: ").caller_types("x");
    std::uint8_t k = kit::get_key();
    // The order matters: the key is read while the line is still up, then the carrier goes and the
    // pump lets the door's side see it. The write that follows is therefore the first door call
    // that can find the loss, and its text must reach neither screen.
    s.drop_carrier();
    s.pump();
    output::write_line(PString("You pressed ") + static_cast<char>(k));
  });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 99);
  EXPECT_TRUE(end.sysop.contains(output::no_carrier_message));
  EXPECT_FALSE(end.caller.contains("You pressed"));
  EXPECT_FALSE(end.sysop.contains("You pressed"));
}

// ---- hanging up ---------------------------------------------------------------------------------

TEST(SessionHangUp, DisconnectDropsDtrOnceAndEndsWithZero) {
  SampleBbs bbs;
  SessionEnd end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    output::write_text("Goodbye");
    kit::disconnect_and_exit();
  });
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 0);
  // Exactly one hang-up is expected, so the exit path must not drop the line a second time after
  // disconnect_and_exit has done so.
  EXPECT_EQ(end.hangups, 1);
  EXPECT_TRUE(end.caller.contains("Goodbye"));
}

TEST(SessionHangUp, LocalDisconnectEndsWithZero) {
  // The harness works inside EXPECT_EXIT too.
  SampleBbs bbs;
  // The files are written before the death test starts, and the Session is built inside it, so
  // that the process that exits is the one that owns the session.
  bbs.door_file.set_local(true);
  bbs.write();
  EXPECT_EXIT(
      {
        Session s(bbs);
        s.start();
        kit::disconnect_and_exit();
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- the caller's keys on both screens ---------------------------------------------------------

TEST(SessionKeys, TheCallersEscapeSequencesReachTheApplication) {
  SampleBbs bbs;
  Session s(bbs);
  s.start();
  // A lone ESC is a key of its own, while an ESC before an ordinary letter is dropped and the
  // letter kept. ESC [ b becomes the single code 208, and ESC [ Z yields just its last letter.
  struct Row {
    std::string typed;
    int key;
  } rows[] = {{"\x1b", 27}, {"\x1bx", 'x'}, {"\x1b[b", 208}, {"\x1b[Z", 'Z'}};
  for (const auto& r : rows) {
    s.caller_types(r.typed);
    int k = kit::get_key();
    output::write_line(PString("Key ") + PString(std::to_string(k)));
    s.pump();
    std::string shown = "Key " + std::to_string(r.key);
    EXPECT_TRUE(s.caller().contains(shown)) << shown;
    EXPECT_TRUE(s.sysop().contains(shown)) << shown;
  }
}

// ---- the caller's screen against the sysop's --------------------------------------------------

TEST(SessionScreens, CodesAndMacrosLookTheSameOnBothSides) {
  SampleBbs bbs;
  Session s(bbs);
  s.start();
  // Codes take exactly two digits, so "@X0Bin" is the colour 0B followed by "in". The last sample
  // holds forms that are incomplete or not codes at all, such as "|7 " and a trailing "@X0", and
  // these must appear as typed.
  const char* samples[] = {
      "|07Hi |14bright |09blue |15white",
      "|20blink black |35blink white |44red back",
      "|01one|15two|12three",
      "@X1FWhite on blue @X4EYellow on red @X70Black on grey",
      "@X0FBright @X07grey @X8Cblink red @X17grey on blue",
      "Hello @USERNAME@ from @LOCATION@!",
      // An @X code before a macro stops the expansion; the code itself still becomes a colour.
      "@BOARDNAME@ run by @SYSOP@ @X0Bin @X0A@BBSLOCATION@",
      "|51host one |52host two |53three |54four",
      "Price @ 5 |7 |a1 a@b end @X0",
  };
  for (const char* text : samples) output::write_line(text);
  s.pump();
  Screen caller = s.caller_screen(), sysop = s.sysop();
  EXPECT_TRUE(caller.contains("Hello Sam Spade from San Francisco, CA!"));
  EXPECT_TRUE(caller.contains("The Glyph Board run by Kel Glyph in @BBSLOCATION@"));
  EXPECT_TRUE(caller.contains("Price @ 5 |7 |a1 a@b end @X0"));
  int top = first_output_row();
  expect_same_screens(caller, sysop, top);
  // A few cells by colour: bright yellow, white on blue, blinking red.
  int row = caller.find_row("Hi bright");
  ASSERT_NE(row, 0);
  // "Hi " takes three columns, so "bright" starts in column 4 with colour 14. In the same way
  // "White on blue " takes 14 columns and the yellow on red starts in column 15.
  EXPECT_EQ(caller.attr_at(4, row), 0x0E);
  row = caller.find_row("White on blue");
  EXPECT_EQ(caller.attr_at(1, row), 0x1F);
  EXPECT_EQ(caller.attr_at(15, row), 0x4E);
  row = caller.find_row("blink red");
  // "Bright grey " fills 12 columns, so "blink red" covers columns 13 to 21 and column 20 lies
  // inside it. The mask looks at the blink bit alone.
  EXPECT_EQ(caller.attr_at(row == 0 ? 1 : 20, row) & 0x80, 0x80);
}

TEST(SessionScreens, ADisplayFileWithPagingLooksTheSameOnBothSides) {
  SampleBbs bbs;
  std::string art;
  // Each row has its own mix of colours: row 13 has foreground 13 % 8 = 5 and background 13 / 8 =
  // 1. Forty rows are more than one screen and fewer than two, which gives a single pause. The
  // pipe code and the macro at the end must stay plain text in a display file.
  for (int i = 1; i <= 40; ++i)
    art += "\x1b[1;3" + std::to_string(i % 8) + ";4" + std::to_string((i / 8) % 8) + "mRow " +
           std::to_string(i) + " \xC4\xC4\xCD\xB0\xB1\xB2\xDB\x1b[0m |14 @USERNAME@\r\n";
  bbs.write_file("DISPLAY/ART.ANS", art);
  Session s(bbs);
  s.start();
  int top = first_output_row();
  int prompts = 0;
  // The caller sees the prompt while its bytes are still being sent; the sysop's copy follows
  // once the whole text is queued. Compare while the door waits for the answer.
  s.script().when_caller_gets(output::more_prompt).after_ms(200).then([&](Session& s) {
    ++prompts;
    EXPECT_TRUE(kit::door.waiting_for_key);
    expect_same_screens(s.caller_screen(), s.sysop(), top);
    EXPECT_EQ(s.caller_screen().row_text(25), output::more_prompt);
    // The answer has to come from inside this step, because display_file is still waiting at the
    // prompt and would not return to the test.
    s.caller_types("y");
  });
  // The name is passed without an extension, and display_file finds ART.ANS itself.
  output::display_file(PString(bbs.display_dir() + "ART"), true);
  s.pump();
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(s.script().done());
  expect_same_screens(s.caller_screen(), s.sysop(), top);
  EXPECT_TRUE(s.caller().contains("\xC4\xC4\xCD\xB0\xB1\xB2\xDB |14 @USERNAME@"));
}

}  // namespace
