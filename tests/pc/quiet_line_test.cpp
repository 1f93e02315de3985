// A UART on a descriptor line that has been quiet for a while: the model leaves the line alone
// between the line's own looks at its descriptor, and those looks still come as often, counted
// in service points, as if it had been asked at every one. So input typed while nobody
// serviced the line (a shell ran), a hang-up and queued output are all seen within a few
// service points once time has passed, and an idle sees input at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pc/io.h"
#include "pc/lines.h"
#include "pc/uart16550.h"
#include "support/wait.h"

namespace {

using namespace pc::uart_bits;
using pc::reg_ier, pc::reg_iir_fcr, pc::reg_lcr, pc::reg_lsr, pc::reg_mcr, pc::reg_msr,
    pc::reg_rbr_thr;

constexpr std::uint16_t base = 0x3F8;
// The line looks at its descriptor at every 16th service point; one more brings the byte
// into the FIFO. Anything far above this means skipped service points went uncounted.
constexpr int max_points_to_notice = 32;

class QuietLine : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::reset_io();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    far_ = pair[1];
    std::string error;
    auto line = pc::open_line("fd:" + std::to_string(pair[0]), error);
    ASSERT_TRUE(line) << error;
    uart_ = pc::make_uart(pc::UartType::u16550A, base, 4, std::move(line));
    pc::outb(base + reg_mcr, mcr_dtr | mcr_rts);
    pc::outb(base + reg_iir_fcr, fcr_enable);
    // Long enough without news for the line to call itself quiet.
    for (int i = 0; i < 1000; ++i) pc::inb(base + reg_lsr);
    pc::inb(base + reg_msr);  // deltas of the start read away
    ::usleep(2000);           // well past the line's retry time for an empty read
  }
  void TearDown() override {
    uart_.reset();
    if (far_ >= 0) ::close(far_);
    pc::reset_io();
  }
  // Service points (register reads) until the condition holds, or -1.
  template <typename Condition>
  int points_until(Condition condition, int limit = 100000) {
    for (int n = 1; n <= limit; ++n) {
      if (condition()) return n;
    }
    return -1;
  }

  int far_ = -1;
  std::unique_ptr<pc::Uart16550> uart_;
};

TEST_F(QuietLine, InputTypedMeanwhileArrivesWithinAFewServicePoints) {
  ASSERT_EQ(::write(far_, "xyz", 3), 3);
  ::usleep(2000);
  int n = points_until([] { return (pc::inb(base + reg_lsr) & lsr_data_ready) != 0; });
  ASSERT_GT(n, 0);
  EXPECT_LE(n, max_points_to_notice);
  std::string got;
  while (pc::inb(base + reg_lsr) & lsr_data_ready) got += char(pc::inb(base + reg_rbr_thr));
  EXPECT_EQ(got, "xyz");
}

TEST_F(QuietLine, AnIdleSeesInputAtOnce) {
  ASSERT_EQ(::write(far_, "k", 1), 1);
  pollfd p{far_, POLLOUT, 0};
  ::poll(&p, 1, 1000);
  pc::idle();
  // The idle's own service point took the byte: the register read finds it waiting.
  EXPECT_TRUE(pc::inb(base + reg_lsr) & lsr_data_ready);
  EXPECT_EQ(pc::inb(base + reg_rbr_thr), 'k');
}

TEST_F(QuietLine, AHangUpShowsAsCarrierLoss) {
  ASSERT_TRUE(pc::inb(base + reg_msr) & msr_dcd);
  ::close(far_);
  far_ = -1;
  ::usleep(2000);
  int n = points_until([] { return (pc::inb(base + reg_msr) & msr_delta_dcd) != 0; });
  ASSERT_GT(n, 0);
  EXPECT_LE(n, max_points_to_notice);
  EXPECT_FALSE(pc::inb(base + reg_msr) & msr_dcd);
}

TEST_F(QuietLine, EveryByteSentGoesOutAndNoneTwice) {
  std::string sent;
  for (int i = 0; i < 300; ++i) {
    ASSERT_GT(points_until([] { return (pc::inb(base + reg_lsr) & lsr_thr_empty) != 0; }), 0);
    const char c = char('a' + i % 26);
    pc::outb(base + reg_rbr_thr, std::uint8_t(c));
    sent += c;
  }
  ::usleep(2000);
  // The queued tail goes at the line's next look at its descriptor.
  int n = points_until([] { return (pc::inb(base + reg_lsr) & lsr_tx_empty) != 0; });
  ASSERT_GT(n, 0);
  for (int i = 0; i < max_points_to_notice; ++i) pc::inb(base + reg_lsr);
  std::string got;
  timed::read_until(
      far_, timed::screen_budget, [&](std::string_view bytes) { got += bytes; },
      [&] { return got.size() >= sent.size(); });
  EXPECT_EQ(got, sent);
}

// A program that drains its output before it lets go of the port (the sysop's shell) waits for
// TEMT, then gives the line one idle to pass it on. On a paced line that is quiet, TEMT must
// not come while a byte the transmitter handed on is still to be refused by the line.
TEST(QuietPacedLine, TemtComesOnlyOnceTheLineHasTakenEveryByte) {
  pc::reset_io();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string error;
  auto line = pc::open_line("fd:" + std::to_string(pair[0]) + ",pace", error);
  ASSERT_TRUE(line) << error;
  auto uart = pc::make_uart(pc::UartType::u16550A, base, 4, std::move(line));
  pc::outb(base + reg_lcr, lcr_dlab);  // 300 bit/s: a byte each 33 ms
  pc::outb(base + reg_rbr_thr, 384 & 0xFF);
  pc::outb(base + reg_ier, 384 >> 8);
  pc::outb(base + reg_lcr, 0x03);
  pc::outb(base + reg_mcr, mcr_dtr | mcr_rts);
  for (int i = 0; i < 1000; ++i) pc::inb(base + reg_lsr);  // quiet
  pc::inb(base + reg_msr);
  ::usleep(2000);

  pc::outb(base + reg_rbr_thr, 'a');  // the one byte the bucket holds
  pc::outb(base + reg_rbr_thr, 'b');  // refused for a byte time
  EXPECT_TRUE(timed::wait_until(timed::screen_budget, [] {
    if (pc::inb(base + reg_lsr) & lsr_tx_empty) return true;
    pc::idle();
    return false;
  }));
  pc::idle();
  std::string got;
  timed::read_until(
      pair[1], std::chrono::milliseconds(300), [&](std::string_view bytes) { got += bytes; },
      [&] { return got.size() >= 2; });
  EXPECT_EQ(got, "ab") << "TEMT came with a byte still in the transmitter";
  uart.reset();
  ::close(pair[1]);
  pc::reset_io();
}

}  // namespace
