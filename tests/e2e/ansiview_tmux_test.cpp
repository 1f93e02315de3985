// ansiview on a real terminal: tmux runs it, capture-pane reads the sysop's screen back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>

#include "e2e/shell_command.h"
#include "support/wait.h"

namespace {

class AnsiviewInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = "drovan-ansiview-" + std::to_string(::getpid());
    viewer_ = std::string(DROVAN_BIN_DIR) + "/ansiview";
    ASSERT_EQ(::access(viewer_.c_str(), X_OK), 0) << viewer_ << " has not been built";
  }
  void TearDown() override {
    if (!socket_.empty()) run(tmux() + " kill-server 2>/dev/null");
  }

  std::string tmux() const { return "tmux -L " + socket_ + " -u -f /dev/null"; }

  void start(const std::string& file) {
    // The shell line stays after ansiview ends, so the screen it leaves can be read.
    std::string inner =
        "env LANG=C.UTF-8 " + viewer_ + " " + file + "; echo ANSIVIEW-EXIT=$?; sleep 120";
    std::string cmd = "env LANG=C.UTF-8 " + tmux() + " new-session -d -x 80 -y 25 '" + inner +
                      "' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string capture(bool with_attributes = false) {
    return run(tmux() + " capture-pane -p" + (with_attributes ? " -e" : "") + " 2>/dev/null");
  }

  // Reads the pane until it shows every one of the texts (or does not within the budget);
  // bounded by the clock, and never a statement about time. A capture can come mid-drawing, so
  // a test that looks at a whole screen waits for its parts drawn last as well.
  std::string wait_for(std::initializer_list<std::string> texts) {
    std::string screen;
    timed::wait_until(
        timed::screen_budget,
        [&] {
          screen = capture();
          for (const std::string& text : texts)
            if (screen.find(text) == std::string::npos) return false;
          return true;
        },
        std::chrono::milliseconds(50));
    return screen;
  }
  std::string wait_for(const std::string& text) { return wait_for({text}); }

  std::string socket_, viewer_;
};

TEST_F(AnsiviewInTmux, ShowsTheScreenWithBoxesAndColoursUntilAKey) {
  start(std::string(DROVAN_SOURCE_DIR) + "/examples/ansi/welcome.ans");
  // The frame's bottom line and the glyph row are drawn last.
  std::string screen =
      wait_for({"Quit to the BBS", "\u255a\u2550", "\u263a \u263b \u2665 \u2666 \u2663 \u2660"});
  ASSERT_NE(screen.find("Quit to the BBS"), std::string::npos) << screen;

  // CP437 box drawing, shades and control-range glyphs, in their places.
  EXPECT_NE(screen.find("  \u2554\u2550\u2550\u2550"), std::string::npos) << screen;  // ╔═══
  EXPECT_NE(screen.find("\u2550\u2557\n"), std::string::npos) << screen;              // ═╗
  EXPECT_NE(screen.find("\u255a\u2550"), std::string::npos) << screen;                // ╚═
  EXPECT_NE(screen.find("\u2591\u2592\u2593\u2588  DROVAN 2.66 door kit"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("KeL_GLYPH oRDeRDeSK \u2500 a request desk"), std::string::npos);
  EXPECT_NE(screen.find("\u263a \u263b \u2665 \u2666 \u2663 \u2660"), std::string::npos);
  EXPECT_NE(screen.find("\u2502 Colours:"), std::string::npos);
  // Text after the file's Ctrl-Z is not shown.
  EXPECT_EQ(screen.find("SAUCE"), std::string::npos);
  // Row 2 of the screen is the box's top line.
  std::size_t second_line = screen.find('\n') + 1;
  EXPECT_EQ(screen.compare(second_line, 5, "  \u2554"), 0) << screen;

  // The frame is bright blue: a bright colour of its own, or bold on blue.
  std::string attributes = capture(true);
  bool bright_blue = attributes.find("\x1b[94m\u2554") != std::string::npos ||
                     (attributes.find("\x1b[1m") != std::string::npos &&
                      attributes.find("\x1b[34m") != std::string::npos);
  EXPECT_TRUE(bright_blue) << attributes;

  // A key ends it; the last screen stays on the terminal with the shell's line below it.
  run(tmux() + " send-keys x");
  screen = wait_for("ANSIVIEW-EXIT=");
  EXPECT_NE(screen.find("ANSIVIEW-EXIT=0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Quit to the BBS"), std::string::npos) << screen;
  EXPECT_LT(screen.find("\u255a\u2550"), screen.find("ANSIVIEW-EXIT=0")) << screen;
}

TEST_F(AnsiviewInTmux, ShowsEachFileInTurn) {
  start(std::string(DROVAN_SOURCE_DIR) + "/examples/ansi/blocks.ans " + DROVAN_SOURCE_DIR +
        "/examples/ansi/welcome.ans");
  std::string screen = wait_for(
      {"Back where the cursor was saved.", "\u250c\u2500\u2500 blocks.ans \u2500\u2500\u2510"});
  ASSERT_NE(screen.find("Back where the cursor was saved."), std::string::npos) << screen;
  EXPECT_NE(screen.find("\u250c\u2500\u2500 blocks.ans \u2500\u2500\u2510"), std::string::npos);
  EXPECT_EQ(screen.find("KeL_GLYPH"), std::string::npos);
  run(tmux() + " send-keys Enter");
  // The whole second screen, drawn to its last line (a capture can come mid-drawing).
  screen = wait_for("Quit to the BBS");
  timed::wait_until(
      timed::screen_budget,
      [&] {
        if (screen.find("blocks.ans") == std::string::npos) return true;
        screen = capture();
        return false;
      },
      std::chrono::milliseconds(50));
  EXPECT_NE(screen.find("KeL_GLYPH oRDeRDeSK"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("blocks.ans"), std::string::npos) << screen;
  run(tmux() + " send-keys q");
  screen = wait_for("ANSIVIEW-EXIT=");
  EXPECT_NE(screen.find("ANSIVIEW-EXIT=0"), std::string::npos) << screen;
}

TEST_F(AnsiviewInTmux, AMissingFileIsAPlainError) {
  start("/nonexistent/screen.ans");
  std::string screen = wait_for("ANSIVIEW-EXIT=");
  EXPECT_NE(screen.find("ansiview: cannot read /nonexistent/screen.ans"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("ANSIVIEW-EXIT=1"), std::string::npos) << screen;
}

}  // namespace
