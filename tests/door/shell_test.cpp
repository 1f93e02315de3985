// The sysop's shell: run_command's result, the port held quiet while the child runs and
// active again afterwards, the PROMPT the child gets, and what the caller sees around it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "door/door_state.h"
#include "door/sysop_actions.h"
#include "output/output_path.h"
#include "pc/io.h"
#include "serial/com_port.h"
#include "serial/port_layer.h"
#include "support/session.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using session::SampleBbs;
using session::Session;

constexpr std::uint16_t com1 = 0x3F8;
constexpr std::uint8_t ier = 1, mcr = 4, out2 = 0x08, irq4_mask = 0x10;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct UartView {
  std::uint8_t ier = 0, mcr = 0, pic_mask = 0;
};
UartView look_at_com1() {
  return {pc::inb(com1 + ier), pc::inb(com1 + mcr), pc::inb(0x21)};
}

// The child and the test meet while the door waits for the child: the child's command marks a
// file and waits (up to a minute by the clock) for the test's answer; in between the test acts on
// the PC, whose own thread is held in the wait for the child.
class WhileTheChildRuns {
 public:
  explicit WhileTheChildRuns(const fs::path& dir) : up_(dir / "child-up"), go_(dir / "go-on") {}
  // Shell commands that mark the rendezvous and wait for the test (no "<" or ">": in a
  // command tail they are the door's own redirections).
  std::string command() const {
    return "touch " + up_.string() + "; end=$(($(date +%s) + 60)); while [ ! -e " + go_.string() +
           " ] && [ $(date +%s) -lt $end ]; do sleep 0.01; done";
  }
  void start(std::function<void()> action) {
    thread_ = std::thread([this, action] {
      met_ = timed::wait_until(timed::process_end_budget, [&] { return fs::exists(up_); });
      if (met_) action();
      std::ofstream(go_) << "go\n";
    });
  }
  // After the door has come back from the child.
  bool join() {
    thread_.join();
    return met_;
  }

 private:
  fs::path up_, go_;
  std::thread thread_;
  bool met_ = false;
};

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"COMSPEC", "SHELL", "PROMPT", "PS1"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv("COMSPEC", "/bin/sh", 1);
    dir_ = fs::path(bbs_.dir()) / "shell";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    session_.reset();
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  Session& start() {
    session_ = std::make_unique<Session>(bbs_);
    session_->start();
    return *session_;
  }

  SampleBbs bbs_;
  std::unique_ptr<Session> session_;
  fs::path dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(Shell, RunCommandGivesTheChildsExitCode) {
  start();
  struct Case {
    const char* command;
    std::uint16_t result;
  };
  const Case cases[] = {{"exit 3", 3}, {"exit 0", 0}, {"true; exit 255", 255}};
  for (const auto& c : cases) EXPECT_EQ(kit::run_command(c.command), c.result) << c.command;
}

TEST_F(Shell, PortIsQuietWhileTheChildRunsAndWorksAfterwards) {
  Session& s = start();
  const UartView before = look_at_com1();
  ASSERT_NE(before.ier, 0) << "the door's port takes interrupts";
  ASSERT_TRUE(before.mcr & out2);
  ASSERT_FALSE(before.pic_mask & irq4_mask);

  WhileTheChildRuns meeting(dir_);
  UartView during;
  meeting.start([&] { during = look_at_com1(); });
  EXPECT_EQ(kit::run_command(meeting.command()), 0);
  ASSERT_TRUE(meeting.join()) << "the child never ran";

  EXPECT_EQ(during.ier, 0);
  EXPECT_FALSE(during.mcr & out2) << "OUT2 off: the UART cannot interrupt";
  EXPECT_TRUE(during.pic_mask & irq4_mask) << "IRQ 4 masked at the controller";
  EXPECT_TRUE(during.mcr & 0x01) << "DTR stays up: the caller is not hung up";

  const UartView after = look_at_com1();
  EXPECT_EQ(after.ier, before.ier);
  EXPECT_EQ(after.mcr, before.mcr);
  EXPECT_FALSE(after.pic_mask & irq4_mask);
  output::write_text("Still with you.");
  s.pump();
  EXPECT_TRUE(s.caller_screen().contains("Still with you."));
  EXPECT_EQ(s.line().hangups, 0);
}

