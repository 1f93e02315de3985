// The transfer link on host descriptors as a client of the virtual PC's idle: bytes it takes
// out of the descriptor at an idle's own service point are news, so that idle returns to the
// program instead of sleeping to its deadline with them unread (a ZACK left waiting that way
// held a ZMODEM sender until its next time-out).
#include "support/fd_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pc/clock.h"
#include "pc/io.h"

namespace {

class FdLinkIdle : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::clock::use_simulated_clock(true);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
  }
  void TearDown() override {
    ::close(sv_[0]);
    ::close(sv_[1]);
    pc::clock::use_simulated_clock(false);
  }
  int sv_[2] = {-1, -1};
};

TEST_F(FdLinkIdle, InputTakenInAtAnIdleEndsThatIdle) {
  FdLink link(sv_[0], sv_[0]);
  pc::idle();  // whatever the link had to do at start
  ASSERT_FALSE(link.char_ready());

  const char answer[] =
      "**\x18"
      "B0300000000abcd\r\x8a";
  ASSERT_EQ(::write(sv_[1], answer, sizeof answer - 1), static_cast<ssize_t>(sizeof answer - 1));
  // The idle's service point reads the bytes into the link; with the simulated clock an idle
  // that sleeps moves time on to the next tick, one that returns for news leaves it.
  const std::int64_t before = pc::clock::monotonic_ms();
  pc::idle();
  EXPECT_EQ(pc::clock::monotonic_ms(), before) << "the idle slept with the answer unread";
  ASSERT_TRUE(link.char_ready());
  EXPECT_EQ(link.get_char(), '*');
}

}  // namespace
