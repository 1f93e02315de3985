// The sysop's shell with a remote caller: bin/kelreq -N1 in a tmux pane (the sysop's seat)
// with COM1 on a pty whose master the test holds (the caller, rendered by libvterm). The sysop
// leaves for a shell, the caller types meanwhile, the sysop comes back: the caller is still
// connected, is told so, and what was typed during the shell is not taken as keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "e2e/shell_command.h"
#include "support/caller_terminal.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

class ShellWithACaller : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    kelreq_ = std::string(DROVAN_BIN_DIR) + "/kelreq";
    const fs::path demo = fs::path(DROVAN_BIN_DIR).parent_path() / "demo";
    if (::access(kelreq_.c_str(), X_OK) != 0 || !fs::exists(demo / "BBS" / "TDLDOOR.DA1"))
      GTEST_SKIP() << "kelreq or the sample BBS (" << demo << ") has not been built";
    socket_ = "drovan-shellpty-" + std::to_string(::getpid());
    dir_ = fs::temp_directory_path() / socket_;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy(demo, dir_ / "C", fs::copy_options::recursive);

    struct termios raw {};
    cfmakeraw(&raw);
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, &raw, nullptr), 0);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  void TearDown() override {
    if (!socket_.empty()) run(tmux() + " kill-server 2>/dev/null");
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string tmux() const { return "tmux -L " + socket_ + " -u -f /dev/null"; }

  // The door for node 1 in the sysop's pane; its COM1 is the pty's slave, opened by name on
  // descriptor 3 as a BBS hands a line over.
  void start() {
    const fs::path script = dir_ / "door.sh";
    std::ofstream(script) << "exec 3<>" << ::ptsname(master_) << "\n"
                          << "export LANG=C.UTF-8 DROVAN_DRIVE_C='" << (dir_ / "C").string()
                          << "' TIDALBBS='C:\\BBS' DROVAN_COM1=fd:3 COMSPEC=/bin/sh SHELL=/bin/sh\n"
                          << "cd '" << dir_.string() << "'\n"
                          << "'" << kelreq_ << "' -N1\n"
                          << "echo KELREQ-EXIT=$?\nsleep 120\n";
    std::string cmd = "env LANG=C.UTF-8 " + tmux() + " new-session -d -x 80 -y 25 'sh " +
                      script.string() + "' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string pane() { return run(tmux() + " capture-pane -p 2>/dev/null"); }
  // The pane once it shows the text (and the second one, when given: a capture can come
  // mid-drawing), or as it is when the budget is spent.
  std::string wait_for_pane(const std::string& text, const std::string& also = "") {
    std::string screen;
    timed::wait_until(
        timed::screen_budget,
        [&] {
          screen = pane();
          return screen.find(text) != std::string::npos && screen.find(also) != std::string::npos;
        },
        std::chrono::milliseconds(50));
    return screen;
  }
  void sysop_keys(const std::string& names) { run(tmux() + " send-keys " + names); }
  void sysop_types(const std::string& text) { run(tmux() + " send-keys -l '" + text + "'"); }

  // Takes what the door sends the caller until the condition holds; false when it does not
  // within the budget or the line hangs up first.
  bool caller_until(const std::function<bool()>& condition) {
    return timed::read_until(
        master_, timed::screen_budget,
        [&](std::string_view bytes) {
          received_ += bytes;
          caller_.feed(bytes);
        },
        condition);
  }
  // The caller's screen shows the text.
  bool caller_sees(const std::string& text) {
    return caller_until([&] { return caller_.contains(text); });
  }
  // The bytes the caller received since `mark` hold the text.
  bool caller_gets(const std::string& text, std::size_t mark) {
    return caller_until([&] { return received_.find(text, mark) != std::string::npos; });
  }
  void caller_types(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  std::string kelreq_, socket_;
  fs::path dir_;
  int master_ = -1, slave_ = -1;
  std::string received_;
  session::CallerTerminal caller_{25, 80};
};

TEST_F(ShellWithACaller, CallerStaysConnectedAndWhatWasTypedMeanwhileIsDropped) {
  start();
  ASSERT_TRUE(caller_sees("Quit to BBS")) << caller_.text() << "\nsysop:\n" << pane();
  ASSERT_TRUE(caller_sees("Sam Spade"));

  sysop_keys("M-j");
  std::string shell = wait_for_pane("to return to DROVAN Version 2.66");
  ASSERT_NE(shell.find("to return to DROVAN Version 2.66"), std::string::npos) << shell;
  ASSERT_TRUE(caller_gets("SysOp has left the building...", 0)) << caller_.text();

  // While the sysop is away the caller goes to Quit and presses Enter, and types on.
  const std::size_t mark = received_.size();
  caller_types("\x1b[C\x1b[C\x1b[C\r");
  caller_types("is anybody there?\r" + std::string(300, '?') + "\r");
  sysop_types("echo back soon");
  sysop_keys("Enter");
  EXPECT_NE(wait_for_pane("\nback soon\n").find("\nback soon\n"), std::string::npos) << pane();
  sysop_types("exit");
  sysop_keys("Enter");

  ASSERT_TRUE(caller_gets("Thnx for waiting.", mark)) << caller_.text();
  std::string desk = wait_for_pane("Thnx for waiting.", "Quit to BBS");
  EXPECT_NE(desk.find("Quit to BBS"), std::string::npos) << desk;
  EXPECT_EQ(desk.find("KELREQ-EXIT="), std::string::npos) << "the door is still running\n" << desk;

  // The desk answers the caller's keys from where it was: one step right is View infos.
  const std::size_t after = received_.size();
  caller_types("\x1b[C\r");
  ASSERT_TRUE(caller_gets("About the KeL_GLYPH request desk", after))
      << "the caller's screen:\n"
      << caller_.text() << "\nsysop:\n"
      << pane();
  EXPECT_EQ(received_.find("is anybody there?", mark), std::string::npos)
      << "typed during the shell and then echoed";
  EXPECT_EQ(pane().find("KELREQ-EXIT="), std::string::npos);
}

}  // namespace
