// bin/kelreq run as a BBS runs it: a door file that says remote, COM1 on an inherited pty
// (DROVAN_COM1=fd:3) whose other end a scripted caller holds. The caller places an order,
// lists it and quits; then the request file, the exit code and the written-back door file
// are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/door_file_record.h"
#include "sample_desk.h"
#include "support/caller_terminal.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class KelreqOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = DROVAN_BIN_DIR;
    if (!fs::exists(bin_ + "/kelreq") || !fs::exists(bin_ + "/dropfile"))
      GTEST_SKIP() << "kelreq or dropfile not built";
    dir_ = fs::temp_directory_path() / ("drovan_e2e_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "desk");
    e2e::lay_out_sample_desk(dir_, dir_ / "desk");
    run_ok(bin_ + "/dropfile new door " + (dir_ / "TDLDOOR.DA1").string() +
           " 'user_name=Pty Caller' 'location=Loopback' security_level=50 page_length=23"
           " time_left=45 ansi=1 local=0 com_port=1 node=1 language=1");
    run_ok(bin_ + "/dropfile new config " + (dir_ / "TIDAL.CF1").string() +
           " 'board_name=E2E Board'");
    original_door_file_ = read_file(dir_ / "TDLDOOR.DA1");
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  static void run_ok(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  void start_door() { start_program(bin_ + "/kelreq", {"-N1"}); }
  // Runs a program as the BBS runs the door: the pty on descriptor 3, the node's directory
  // in TIDALBBS, standard output to stdout.txt.
  void start_program(const std::string& path, const std::vector<std::string>& args) {
    int slave = -1;
    struct termios raw {};
    cfmakeraw(&raw);
    ASSERT_EQ(::openpty(&master_, &slave, nullptr, &raw, nullptr), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      // The master may sit on descriptor 3 itself: let dup2 replace it.
      if (master_ != 3) ::close(master_);
      ::dup2(slave, 3);
      if (slave != 3) ::close(slave);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::setenv("DROVAN_COM1", "fd:3", 1);
      ::setenv("DROVAN_CONSOLE", "none", 1);
      ::setenv("TIDALBBS", (dir_.string() + "/").c_str(), 1);
      std::string out = (dir_ / "stdout.txt").string();
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(slave);
  }

  // Feeds what the door sends to the caller's terminal until it shows text; false when it
  // does not within the budget or the line hangs up first.
  bool wait_for(const std::string& text) {
    return timed::read_until(master_, timed::screen_budget, feed(),
                             [&] { return caller_.contains(text); });
  }
  // Takes in output for a moment between keys (so a lone ESC is not joined to what follows).
  void settle() { timed::read_for(master_, std::chrono::milliseconds(500), feed()); }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The door's exit code once it has ended (its exit procedure writes the door file back after
  // the hang-up), -1 when it has not ended within the budget.
  int wait_exit() {
    int code = timed::wait_exit(child_, timed::process_end_budget, master_, feed());
    if (code >= 0) child_ = -1;
    return code;
  }
  timed::Sink feed() {
    return [this](std::string_view bytes) { caller_.feed(bytes); };
  }

  std::string bin_;
  fs::path dir_;
  std::string original_door_file_;
  int master_ = -1;
  pid_t child_ = -1;
  session::CallerTerminal caller_{25, 80};
};

TEST_F(KelreqOnPty, OrderListQuit) {
  start_door();
  ASSERT_TRUE(wait_for("Quit to BBS"))
      << caller_.text() << "\nstdout: " << read_file(dir_ / "stdout.txt");
  ASSERT_TRUE(wait_for("Pty Caller"));
  settle();
  type("\r");
  settle();
  type("Over the wire\r");
  type("typed on a pty\r");
  type("\r");  // an empty second line ends the text
  ASSERT_TRUE(wait_for("Save Request"));
  settle();
  type("\r");  // Save
  settle();
  // The highlight is on Quit now: one step left to View Requests.
  type("\x1b[D\r");
  ASSERT_TRUE(wait_for("Listing Requests")) << caller_.text();
  ASSERT_TRUE(wait_for("typed on a pty"));
  settle();
  type("\x1b");  // a lone ESC leaves the listing
  settle();
  settle();
  ASSERT_TRUE(wait_for("Handle")) << "the desk is drawn again";
  settle();
  type("\r");  // Enter on Quit
  EXPECT_EQ(wait_exit(), 0) << read_file(dir_ / "stdout.txt");

  const std::string header = "[ Pty Caller ] \xC4 [ Over the wire ]";
  EXPECT_EQ(read_file(dir_ / "desk" / "kel_req.req"),
            header + std::string(79 - header.size(), '-') + "\r\n typed on a pty\r\n \r\n");

  // The door file comes back as it was but for the minutes left.
  std::string door_file = read_file(dir_ / "TDLDOOR.DA1");
  ASSERT_EQ(door_file.size(), original_door_file_.size());
  for (std::size_t i = 0; i < door_file.size(); ++i) {
    if (i == 1317 || i == 1318) continue;
    ASSERT_EQ(door_file[i], original_door_file_[i]) << "byte " << i;
  }
  kit::DoorFileRecord record;
  std::copy(door_file.begin(), door_file.end(), record.bytes);
  EXPECT_GE(record.time_left(), 43);
  EXPECT_LE(record.time_left(), 45);
}

// A door hangs up first and writes its files back afterwards; under a sanitizer on a busy
// machine that takes seconds. The wait for its end must last past the hang-up, although the
// pty then reads as ready at once.
TEST_F(KelreqOnPty, WaitForTheEndOutlastsTheHangUp) {
  start_program("/bin/sh",
                {"-c", "exec 3>&-; sleep 2; echo written >\"$TIDALBBS/back.txt\"; exit 7"});
  EXPECT_EQ(wait_exit(), 7);
  EXPECT_EQ(read_file(dir_ / "back.txt"), "written\n");
}

}  // namespace
