// Idling: an idle cut short by an interrupt lets the program look before the PC sleeps, but a
// device that interrupts at every service point cannot keep the PC from sleeping (on the
// simulated clock: from moving on).
#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/io.h"

namespace {

using namespace pc;

int handled = 0;
void count_and_end() {
  ++handled;
  outb(0x20, 0x20);
}

// Raises IRQ 4 anew at every service point, as a device that never stops asking would.
class Chatterbox : public ServiceClient {
 public:
  void service() override {
    set_irq_line(4, false);
    set_irq_line(4, true);
  }
};

class Idle : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_io();
    clock::use_simulated_clock(true);
    handled = 0;
    set_vector(irq_vector(4), count_and_end);
    outb(0x21, inb(0x21) & ~(1 << 4));
    sti();
  }
  void TearDown() override {
    remove_service_client(&chatterbox_);
    reset_io();
    clock::use_simulated_clock(false);
  }
  Chatterbox chatterbox_;
};

TEST_F(Idle, AnInterruptingDeviceCannotHoldTheClockStill) {
  add_service_client(&chatterbox_);
  const std::uint32_t start = clock::ticks();
  for (int i = 0; i < 30; ++i) idle();
  EXPECT_GT(handled, 0);
  EXPECT_GE(clock::ticks() - start, 10u) << "at most two idles in a row return without waiting";
}

TEST_F(Idle, WithNothingHappeningEveryIdleWaitsForTheNextTick) {
  const std::uint32_t start = clock::ticks();
  for (int i = 0; i < 5; ++i) idle();
  EXPECT_EQ(clock::ticks() - start, 5u);
}

}  // namespace
