/*
 * Runs the speaker model on a simulated clock and checks what it leaves behind: a log of tones
 * with their times, and calls to a bell hook. The hook adds to a counter at file scope. The
 * fixture resets the model and zeroes the counter before each test, so each counts only its own
 * rings.
 */
#include "pc/speaker.h"

#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/io.h"

namespace {

using namespace pc;

int rings = 0;
void ring() {
  ++rings;
}

class Speaker : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::use_simulated_clock(true);
    speaker::reset();
    speaker::set_bell_hook(ring);
    rings = 0;
  }
  void TearDown() override {
    speaker::set_bell_hook(nullptr);
    speaker::reset();
    clock::use_simulated_clock(false);
  }
};

TEST_F(Speaker, RecordsEveryToneAndSilenceWithItsTime) {
  // The sleeps add 100 and 50 ms, so the silence, logged as 0 Hz, falls at t0 + 150.
  const std::int64_t t0 = clock::monotonic_ms();
  speaker::sound(880);
  EXPECT_TRUE(speaker::sounding());
  clock::sleep_ms(100);
  speaker::sound(440);
  clock::sleep_ms(50);
  speaker::no_sound();
  EXPECT_FALSE(speaker::sounding());
  const auto& e = speaker::events();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].hz, 880u);
  EXPECT_EQ(e[0].at_ms, t0);
  EXPECT_EQ(e[1].hz, 440u);
  EXPECT_EQ(e[1].at_ms, t0 + 100);
  EXPECT_EQ(e[2].hz, 0u);
  EXPECT_EQ(e[2].at_ms, t0 + 150);
  speaker::clear_events();
  EXPECT_TRUE(speaker::events().empty());
}

TEST_F(Speaker, BellRingsWhenAToneStartsAndOnlyWhenAudible) {
  speaker::sound(500);
  speaker::no_sound();
  EXPECT_EQ(rings, 0) << "headless by default";
  speaker::set_audible(true);
  speaker::sound(500);
  speaker::sound(700);  // a change of pitch is the same tone going on
  speaker::no_sound();
  speaker::sound(500);
  EXPECT_EQ(rings, 2);
}

}  // namespace
