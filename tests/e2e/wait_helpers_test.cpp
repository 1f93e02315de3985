// The tests' time-bounded waits on a descriptor the far side has hung up, which polls ready at
// once for ever: a pause still lasts its whole period, a wait for text gives up at once instead
// of spinning to its deadline, and output that stops counts as quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

struct HungUpPty {
  int master = -1;
  explicit HungUpPty(const std::string& last_words) {
    int slave = -1;
    struct termios raw {};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return;
    (void)!::write(slave, last_words.data(), last_words.size());
    ::close(slave);
  }
  ~HungUpPty() {
    if (master >= 0) ::close(master);
  }
};

TEST(WaitHelpers, AHungUpLineEndsReadsButNotPauses) {
  std::string got;
  const timed::Sink take = [&](std::string_view bytes) { got += bytes; };
  {
    HungUpPty line("bye");
    ASSERT_GE(line.master, 0);
    const auto start = timed::Clock::now();
    EXPECT_FALSE(timed::read_for(line.master, 300ms, take)) << "the line closed";
    EXPECT_GE(timed::Clock::now() - start, 300ms) << "the pause ended early";
    EXPECT_EQ(got, "bye") << "what came before the hang-up is taken in";
  }
  {
    HungUpPty line("no prompt here");
    const auto start = timed::Clock::now();
    EXPECT_FALSE(timed::read_until(line.master, timed::screen_budget, take,
                                   [&] { return got.find("Enter") != std::string::npos; }));
    EXPECT_LT(timed::Clock::now() - start, timed::screen_budget / 2) << "waited out the budget";
  }
  {
    HungUpPty line("last screen");
    got.clear();
    EXPECT_TRUE(timed::read_until_quiet(line.master, 200ms, timed::screen_budget, take));
    EXPECT_EQ(got, "last screen");
  }
}

}  // namespace
