// The door as the launcher's child: the exit code is the door's own, and the signals a package
// sends reach the door once each; the kernel's hang-up of the caller's pty is not passed on a
// second time, and reaches it when only the launcher got it.
#include "launch/door_process.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A door that notes each SIGHUP and SIGTERM it gets; after the first it waits a moment (for a
// wrong second one to arrive too) and ends with its own code, 7.
const char* const door_script =
    "trap 'echo hup >> \"$LOG\"' HUP; trap 'echo term >> \"$LOG\"' TERM;"
    "echo ready >> \"$LOG\";"
    "if [ -n \"$READ\" ]; then read line; echo \"got $line\" >> \"$LOG\"; fi;"
    "while ! grep -q -e hup -e term \"$LOG\"; do sleep 0.05 & wait $!; done;"
    "sleep 0.5 & wait $!; sleep 0.5 & wait $!; exit 7";

class DoorProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drovan_launch_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_ = dir_ / "door.log";
  }
  void TearDown() override {
    if (launcher_ > 0) {
      ::kill(launcher_, SIGKILL);
      ::waitpid(launcher_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    fs::remove_all(dir_);
  }

  // The launcher's part in a child of the test (it keeps signals blocked for its life), on a
  // pty of its own as a package's forkpty gives it, or without a terminal.
  void start_launcher(bool on_pty) {
    launch::DoorRun run;
    run.argv = {"sh", "-c", door_script};
    run.env = {"LOG=" + log_.string()};
    if (on_pty) run.env.push_back("READ=1");
    launcher_ = on_pty ? ::forkpty(&master_, nullptr, nullptr, nullptr) : ::fork();
    ASSERT_GE(launcher_, 0);
    if (launcher_ == 0) {
      const launch::DoorResult result = launch::run_door(run);
      if (!result.started) ::_exit(120);
      launch::end_as(result);
    }
    ASSERT_TRUE(timed::wait_until(
        timed::screen_budget, [&] { return read_file(log_).find("ready") != std::string::npos; }));
  }
  int wait_launcher() {
    int code =
        timed::wait_exit(launcher_, timed::process_end_budget, master_, [](std::string_view) {});
    if (code >= 0) launcher_ = -1;
    return code;
  }

  fs::path dir_, log_;
  pid_t launcher_ = -1;
  int master_ = -1;
};

TEST_F(DoorProcess, SignalsFromThePackageReachTheDoorOnce) {
  struct Case {
    int signal;
    int times;
    const char* noted;
  };
  // A caller hangs up once: a repeated SIGHUP is not passed on. A repeated SIGTERM is.
  const Case cases[] = {{SIGHUP, 1, "hup"}, {SIGHUP, 2, "hup"}, {SIGTERM, 1, "term"}};
  for (const Case& c : cases) {
    fs::remove(log_);
    start_launcher(false);
    for (int i = 0; i < c.times; ++i) ::kill(launcher_, c.signal);
    EXPECT_EQ(wait_launcher(), 7) << "the door's own exit code, not 128 + n";
    EXPECT_EQ(count_of(read_file(log_), c.noted), 1) << read_file(log_);
  }
}

TEST_F(DoorProcess, TheKernelsHangUpReachesTheDoorOnce) {
  start_launcher(true);
  // The door is the terminal's foreground group: it reads the caller's typing (a background
  // group would be stopped by SIGTTIN).
  ASSERT_EQ(::write(master_, "caller\n", 7), 7);
  ASSERT_TRUE(timed::wait_until(timed::screen_budget, [&] {
    return read_file(log_).find("got caller") != std::string::npos;
  })) << read_file(log_);
  // The package closes its side of the pty: the kernel signals the session's leader, the
  // launcher, and it is up to the launcher to tell the door, which reads the same pty.
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(wait_launcher(), 7);
  EXPECT_EQ(count_of(read_file(log_), "hup"), 1) << read_file(log_);
}

TEST_F(DoorProcess, ADoorEndedBySignalEndsTheLauncherSo) {
  launch::DoorRun run;
  run.argv = {"sh", "-c", "kill -KILL $$"};
  launcher_ = ::fork();
  ASSERT_GE(launcher_, 0);
  if (launcher_ == 0) launch::end_as(launch::run_door(run));
  EXPECT_EQ(wait_launcher(), 128 + SIGKILL);
}

TEST(DoorProcessStart, AProgramThatIsNotThereIsReported) {
  launch::DoorRun run;
  run.argv = {"/nonexistent/kelreq"};
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const launch::DoorResult r = launch::run_door(run);
    ::_exit(!r.started && r.exec_errno == ENOENT ? 0 : 1);
  }
  EXPECT_EQ(timed::wait_exit(pid, timed::process_end_budget), 0);
}

}  // namespace
