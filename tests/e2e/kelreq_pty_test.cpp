// bin/kelreq run as a BBS runs it: a door file that says remote, COM1 on an inherited pty
// (DROVAN_COM1=fd:3) whose other end a scripted caller holds. The caller places an order,
// lists it and quits; then the request file, the exit code and the written-back door file
// are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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

#include "door/door_file_record.h"
#include "support/caller_terminal.h"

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
    const std::string sample = std::string(DROVAN_SOURCE_DIR) + "/examples/bbs/";
    std::string cfg = read_file(sample + "kel_req.cfg");
    const std::string sample_dir = "C:\\BBS\\DESK";
    cfg.replace(cfg.find(sample_dir), sample_dir.size(), (dir_ / "desk").string());
    std::ofstream(dir_ / "kel_req.cfg", std::ios::binary) << cfg;
    for (const char* f : {"LANGUAGE.001", "kel_req.ans", "kel_reqi.ans"})
      fs::copy_file(sample + "desk/" + f, dir_ / "desk" / f);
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

  void start_door() {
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
      ::execl((bin_ + "/kelreq").c_str(), "kelreq", "-N1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(slave);
  }

  // Feeds what the door sends to the caller's terminal until it shows text; false when the
  // door stops sending for 20 s without showing it.
  bool wait_for(const std::string& text) {
    for (int idle_rounds = 0; idle_rounds < 200;) {
      if (caller_.contains(text)) return true;
      struct pollfd p {
        master_, POLLIN, 0
      };
      int n = ::poll(&p, 1, 100);
      if (n <= 0) {
        ++idle_rounds;
        continue;
      }
      char buf[4096];
      ssize_t got = ::read(master_, buf, sizeof buf);
      if (got <= 0) return caller_.contains(text);
      caller_.feed(std::string_view(buf, static_cast<std::size_t>(got)));
    }
    return caller_.contains(text);
  }
  // Drains output for a moment (so a lone ESC is not joined to what follows).
  void settle() {
    for (int i = 0; i < 5; ++i) {
      struct pollfd p {
        master_, POLLIN, 0
      };
      if (::poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t got = ::read(master_, buf, sizeof buf);
        if (got > 0) caller_.feed(std::string_view(buf, static_cast<std::size_t>(got)));
      }
    }
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int wait_exit() {
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      settle();
      pid_t r = ::waitpid(child_, &status, WNOHANG);
      if (r == child_) {
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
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
  DoorFileRecord record;
  std::copy(door_file.begin(), door_file.end(), record.bytes);
  EXPECT_GE(record.time_left(), 43);
  EXPECT_LE(record.time_left(), 45);
}

}  // namespace