// Through the UART driver and through the FOSSIL driver, whose buffer takes only what fits
// and leaves the rest on the line.
class ShellOnEachDriver : public Shell, public ::testing::WithParamInterface<int> {};

TEST_P(ShellOnEachDriver, ShellGivesTheChildItsPromptAndDropsWhatTheCallerTypedMeanwhile) {
  bbs_.door_file.set_port_driver(static_cast<std::uint8_t>(GetParam()));
  bbs_.write();
  // A command processor that notes the PROMPT it was given and what the caller meanwhile sees,
  // and lets the caller type while it runs.
  const fs::path script = dir_ / "shell.sh";
  const fs::path prompt = dir_ / "prompt.txt";
  WhileTheChildRuns meeting(dir_);
  std::ofstream(script) << "printf '%s' \"$PROMPT\" > " << prompt.string() << "\n"
                        << meeting.command() << "\n";
  ::setenv("COMSPEC", ("/bin/sh " + script.string()).c_str(), 1);
  Session& s = start();
  s.line().max_send_per_call = 1;  // a slow line: the text is still on its way at the key
  std::string seen_during;
  meeting.start([&] {
    seen_during = s.caller_screen().text();
    // Typed (or pasted) while nobody serviced the line: more than the port's input ring holds.
    s.caller_types("\x1b[C\x1b[C\x1b[C\r" + std::string(6000, 'x') + "\r");
  });
  kit::dos_shell();
  ASSERT_TRUE(meeting.join()) << "the shell never ran";

  EXPECT_EQ(read_file(prompt), "Type \"EXIT\" to return to DROVAN Version 2.66$_$p$g");
  EXPECT_NE(seen_during.find("SysOp has left the building..."), std::string::npos) << seen_during;
  EXPECT_EQ(seen_during.find("Thnx for waiting."), std::string::npos) << seen_during;
  s.pump();
  EXPECT_TRUE(s.caller_screen().contains("SysOp has left the building...Thnx for waiting."))
      << s.caller_screen().text();
  // Nothing the caller typed during the shell is left to be read as keys.
  for (int i = 0; i < 50; ++i) pc::service();
  EXPECT_TRUE(s.line().from_far.empty());
  EXPECT_EQ(input_count(kit::door.port), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ShellOnEachDriver, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 3 ? "fossil" : "uart"; });

TEST_F(Shell, OnASlowLineTheCallerHasTheGoodbyeBeforeTheShellStarts) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const int caller = ends[0];
  ::fcntl(caller, F_SETFL, O_NONBLOCK);
  session::SessionOptions options;
  options.com1_setting = "fd:" + std::to_string(ends[1]) + ",pace";
  options.simulated_clock = false;  // the line keeps to its bit rate on the host clock
  session_ = std::make_unique<Session>(bbs_, options);
  session_->start();
  set_line(kit::door.port, 2400, 0, 8, 1);  // 30 characters take an eighth of a second

  const fs::path script = dir_ / "shell.sh";
  WhileTheChildRuns meeting(dir_);
  std::ofstream(script) << meeting.command() << "\n";
  ::setenv("COMSPEC", ("/bin/sh " + script.string()).c_str(), 1);
  std::string received;
  auto take = [&] {
    char buf[256];
    for (ssize_t n; (n = ::read(caller, buf, sizeof buf)) > 0;)
      received.append(buf, static_cast<std::size_t>(n));
  };
  meeting.start(take);
  kit::dos_shell();
  ASSERT_TRUE(meeting.join()) << "the shell never ran";
  EXPECT_NE(received.find("SysOp has left the building..."), std::string::npos)
      << "while the shell ran the caller had: " << received;
  session_.reset();
  ::close(caller);
}

}  // namespace
