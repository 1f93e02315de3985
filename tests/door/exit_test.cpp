// The exit procedure at the end of a door: a run-time error explained on both screens, the
// port released without dropping the line, the screen mode and colour given back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/door_state.h"
#include "door/exit_procedure.h"
#include "door/startup.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/runtime.h"
#include "support/session.h"

using session::SampleBbs;
using session::Session;
using session::SessionEnd;
using session::SessionOptions;

namespace {

// Checks how a door ends: the wording chosen for an error code, what sysop and caller see, the
// exit code, the door file written back and the console settings restored. Most tests start a
// session on a SampleBbs, end the program from inside it, and inspect what is left afterwards. The
// last one calls the exit procedure directly and carries on in the same process. The table here
// probes both sides of class boundaries, such as 99 and 100, or 249 and 250, along with codes that
// have no text of their own.
TEST(ErrorTextTest, ClassAndTextByCode) {
  struct Case {
    int code;
    const char* cls;
    const char* text;
  } cases[] = {
      {2, "DOS ERROR", "File not found"},
      {18, "DOS ERROR", "Unkown."},
      {99, "DOS ERROR", "Unkown."},
      {100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
      {106, "I/O ERROR", "Bad numeric format"},
      {149, "I/O ERROR", "Unkown."},
      {150, "CRITICAL ERROR", "Disk is write-protected"},
      {162, "CRITICAL ERROR", "Hardware failure"},
      {200, "FATAL ERROR", "Division by zero"},
      {203, "FATAL ERROR", "Heap overflow (Not enough memory to run)"},
      {207, "FATAL ERROR", "Bad floating point operation"},
      {249, "FATAL ERROR", "Unkown."},
      {0, "UNKNOWN ERROR", "Unkown."},
      {250, "UNKNOWN ERROR", "Unkown."},
      {255, "UNKNOWN ERROR", "Unkown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(kit::error_class_text(c.code), c.cls);
    EXPECT_EQ(kit::error_text(c.code), c.text);
  }
}

// A real division by zero in the application, trapped by the run-time.
__attribute__((noinline, no_sanitize("undefined"))) int divide(int a, int b) {
  // Volatile operands stop the compiler from working out or dropping the division, so the
  // processor really executes it and traps.
  volatile int dividend = a, divisor = b;
  return dividend / divisor;
}

// Applied to the sysop's and the caller's screen alike, so both must carry the same text. A failed
// ASSERT leaves only this helper; the calling test goes on to its next check.
void expect_error_screen(const session::Screen& screen, const std::string& program) {
  EXPECT_TRUE(screen.contains("  DROVAN has intercepted a run-time error!")) << screen.text();
  EXPECT_TRUE(screen.contains("  namely: " + program)) << screen.text();
  EXPECT_TRUE(
      screen.contains("  appropriate steps to prevent this same error from occuring again."));
  int info = screen.find_row("[ ERROR INFORMATION ]");
  ASSERT_GT(info, 0) << screen.text();
  // The heading is 7 + 21 + 37 = 65 columns wide after the indent, the same as the closing rule
  // two rows further down.
  EXPECT_EQ(screen.row_text(info),
            "  " + std::string(7, '\xC4') + "[ ERROR INFORMATION ]" + std::string(37, '\xC4'));
  EXPECT_EQ(screen.row_text(info + 1), "  FATAL ERROR: Division by zero");
  EXPECT_EQ(screen.row_text(info + 2), "  " + std::string(65, '\xC4'));
}

TEST(ExitProcedureTest, RunTimeErrorIsShownToBothAndTheDoorEndsWithZero) {
  SampleBbs bbs;
  SessionEnd end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    // The fault strikes while the argument is being computed, so the exit code comes from the
    // error handling and not from a quotient.
    std::exit(divide(7, 0));
  });
  EXPECT_TRUE(end.ended);
  // Once the error has been explained on screen the door ends with 0; the code 200 survives only
  // when the error screen is off.
  EXPECT_EQ(end.exit_code, 0);
  expect_error_screen(end.sysop, pc::runtime::program_path());
  expect_error_screen(end.caller, pc::runtime::program_path());
  // The run-time added no message of its own, and the line is still up.
  EXPECT_EQ(end.standard_output.find("Runtime error"), std::string::npos);
  EXPECT_EQ(end.hangups, 0);
}

// Runs after the door's exit procedure and reports what the sysop's screen shows.
pc::runtime::ExitProcedure before_probe = nullptr;
void screen_probe() {
  // Puts the earlier procedure back so that the exit chain continues past this probe.
  pc::runtime::set_exit_procedure(before_probe);
  session::Screen screen = session::Screen::of_console();
  int row = screen.find_row("ERROR: ");
  // Row 0 means not found and prints empty brackets. The line goes to stderr because that is the
  // stream a death test matches against.
  std::fprintf(stderr, "sysop screen: [%s]\n", row ? screen.row_text(row).c_str() : "");
}

TEST(ExitProcedureTest, RunTimeErrorExitCodes) {
  for (bool screen : {true, false}) {
    SCOPED_TRACE(screen ? "error screen" : "no error screen");
    SampleBbs bbs;
    // Fills 264 bytes with the low byte of their index, 160 at 1440 and wrapping to 0 at 1536, so
    // that a write-back that blanked them would be noticed.
    for (int i = 1440; i < 1704; ++i) bbs.door_file.bytes[i] = static_cast<std::uint8_t>(i);
    bbs.door_file.set_time_left(30);
    bbs.write();
    // Taken before the door runs, since its exit rewrites this file.
    const std::string original = bbs.read_file("TDLDOOR.DA1");
    // The statement runs in a child process, so its changes to the door state and clock never
    // reach this one; only the file on disk does. Standard output is joined to stderr there so
    // that the run-time's own message can be matched too. The probe is installed before the
    // session starts, which puts it behind the door's procedure in the chain.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          Session s(bbs);
          before_probe = pc::runtime::exit_procedure();
          pc::runtime::set_exit_procedure(screen_probe);
          s.start();
          kit::door.error_screen_enabled = screen;
          pc::clock::advance_ms(5 * 60 * 1000);
          std::exit(divide(1, 0));
        },
        ::testing::ExitedWithCode(screen ? 0 : 200),
        screen ? "sysop screen: \\[  FATAL ERROR: Division by zero\\]"
               : "sysop screen: \\[\\]\n(.|\n)*Runtime error 200");
    // Written back either way, with only the time the caller has left changed.
    kit::DoorFileRecord expected;
    std::copy(original.begin(), original.end(), expected.bytes);
    // The clock was moved on by 5 * 60 * 1000 ms, five minutes, so 30 becomes 25.
    expected.set_time_left(25);
    EXPECT_EQ(
        bbs.read_file("TDLDOOR.DA1"),
        std::string(reinterpret_cast<const char*>(expected.bytes), kit::DoorFileRecord::size));
  }
}

