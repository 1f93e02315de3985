// The sysop's seat: bin/kelreq -N0 on the sample BBS in a tmux pane, the sysop's keys sent
// with send-keys as a terminal sends them, the screen read back with capture-pane. The status
// bar pages, the Shift keys that change the caller's record, the 25/50-line switch and the
// DOS shell, as the sysop sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/shell_command.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

// The pane as rows (from 1), trailing blanks removed.
struct Pane {
  std::vector<std::string> rows;
  std::string text;
  const std::string& row(int n) const {
    static const std::string none;
    return n >= 1 && n <= static_cast<int>(rows.size()) ? rows[n - 1] : none;
  }
  bool contains(const std::string& s) const { return text.find(s) != std::string::npos; }
  // The text may run on from the end of one full row to the next, as it wrapped.
  bool contains_wrapped(const std::string& s) const {
    std::string joined;
    for (const std::string& r : rows) joined += r;
    return joined.find(s) != std::string::npos;
  }
  // The first row that contains the text, 0 when none does.
  int find_row(const std::string& s) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find(s) != std::string::npos) return static_cast<int>(i) + 1;
    return 0;
  }
  // The last row with anything on it.
  int last_used_row() const {
    for (int i = static_cast<int>(rows.size()); i >= 1; --i)
      if (!rows[i - 1].empty()) return i;
    return 0;
  }
};

// A number in brackets after a label on a row: "LvL [ 20]" gives 20; -1 when absent.
int bracketed_number(const std::string& row, const std::string& label) {
  std::size_t at = row.find(label + "[");
  if (at == std::string::npos) return -1;
  return std::atoi(row.c_str() + at + label.size() + 1);
}

class SysopSeat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    kelreq_ = std::string(DROVAN_BIN_DIR) + "/kelreq";
    const fs::path demo = fs::path(DROVAN_BIN_DIR).parent_path() / "demo";
    if (::access(kelreq_.c_str(), X_OK) != 0 || !fs::exists(demo / "BBS" / "TDLDOOR.DA0"))
      GTEST_SKIP() << "kelreq or the sample BBS (" << demo << ") has not been built";
    socket_ = "drovan-seat-" + std::to_string(::getpid());
    dir_ = fs::temp_directory_path() / socket_;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy(demo, dir_ / "C", fs::copy_options::recursive);
    // The host's chat screens, so the sysop sees a chat begin and end.
    std::ofstream(dir_ / "C" / "BBS" / "DISPLAY" / "CHATSTART") << "Chat begins.\r\n";
    std::ofstream(dir_ / "C" / "BBS" / "DISPLAY" / "CHATEND") << "\r\nChat is over.\r\n";
  }
  void TearDown() override {
    if (!socket_.empty()) run(tmux() + " kill-server 2>/dev/null");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string tmux() const { return "tmux -L " + socket_ + " -u -f /dev/null"; }

  // The desk for the sysop's own call (node 0) in a pane of 80 columns and `rows` rows; the
  // shell line after it stays, so the exit code can be read.
  void start(int rows = 25) {
    const fs::path script = dir_ / "seat.sh";
    std::ofstream(script) << "export LANG=C.UTF-8 DROVAN_DRIVE_C='" << (dir_ / "C").string()
                          << "' TIDALBBS='C:\\BBS' COMSPEC=/bin/sh SHELL=/bin/sh\n"
                          << "cd '" << dir_.string() << "'\n"
                          << "'" << kelreq_ << "' -N0\n"
                          << "echo KELREQ-EXIT=$?\nsleep 120\n";
    std::string cmd = "env LANG=C.UTF-8 " + tmux() + " new-session -d -x 80 -y " +
                      std::to_string(rows) + " 'sh " + script.string() +
                      "' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Pane desk = wait_for("Quit to BBS");
    ASSERT_TRUE(desk.contains("Quit to BBS")) << desk.text;
  }

  Pane capture() {
    Pane pane;
    pane.text = run(tmux() + " capture-pane -p 2>/dev/null");
    std::istringstream in(pane.text);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      pane.rows.push_back(line);
    }
    return pane;
  }

  // Reads the pane until the condition holds (or does not within the budget); bounded by the
  // clock, and never a statement about time.
  Pane wait_until(const std::function<bool(const Pane&)>& condition) {
    Pane pane;
    timed::wait_until(
        timed::screen_budget,
        [&] {
          pane = capture();
          return condition(pane);
        },
        std::chrono::milliseconds(50));
    return pane;
  }
  Pane wait_for(const std::string& text) {
    return wait_until([&](const Pane& p) { return p.contains(text); });
  }
  // The top two rows, once they show the texts.
  Pane wait_for_bar(const std::string& row1, const std::string& row2) {
    return wait_until([&](const Pane& p) {
      return p.row(1).find(row1) != std::string::npos && p.row(2).find(row2) != std::string::npos;
    });
  }

  void keys(const std::string& names) { run(tmux() + " send-keys " + names); }
  // A chat on the sysop's side; ESC ends it (once the key reader has seen it alone, no key
  // follows before the chat is over, or the ESC would start a cursor sequence).
  void chat_begins() {
    keys("M-c");
    Pane pane = wait_for("Chat begins.");
    ASSERT_TRUE(pane.contains("Chat begins.")) << pane.text;
  }
  void chat_ends() {
    keys("Escape");
    Pane pane = wait_for("Chat is over.");
    ASSERT_TRUE(pane.contains("Chat is over.")) << pane.text;
  }
  void type(const std::string& text) { run(tmux() + " send-keys -l '" + text + "'"); }

  std::string kelreq_, socket_;
  fs::path dir_;
};

