// The fault sweep: bin/kelreq as a BBS runs it (a remote caller on an inherited pty, the
// sysop's screen on a second pty), a scripted session stopped at one point by one fault. After
// each stop: an exit code from the door's table, the door file either untouched or written
// back whole, every request saved before the stop present and whole, and no partial one.
//
// Points: the menu, the middle of an order, the moment of saving, the middle of the listing,
// the middle of a ZMODEM send (Alt-Z), the write-back after Quit. Faults: the caller hangs up,
// SIGTERM, SIGHUP, SIGINT, and, for the save, a full disk (a tmpfs filled up) and a
// read-only data directory (a read-only bind mount). The last two need a private mount
// namespace (root); without one they are skipped with a message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "sample_desk.h"
#include "support/caller_terminal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// Generous bounds: they only bound a failure, a passing run never waits them out.
constexpr auto screen_wait = seconds(30);
constexpr auto exit_wait = seconds(60);

enum class Point { menu, mid_order, mid_save, mid_listing, mid_transfer, write_back };
enum class Fault { hang_up, sigterm, sighup, sigint, full_disk, read_only };

const char* point_name(Point p) {
  switch (p) {
    case Point::menu:
      return "Menu";
    case Point::mid_order:
      return "MidOrder";
    case Point::mid_save:
      return "MidSave";
    case Point::mid_listing:
      return "MidListing";
    case Point::mid_transfer:
      return "MidTransfer";
    case Point::write_back:
      return "WriteBack";
  }
  return "?";
}
const char* fault_name(Fault f) {
  switch (f) {
    case Fault::hang_up:
      return "HangUp";
    case Fault::sigterm:
      return "Sigterm";
    case Fault::sighup:
      return "Sighup";
    case Fault::sigint:
      return "Sigint";
    case Fault::full_disk:
      return "FullDisk";
    case Fault::read_only:
      return "ReadOnly";
  }
  return "?";
}

struct Case {
  Point point;
  Fault fault;
};

// The caller's order: subject, one line of text, then the empty line that ends the text.
const std::string caller_name = "Sweep Caller";
const std::string order_subject = "Sweep order";
const std::string order_line = "stopped or not";

std::string header_for(const std::string& name, const std::string& subject) {
  std::string h = "[ " + name + " ] \xC4 [ " + subject + " ]";
  return h + std::string(79 - h.size(), '-');
}

// The caller's request as the desk writes it.
std::string the_order() {
  return header_for(caller_name, order_subject) + "\r\n " + order_line + "\r\n \r\n";
}

// Two requests other nodes saved before this call, filling the file up to `size` bytes with
// lines of text so that, on a full tmpfs, the next request cannot fit in the last page.
std::string earlier_requests(std::size_t size) {
  std::string s = header_for("First Node", "An old request") + "\r\n one line\r\n \r\n";
  s += header_for("Second Node", "A long one") + "\r\n";
  std::string tail = " \r\n";
  while (s.size() + tail.size() < size) {
    std::size_t room = size - s.size() - tail.size();
    std::size_t n = std::min<std::size_t>(room, 60);
    if (n < 4) {
      s += std::string(room, ' ');  // never happens with the sizes used here
      break;
    }
    s += " " + std::string(n - 3, 'x') + "\r\n";
  }
  return s + tail;
}

