// A real pty as the caller's line, the test holding the slave end: through the UART driver and
// through the FOSSIL driver, text arrives intact both ways, dropping DTR hangs up, and the
// other end closing shows as no carrier.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pc/fossil.h"
#include "pc/line_backends.h"
#include "serial_fixture.h"
#include "support/wait.h"

namespace {

using namespace serial_test;
using namespace std::chrono_literals;

class PtyTest : public BothDriversTest {
 protected:
  void SetUp() override {
    start();
    std::string name, error;
    std::unique_ptr<pc::Line> line = pc::open_pty_master(name, error);
    ASSERT_TRUE(line) << error;
    slave_ = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave_, 0) << name;
    install_driver(std::move(line));
    ASSERT_NO_FATAL_FAILURE(open_com1());
    // As the door does at start-up: wait for the caller's carrier before talking.
    ASSERT_TRUE(timed::wait_until(
        timed::kScreen,
        [&] {
          pump(4);
          return carrier_detect(port_);
        },
        1ms));
  }
  void TearDown() override {
    BothDriversTest::TearDown();
    if (slave_ >= 0) ::close(slave_);
  }

  // Reads what reaches the slave until `want` bytes came, the line hangs up or the time is up.
  std::string slave_reads(std::size_t want, bool* hung_up = nullptr,
                          timed::Clock::duration budget = timed::kScreen) {
    std::string got;
    const auto deadline = timed::Clock::now() + budget;
    while (got.size() < want && timed::Clock::now() < deadline) {
      pump(4);
      const timed::Read r =
          timed::read_once(slave_, 5ms, [&](std::string_view bytes) { got.append(bytes); });
      if (r == timed::Read::closed) {
        if (hung_up) *hung_up = true;
        break;
      }
    }
    return got;
  }

  int slave_ = -1;
};

TEST_P(PtyTest, TextArrivesIntactBothWays) {
  std::string text = "KeL_GLYPH oRDeRDeSK\r\n";
  for (int c = 0; c < 256; ++c) text.push_back(static_cast<char>(c));
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the listing\r\n";
  std::uint16_t written = 0;
  put_block_direct(port_, reinterpret_cast<const std::uint8_t*>(text.data()),
                   static_cast<std::uint16_t>(text.size()), written);
  ASSERT_EQ(written, text.size());
  EXPECT_EQ(slave_reads(text.size()), text);

  const std::string typed = "Order ascee\r";
  ASSERT_EQ(::write(slave_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string got;
  timed::wait_until(
      timed::kScreen,
      [&] {
        pump(4);
        std::uint8_t c;
        while (char_ready(port_)) {
          get_char(port_, c);
          got.push_back(static_cast<char>(c));
        }
        return got.size() >= typed.size();
      },
      1ms);
  EXPECT_EQ(got, typed);
  EXPECT_TRUE(carrier_detect(port_));
}

TEST_P(PtyTest, DroppingDtrHangsUp) {
  put_string(port_, "bye\r\n");
  EXPECT_EQ(slave_reads(5), "bye\r\n");
  set_dtr(port_, false);
  bool hung_up = false;
  slave_reads(1 << 20, &hung_up);
  EXPECT_TRUE(hung_up);
}

TEST_P(PtyTest, TheOtherEndClosingShowsAsNoCarrier) {
  ::close(slave_);
  slave_ = -1;
  EXPECT_TRUE(timed::wait_until(
      timed::kScreen,
      [&] {
        pump(4);
        return !carrier_detect(port_);
      },
      1ms));
}

// A pty has no RTS wire: the line itself holds the caller's input while the driver's flow
// control keeps RTS low, so a caller typing faster than the door reads loses nothing.
TEST_P(PtyTest, AFastCallerIsHeldOffInsteadOfOverrunningTheRing) {
  if (GetParam() != Driver::uart) GTEST_SKIP() << "the UART driver's flow control";
  enable_hw_flow(port_, 4000, 500, 10);
  std::string sent;
  for (int i = 0; sent.size() < 20000; ++i) sent += "paste line " + std::to_string(i) + "\r\n";
  std::size_t written = 0;
  // The far end pushes as fast as the kernel lets it while the door does not read, for a few
  // seconds at the most.
  const auto push_end = timed::Clock::now() + 5s;
  while (written < sent.size() && timed::Clock::now() < push_end) {
    ssize_t n = ::write(slave_, sent.data() + written, sent.size() - written);
    if (n > 0) written += static_cast<std::size_t>(n);
    pump(4);
    if (n <= 0) ::usleep(200);
    if (written >= 12000) break;  // well past the ring's 5000 bytes
  }
  for (int i = 0; i < 200; ++i) pump(4);
  EXPECT_EQ(port_->overflow_count, 0);
  std::string got;
  const auto deadline = timed::Clock::now() + timed::kScreen;
  while (got.size() < sent.size() && timed::Clock::now() < deadline) {
    if (written < sent.size()) {
      ssize_t n = ::write(slave_, sent.data() + written, sent.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    pump(4);
    std::uint8_t c;
    while (char_ready(port_)) {
      get_char(port_, c);
      got.push_back(static_cast<char>(c));
    }
    if (got.size() < sent.size()) ::usleep(100);
  }
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "nothing lost or reordered";
  EXPECT_EQ(port_->overflow_count, 0);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, PtyTest, ::testing::Values(Driver::uart, Driver::fossil),
                         driver_name);

}  // namespace