TEST_F(SysopSeat, FunctionKeysShowTheirPagesOnTheTopRowsAndF10RemovesTheBar) {
  start();
  struct Page {
    const char* key;
    const char* row1;  // a text of each of the page's two rows, as the sysop reads it
    const char* row2;
  };
  const Page pages[] = {
      {"F1", " User [Sam Spade", " Comment [Draws a mean logo"},
      {"F2", " LvL [ 20] UL(#/Mb) [", " Min ["},
      {"F3", " UL Week [", " DL Week ["},
      {"F4", " Baud rate  [", "Lasttime [21:40] Birthdate  [05/20/70]"},
      {"F5", " Alt: [C]hat    Send [G]arbage", "[J]ump 2 Dos [L]ockout"},
      {"F6", " Shift: [\u2191] Inc Time 1 Min    [\u2192] Inc Time 5 Min",
       "[\u2193] Dec Time 1 Min    [\u2190] Dec Time 5 Min"},
      {"F7", " Shift: [Insert] Toggle Vip  User", "[Delete] Toggle Kill User"},
      {"F8", " [F1]..[F4] Information", "[F10] Removes The Bar"},
      {"F9", "", "\u2500\u2500[ DROVAN 2.66"},
  };
  for (const Page& page : pages) {
    keys(page.key);
    Pane pane = wait_for_bar(page.row1, page.row2);
    EXPECT_NE(pane.row(1).find(page.row1), std::string::npos) << page.key << "\n" << pane.text;
    EXPECT_NE(pane.row(2).find(page.row2), std::string::npos) << page.key << "\n" << pane.text;
    EXPECT_EQ(pane.text.find('^'), std::string::npos) << page.key << ": marks are not shown";
    EXPECT_TRUE(pane.contains("Quit to BBS")) << page.key << ": the desk below stays";
  }

  keys("F10");
  Pane pane = wait_until([](const Pane& p) { return p.row(1).empty() && p.row(2).empty(); });
  EXPECT_EQ(pane.row(1), "") << pane.text;
  EXPECT_EQ(pane.row(2), "") << pane.text;
  EXPECT_TRUE(pane.contains("Quit to BBS"));
}

TEST_F(SysopSeat, ShiftKeysChangeTheCallerAndTheBarShowsIt) {
  start();
  keys("F2");
  Pane pane = wait_for_bar(" LvL [ 20]", " Min [");
  ASSERT_EQ(bracketed_number(pane.row(1), "LvL "), 20) << pane.text;
  const int minutes = bracketed_number(pane.row(2), "Min ");

  keys("S-PPage");
  pane = wait_for_bar(" LvL [ 25]", "");
  EXPECT_EQ(bracketed_number(pane.row(1), "LvL "), 25) << pane.text;
  keys("S-NPage S-NPage");
  pane = wait_for_bar(" LvL [ 15]", "");
  EXPECT_EQ(bracketed_number(pane.row(1), "LvL "), 15) << pane.text;

  keys("S-Right");
  pane = wait_until([&](const Pane& p) { return bracketed_number(p.row(2), "Min ") != minutes; });
  const int more = bracketed_number(pane.row(2), "Min ");
  EXPECT_TRUE(more == minutes + 5 || more == minutes + 4) << minutes << " -> " << more;
  keys("S-Left");
  pane = wait_until([&](const Pane& p) { return bracketed_number(p.row(2), "Min ") != more; });
  const int back = bracketed_number(pane.row(2), "Min ");
  EXPECT_TRUE(back == more - 5 || back == more - 6) << more << " -> " << back;

  // Without Shift an arrow key is the desk's: the bar stays as it is.
  keys("Right");
  pane = wait_for_bar(" LvL [ 15]", "");
  EXPECT_EQ(bracketed_number(pane.row(2), "Min "), back) << pane.text;

  keys("S-DC");
  pane = wait_for_bar("", "Kill User [\u2666]");
  EXPECT_NE(pane.row(2).find("Kill User [\u2666]"), std::string::npos) << pane.text;
  keys("F1 S-IC");
  pane = wait_for_bar("Vip [\u2666]", "");
  EXPECT_NE(pane.row(1).find("Vip [\u2666]"), std::string::npos) << pane.text;
  keys("S-IC");
  pane = wait_for_bar("Vip [ ]", "");
  EXPECT_NE(pane.row(1).find("Vip [ ]"), std::string::npos) << pane.text;
}

