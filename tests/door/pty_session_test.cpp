// A remote session over a real pty: the door holds the slave as an inherited descriptor
// (DROVAN_COM1=fd:N), the test holds the master, as a BBS hands a caller's line to a door.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "door/door_state.h"
#include "door/key_reader.h"
#include "output/output_path.h"
#include "support/session.h"
#include "support/wait.h"

namespace {

using session::SampleBbs;
using session::Session;
using session::SessionEnd;

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    struct termios raw {};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) master = slave = -1;
  }
  ~Pty() {
    close_master();
    close_slave();
  }
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  void close_slave() {
    if (slave >= 0) ::close(slave);
    slave = -1;
  }
  // Reads from the master until the text has arrived (false when the door goes away or the
  // text does not come within the budget).
  bool read_until(const std::string& text, std::string& got) {
    return timed::read_until(
        master, timed::screen_budget, [&](std::string_view bytes) { got += bytes; },
        [&] { return got.find(text) != std::string::npos; });
  }
};

session::SessionOptions on_fd(int fd) {
  session::SessionOptions options;
  options.com1_setting = "fd:" + std::to_string(fd);
  options.simulated_clock = false;  // the far end is driven in real time
  return options;
}

TEST(PtySession, NoCarrierAtStartWhenTheOtherEndIsClosed) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  pty.close_master();
  SampleBbs bbs;
  SessionEnd end = session::run_to_exit(bbs, on_fd(pty.slave), [](Session& s) {
    s.start();
    output::write_line("started anyway");
  });
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 99);
  EXPECT_NE(end.standard_output.find("No carrier..."), std::string::npos) << end.standard_output;
  EXPECT_FALSE(end.sysop.contains("started anyway"));
}

TEST(PtySession, TheOtherEndClosingMidSessionEndsWith99) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  SampleBbs bbs;
  int master = pty.master;
  std::string got;
  bool saw_prompt = false;
  SessionEnd end = session::run_to_exit(
      bbs, on_fd(pty.slave),
      [master](Session& s) {
        ::close(master);  // the far end belongs to the test
        s.start();
        output::write_text("Your choice: ");
        for (;;) {
          std::uint8_t k = kit::get_key();
          output::write_line(PString(" got ") + static_cast<char>(k));
        }
      },
      [&] {
        pty.close_slave();
        saw_prompt = pty.read_until("Your choice: ", got);
        ::write(pty.master, "k", 1);
        pty.read_until(" got k", got);
        pty.close_master();  // the caller hangs up
      });
  EXPECT_TRUE(saw_prompt) << got;
  EXPECT_NE(got.find(" got k"), std::string::npos) << got;
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 99);
  EXPECT_NE(end.standard_output.find("No carrier..., Exiting with error level 99."),
            std::string::npos)
      << end.standard_output;
  EXPECT_TRUE(end.sysop.contains("Your choice:  got k"));
}

}  // namespace
