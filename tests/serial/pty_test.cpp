// A real pty as the caller's line, the test holding the slave end: through the UART driver and
// through the FOSSIL driver, text arrives intact both ways, dropping DTR hangs up, and the
// other end closing shows as no carrier.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "pc/fossil.h"
#include "pc/line_backends.h"
#include "pc/runtime.h"
#include "serial_fixture.h"
#include "support/wait.h"

namespace serial {

namespace {

using namespace fixture;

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
    ASSERT_NO_FATAL_FAILURE(open_com1(ring_size_));
    // As the door does at start-up: wait for the caller's carrier before talking.
    ASSERT_TRUE(timed::run_until(
        timed::screen_budget, [&] { return carrier_detect(port_); },
        [] {
          pump(4);
          ::usleep(1000);
        }));
  }
  void TearDown() override {
    BothDriversTest::TearDown();
    if (slave_ >= 0) ::close(slave_);
  }

  // Reads what reaches the slave until `want` bytes came, the line hangs up or the budget is
  // spent.
  std::string slave_reads(std::size_t want, bool* hung_up = nullptr) {
    std::string got;
    const auto deadline = timed::Clock::now() + timed::screen_budget;
    while (got.size() < want && timed::Clock::now() < deadline) {
      pump(4);
      pollfd p{slave_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(slave_, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (hung_up) *hung_up = true;
        break;
      }
    }
    return got;
  }

  // Takes what the port has received so far.
  void take_input(std::string& got) {
    std::uint8_t c;
    while (char_ready(port_)) {
      get_char(port_, c);
      got.push_back(static_cast<char>(c));
    }
  }

  int slave_ = -1;
  std::uint16_t ring_size_ = 5000;
};

// Rings of 12000 bytes: whole pages inside each, wherever the heap puts them.
class PtyTestLargeRings : public PtyTest {
 protected:
  PtyTestLargeRings() { ring_size_ = 12000; }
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
  timed::run_until(
      timed::screen_budget, [&] { return got.size() >= typed.size(); },
      [&] {
        pump(4);
        take_input(got);
        if (got.size() < typed.size()) ::usleep(1000);
      });
  EXPECT_EQ(got, typed);
  EXPECT_TRUE(carrier_detect(port_));
}

// Pages of [start, start + size) that are resident.
long resident_pages(const void* start, std::size_t size) {
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(start) + size;
  std::vector<unsigned char> pages((to - from + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, pages.data()) != 0) return -1;
  return std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
}

// Before a long wait a node gives back what its emptied rings and line queue hold: a screen
// written through the port leaves the transmit ring's pages all written, and they go; the
// bytes that come after, both ways, are not touched by it.
TEST_P(PtyTestLargeRings, EmptiedBuffersAreGivenBackAndTheLineGoesOnIntact) {
  const auto screen = [](char tag) {
    std::string text;
    for (int i = 0; text.size() < 11000; ++i)
      text += std::string("\x1b[0;1;36m") + tag + " menu row " + std::to_string(i) + "\r\n";
    return text;
  };
  const auto send = [&](const std::string& text) {
    std::uint16_t written = 0;
    put_block_direct(port_, reinterpret_cast<const std::uint8_t*>(text.data()),
                     static_cast<std::uint16_t>(text.size()), written);
    ASSERT_EQ(written, text.size());
    EXPECT_EQ(slave_reads(text.size()), text);
  };
  const auto typed_arrives = [&](const std::string& typed) {
    ASSERT_EQ(::write(slave_, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string got;
    timed::run_until(
        timed::screen_budget, [&] { return got.size() >= typed.size(); },
        [&] {
          pump(4);
          take_input(got);
          if (got.size() < typed.size()) ::usleep(1000);
        });
    EXPECT_EQ(got, typed);
  };
  ASSERT_NO_FATAL_FAILURE(send(screen('a')));
  typed_arrives("first key\r");

  // A whole page inside the UART driver's transmit ring (the FOSSIL driver has none): partial
  // pages are shared with other blocks and stay.
  const void* ring_page = nullptr;
  if (port_->out_buffer != nullptr) {
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t ring = reinterpret_cast<std::uintptr_t>(port_->out_buffer);
    const std::uintptr_t first = (ring + page - 1) & ~(page - 1);
    ASSERT_LE(first + page, ring + port_->out_size);
    ring_page = reinterpret_cast<const void*>(first);
    EXPECT_EQ(resident_pages(ring_page, 1), 1) << "the screen went through the whole ring";
  }
  pc::runtime::give_back_unused_memory();
  if (ring_page != nullptr) {
    EXPECT_EQ(resident_pages(ring_page, 1), 0);
  }

  ASSERT_NO_FATAL_FAILURE(send(screen('b')));
  typed_arrives("second key\r");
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
  EXPECT_TRUE(timed::run_until(
      timed::screen_budget, [&] { return !carrier_detect(port_); },
      [] {
        pump(4);
        ::usleep(1000);
      }));
}

// A pty has no RTS wire: the line itself holds the caller's input while the driver's flow
// control keeps RTS low, so a caller typing faster than the door reads loses nothing.
TEST_P(PtyTest, AFastCallerIsHeldOffInsteadOfOverrunningTheRing) {
  if (GetParam() != Driver::uart) GTEST_SKIP() << "the UART driver's flow control";
  enable_hw_flow(port_, 4000, 500, 10);
  std::string sent;
  for (int i = 0; sent.size() < 20000; ++i) sent += "paste line " + std::to_string(i) + "\r\n";
  std::size_t written = 0;
  auto push = [&] {
    ssize_t n = ::write(slave_, sent.data() + written, sent.size() - written);
    if (n > 0) written += static_cast<std::size_t>(n);
    return n > 0;
  };
  // The far end pushes as fast as the kernel lets it while the door does not read, until it is
  // well past the ring's 5000 bytes.
  timed::run_until(
      timed::screen_budget, [&] { return written >= 12000; },
      [&] {
        const bool moved = push();
        pump(4);
        if (!moved) ::usleep(200);
      });
  // A while of service points with the ring full: the line must go on holding the input back.
  timed::run_until(
      timed::Clock::now() + std::chrono::milliseconds(200), [] { return false; },
      [] {
        pump(4);
        ::usleep(1000);
      });
  EXPECT_EQ(port_->overflow_count, 0);
  std::string got;
  timed::run_until(
      timed::screen_budget, [&] { return got.size() >= sent.size(); },
      [&] {
        if (written < sent.size()) push();
        pump(4);
        take_input(got);
        if (got.size() < sent.size()) ::usleep(100);
      });
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "nothing lost or reordered";
  EXPECT_EQ(port_->overflow_count, 0);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, PtyTest, ::testing::Values(Driver::uart, Driver::fossil),
                         driver_name);
INSTANTIATE_TEST_SUITE_P(BothDrivers, PtyTestLargeRings,
                         ::testing::Values(Driver::uart, Driver::fossil), driver_name);

}  // namespace

}  // namespace serial