TEST_F(SysopSeat, ShiftEndSwitchesTo50LinesAndBack) {
  start(50);  // a pane that can show all 50 rows
  Pane desk = capture();
  EXPECT_LE(desk.last_used_row(), 25) << "the desk starts on 25 lines\n" << desk.text;

  // The mode switch clears the screen; a chat then runs down past row 25.
  keys("S-End");
  Pane cleared = wait_until([](const Pane& p) { return !p.contains("Quit to BBS"); });
  ASSERT_FALSE(cleared.contains("Quit to BBS")) << cleared.text;
  chat_begins();
  for (int i = 0; i < 35; ++i) keys("Enter");
  type("deep row");
  Pane deep = wait_for("deep row");
  EXPECT_GT(deep.find_row("deep row"), 25) << deep.text;
  chat_ends();

  // Back on 25 lines: the screen is cleared again and a chat scrolls at row 25.
  keys("S-End");
  Pane back = wait_until([](const Pane& p) { return !p.contains("deep row"); });
  ASSERT_FALSE(back.contains("deep row")) << back.text;
  chat_begins();
  for (int i = 0; i < 35; ++i) keys("Enter");
  type("low row");
  Pane low = wait_for("low row");
  EXPECT_EQ(low.find_row("low row"), 25) << low.text;
  EXPECT_EQ(low.last_used_row(), 25) << low.text;
  chat_ends();

  // The desk still takes its keys: three steps right to Quit, Enter.
  keys("Right Right Right Enter");
  Pane done = wait_for("KELREQ-EXIT=");
  EXPECT_TRUE(done.contains("KELREQ-EXIT=0")) << done.text;
}

TEST_F(SysopSeat, AltJOpensAShellAndExitComesBackToTheDesk) {
  start();
  keys("M-j");
  Pane shell = wait_for("to return to DROVAN Version 2.66");
  ASSERT_TRUE(shell.contains("to return to DROVAN Version 2.66")) << shell.text;
  // The door's screen stays above the shell, its goodbye on it.
  EXPECT_TRUE(shell.contains_wrapped("SysOp has left the building...")) << shell.text;
  EXPECT_LT(shell.find_row("Quit to BBS"), shell.find_row("to return to DROVAN Version 2.66"));

  type("echo \"P=$PROMPT\"");
  keys("Enter");
  Pane echoed = wait_for("P=Type \"EXIT\" to return to DROVAN Version 2.66$_$p$g");
  EXPECT_TRUE(echoed.contains("P=Type \"EXIT\" to return to DROVAN Version 2.66$_$p$g"))
      << echoed.text;

  type("exit");
  keys("Enter");
  // The goodbye and the desk drawn again, whole (a capture can come mid-drawing).
  Pane back = wait_until([](const Pane& p) {
    return p.contains("Thnx for waiting.") && p.contains("Quit to BBS") &&
           p.row(1).find("-*- [KeL_GLYPH oRDeRDeSK] -*-") != std::string::npos;
  });
  ASSERT_TRUE(back.contains("Thnx for waiting.")) << back.text;
  EXPECT_TRUE(back.contains("Quit to BBS")) << "the desk is drawn again\n" << back.text;
  EXPECT_FALSE(back.contains("P=Type")) << "the shell's lines are gone\n" << back.text;
  EXPECT_NE(back.row(1).find("-*- [KeL_GLYPH oRDeRDeSK] -*-"), std::string::npos) << back.text;

  // The sysop's keys work again at the desk.
  keys("F1");
  Pane bar = wait_for_bar(" User [Sam Spade", "");
  EXPECT_NE(bar.row(1).find(" User [Sam Spade"), std::string::npos) << bar.text;
  keys("Right Right Right Enter");
  Pane done = wait_for("KELREQ-EXIT=");
  EXPECT_TRUE(done.contains("KELREQ-EXIT=0")) << done.text;
}

}  // namespace