TEST(ExitProcedureTest, WithoutTheErrorScreenNothingIsShown) {
  SampleBbs bbs;
  SessionEnd end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    kit::door.error_screen_enabled = false;
    // Raises the error by number, without a real fault; with the screen off, 200 remains the exit
    // code.
    pc::runtime::run_error(200);
  });
  EXPECT_EQ(end.exit_code, 200);
  EXPECT_FALSE(end.sysop.contains("intercepted"));
  EXPECT_FALSE(end.caller.contains("intercepted"));
}

TEST(ExitProcedureTest, SysopsChangesReachTheHostAndThePortIsClosedWithoutHangUp) {
  SampleBbs bbs;
  SessionEnd end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    // These changes are made in memory only. The test never saves them, so finding them in the
    // file shows that the exit wrote the record.
    kit::door_file.set_security_level(200);
    kit::door_file.set_vip_user(true);
    // A deliberate halt is no run-time error: its code passes through as 1 and no error screen
    // appears.
    pc::runtime::halt(1);
  });
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.hangups, 0);
  EXPECT_FALSE(end.sysop.contains("intercepted"));
  kit::DoorFileRecord after;
  std::string bytes = bbs.read_file("TDLDOOR.DA1");
  ASSERT_EQ(bytes.size(), kit::DoorFileRecord::size);
  std::copy(bytes.begin(), bytes.end(), after.bytes);
  EXPECT_EQ(after.security_level(), 200);
  EXPECT_TRUE(after.vip_user());
}

// The exit procedure runs inside the program, before the modules' own closers.
TEST(ExitProcedureTest, ScreenModeAndColourComeBack) {
  // The program switches to the small font, away from it, or sets the same mode again; each time
  // the starting font must return.
  struct Case {
    bool start_font8x8;
    bool switch_to_font8x8;
  } cases[] = {{false, true}, {true, false}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start_font8x8) + std::to_string(c.switch_to_font8x8));
    SampleBbs bbs;
    Session s(bbs, SessionOptions{.args = {"-N1", "-L"}});
    pc::console::set_mode(3, c.start_font8x8);
    const int rows = pc::console::rows();
    // Font and colour are set before the start so that the door finds them as the values to give
    // back: 0x1E is yellow on blue, and the 0x4F set later is white on red.
    pc::console::set_text_attr(0x1E);
    s.start();
    pc::console::set_mode(3, c.switch_to_font8x8);
    pc::console::set_text_attr(0x4F);
    // With code 0 the direct call below takes the path of an ordinary end.
    pc::runtime::set_exit_code(0);
    kit::door_exit_procedure();
    EXPECT_EQ(pc::console::font_8x8(), c.start_font8x8);
    EXPECT_EQ(pc::console::rows(), rows);
    EXPECT_EQ(pc::console::text_attr(), 0x1E);
    // The process lives on after this simulated exit, so the run-time state must be cleared for
    // the next case.
    pc::runtime::reset();
  }
}

}  // namespace