class FaultSweep : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    bin_ = DROVAN_BIN_DIR;
    if (!fs::exists(bin_ + "/kelreq") || !fs::exists(bin_ + "/dropfile"))
      GTEST_SKIP() << "kelreq or dropfile not built";
    const Case c = GetParam();
    dir_ = fs::temp_directory_path() / ("drovan_sweep_" + std::to_string(::getpid()) + "_" +
                                        point_name(c.point) + fault_name(c.fault));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "desk");
    fs::create_directories(dir_ / "files");
    if (c.fault == Fault::full_disk || c.fault == Fault::read_only) {
      std::string why;
      if (!private_mounts(why)) GTEST_SKIP() << "no private mount namespace here: " << why;
    }
    if (c.fault == Fault::full_disk) {
      ASSERT_EQ(::mount("sweep", (dir_ / "desk").c_str(), "tmpfs", 0, "size=64k"), 0)
          << std::strerror(errno);
    }
    e2e::lay_out_sample_desk(dir_, dir_ / "desk");
    // 4096 - 40: the request that follows needs a new page.
    earlier_ = earlier_requests(4056);
    write_file(dir_ / "desk" / "kel_req.req", earlier_);
    if (c.fault == Fault::full_disk) fill_disk(dir_ / "desk" / "filler");
    if (c.fault == Fault::read_only) {
      const std::string d = (dir_ / "desk").string();
      ASSERT_EQ(::mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr), 0);
      ASSERT_EQ(::mount(nullptr, d.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
          << std::strerror(errno);
    }
    std::mt19937 gen(7);
    std::string big(4 << 20, '\0');
    for (char& ch : big) ch = static_cast<char>(gen());
    write_file(dir_ / "files" / "BIG.BIN", big);

    run_ok(bin_ + "/dropfile new door " + (dir_ / "TDLDOOR.DA1").string() +
           " 'user_name=" + caller_name +
           "' 'location=Sweep Street' security_level=50 page_length=23"
           " time_left=45 ansi=1 local=0 com_port=1 node=1 language=1");
    run_ok(bin_ + "/dropfile new config " + (dir_ / "TIDAL.CF1").string() +
           " 'board_name=Sweep Board'");
    original_door_file_ = read_file(dir_ / "TDLDOOR.DA1");
  }

  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    for (int fd : {caller_fd_, console_fd_})
      if (fd >= 0) ::close(fd);
    if (!dir_.empty()) {
      ::umount2((dir_ / "desk").c_str(), MNT_DETACH);
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  static void run_ok(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Mounts made from here on are this test process's own and vanish with it.
  static bool private_mounts(std::string& why) {
    static int state = 0;  // 0 not tried, 1 done, -1 failed
    if (state == 0) {
      state = ::unshare(CLONE_NEWNS) == 0 &&
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                  ? 1
                  : -1;
      if (state < 0) why = std::strerror(errno);
    }
    return state > 0;
  }

  static void fill_disk(const fs::path& filler) {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }

  void start_door() {
    struct termios raw {};
    cfmakeraw(&raw);
    int caller_slave = -1, console_slave = -1;
    ASSERT_EQ(::openpty(&caller_fd_, &caller_slave, nullptr, &raw, nullptr), 0);
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&console_fd_, &console_slave, nullptr, nullptr, &size), 0);
    const std::string console_name = ::ttyname(console_slave);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::setsid();
      ::dup2(caller_slave, 3);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      int out = ::open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      for (int fd = 4; fd < 256; ++fd) ::close(fd);
      ::setenv("DROVAN_COM1", "fd:3", 1);
      ::setenv("DROVAN_CONSOLE", console_name.c_str(), 1);
      ::setenv("DROVAN_DRIVE_C", dir_.c_str(), 1);
      ::setenv("TERM", "xterm", 1);
      ::setenv("TIDALBBS", (dir_.string() + "/").c_str(), 1);
      ::execl((bin_ + "/kelreq").c_str(), "kelreq", "-N1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(caller_slave);
    ::close(console_slave);
  }

  // Moves what the door writes: the caller's bytes into the caller's terminal, the sysop's
  // screen drained (the door must never block on it). Waits at most until the deadline.
  void pump_until(Clock::time_point deadline) {
    int timeout_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (timeout_ms < 0) timeout_ms = 0;
    struct pollfd p[2] = {{caller_fd_, POLLIN, 0}, {console_fd_, POLLIN, 0}};
    if (::poll(p, 2, std::min(timeout_ms, 50)) <= 0) return;
    char buf[8192];
    if (caller_fd_ >= 0 && (p[0].revents & (POLLIN | POLLHUP))) {
      ssize_t n = ::read(caller_fd_, buf, sizeof buf);
      if (n > 0) {
        caller_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        raw_.append(buf, static_cast<std::size_t>(n));
      }
    }
    if (p[1].revents & (POLLIN | POLLHUP)) (void)::read(console_fd_, buf, sizeof buf);
  }

  template <class Predicate>
  bool eventually(Predicate done, Clock::duration budget = screen_wait) {
    const auto deadline = Clock::now() + budget;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      pump_until(deadline);
    }
    return true;
  }
  bool caller_sees(const std::string& text) {
    return eventually([&] { return caller_.contains(text); });
  }
  // A moment with nothing asked for, so keys are not taken as one sequence.
  void settle() {
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) pump_until(until);
  }
  void caller_types(const std::string& keys) {
    ASSERT_EQ(::write(caller_fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void sysop_types(const std::string& keys) {
    ASSERT_EQ(::write(console_fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // The session up to the point; true when the order was saved on the way.
  bool go_to(Point point) {
    EXPECT_TRUE(caller_sees("Quit to BBS")) << caller_.text();
    EXPECT_TRUE(caller_sees(caller_name));
    settle();
    if (point == Point::menu) return false;
    caller_types("\r");  // Order
    settle();
    caller_types(order_subject + "\r");
    if (point == Point::mid_order) {
      caller_types(order_line.substr(0, 6));
      settle();
      return false;
    }
    caller_types(order_line + "\r");
    caller_types("\r");
    EXPECT_TRUE(caller_sees("Save Request"));
    settle();
    caller_types("\r");  // Save
    if (point == Point::mid_save) return false;
    // The order is saved once the menu is back, the highlight on Quit.
    settle();
    if (point == Point::mid_listing) {
      caller_types("\x1b[D\r");  // View Requests
      EXPECT_TRUE(caller_sees("Listing Requests")) << caller_.text();
      settle();
      return true;
    }
    if (point == Point::mid_transfer) {
      sysop_types("\x1bz");
      settle();
      sysop_types("C:\\files\\BIG.BIN\r");
      EXPECT_TRUE(eventually([&] {
        return raw_.find(
                   "**\x18"
                   "B00") != std::string::npos;
      })) << "no ZMODEM request reached the caller";
      settle();
      return true;
    }
    caller_types("\r");  // Quit: the door ends and writes the door file back
    return true;
  }

  void stop(Fault fault) {
    switch (fault) {
      case Fault::hang_up:
        ::close(caller_fd_);
        caller_fd_ = -1;
        break;
      case Fault::sigterm:
        ::kill(child_, SIGTERM);
        break;
      case Fault::sighup:
        ::kill(child_, SIGHUP);
        break;
      case Fault::sigint:
        ::kill(child_, SIGINT);
        break;
      case Fault::full_disk:
      case Fault::read_only:
        // The save has failed (or will): the desk reports it as an I/O error and ends. A
        // caller who does nothing more is left to the door's own end.
        break;
    }
  }

  // The exit code, or -1 when the door has not ended within the bound.
  int wait_exit() {
    const auto deadline = Clock::now() + exit_wait;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(child_, &status, WNOHANG);
      if (r == child_) {
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) return -1;
      if (caller_fd_ < 0 && console_fd_ < 0)
        ::usleep(20000);
      else
        pump_until(Clock::now() + std::chrono::milliseconds(50));
    }
  }

  std::string bin_;
  fs::path dir_;
  std::string original_door_file_;
  std::string earlier_;
  std::string raw_;
  int caller_fd_ = -1, console_fd_ = -1;
  pid_t child_ = -1;
  session::CallerTerminal caller_{25, 80};
};

TEST_P(FaultSweep, EndsByTheTableAndLosesNothing) {
  const Case c = GetParam();
  start_door();
  const bool saved = go_to(c.point);
  ASSERT_FALSE(HasFatalFailure());
  stop(c.fault);
  const int code = wait_exit();
  const std::string log = read_file(dir_ / "stdout.txt");

  // The exit code: a hang-up is a carrier loss (99), a host signal ends the door with 255;
  // a door already on its way out after Quit keeps its 0. A save that cannot be written is
  // an intercepted run-time error (0).
  std::set<int> allowed;
  switch (c.fault) {
    case Fault::hang_up:
      allowed = {99};
      break;
    case Fault::sigterm:
    case Fault::sighup:
    case Fault::sigint:
      allowed = {255};
      break;
    case Fault::full_disk:
    case Fault::read_only:
      allowed = {0};
      break;
  }
  if (c.point == Point::write_back) allowed.insert(0);
  EXPECT_TRUE(allowed.count(code)) << "exit code " << code << "\n" << log << caller_.text();

  // The door file: as it was, or written back whole (only the minutes left may differ).
  const std::string door_file = read_file(dir_ / "TDLDOOR.DA1");
  ASSERT_EQ(door_file.size(), original_door_file_.size());
  for (std::size_t i = 0; i < door_file.size(); ++i) {
    if (i == 1317 || i == 1318) continue;
    ASSERT_EQ(door_file[i], original_door_file_[i]) << "byte " << i;
  }

  // The requests: the earlier ones byte for byte, then the caller's whole or not at all; it
  // is there whenever it was saved before the stop.
  const std::string requests = read_file(dir_ / "desk" / "kel_req.req");
  ASSERT_TRUE(requests.starts_with(earlier_)) << "an earlier request was damaged";
  const std::string after = requests.substr(earlier_.size());
  if (saved) {
    EXPECT_EQ(after, the_order());
  } else {
    EXPECT_TRUE(after.empty() || after == the_order())
        << "a partial request: " << ::testing::PrintToString(after);
  }
  if (c.fault == Fault::full_disk || c.fault == Fault::read_only) {
    EXPECT_TRUE(after.empty()) << "the save could not have been written";
  }
}

std::vector<Case> sweep_cases() {
  std::vector<Case> cases;
  for (Point p : {Point::menu, Point::mid_order, Point::mid_save, Point::mid_listing,
                  Point::mid_transfer, Point::write_back})
    for (Fault f : {Fault::hang_up, Fault::sigterm, Fault::sighup, Fault::sigint})
      cases.push_back({p, f});
  cases.push_back({Point::mid_save, Fault::full_disk});
  cases.push_back({Point::mid_save, Fault::read_only});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Stops, FaultSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(point_name(info.param.point)) +
                                  fault_name(info.param.fault);
                         });

}  // namespace
