// Tick timers and delays on the simulated clock.
#include "serial/timers.h"

#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/io.h"

namespace serial {

namespace {

// Starts each test at noon with the timers freshly initialised, so no test inherits a tick count
// from another and midnight is crossed only where a test sets it up.
class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::reset_io();
    pc::clock::use_simulated_clock(true);
    pc::clock::set_simulated(2026, 3, 14, 12, 0, 0);
    init_timers();
  }
  void TearDown() override { pc::clock::use_simulated_clock(false); }

  // Moves the simulated clock forward until the tick count reads exactly `target`.
  static void run_clock_to(std::int32_t target) {
    // The tick count falls back to 0 at midnight, so the loop tests for equality, not for having
    // passed the target. The three-day bound turns a target that never comes into a failed
    // assertion instead of an endless loop.
    for (int i = 0; i < 3 * ticks_per_day && bios_ticks() != target; i += 1)
      pc::clock::advance_ticks(1);
    ASSERT_EQ(bios_ticks(), target);
  }
};

TEST(TickConversion, RoundsAsTheBiosClockRuns) {
  struct Row {
    std::int32_t ticks, seconds;
  };
  // At about 18.2 ticks a second, 18 ticks are 0.99 s and round to 1, while 182 make exactly 10.
  for (Row r : {Row{18, 1}, Row{182, 10}, Row{0, 0}, Row{ticks_per_day, 86400}})
    EXPECT_EQ(ticks_to_seconds(r.ticks), r.seconds) << r.ticks;
  for (Row r : {Row{182, 10}, Row{1092, 60}, Row{0, 0}, Row{18, 1}})
    EXPECT_EQ(seconds_to_ticks(r.seconds), r.ticks) << r.seconds;
}

TEST_F(TimersTest, RunsForItsTicksAndNoLonger) {
  Timer t;
  timer_start(t, 20);
  pc::clock::advance_ticks(20);
  EXPECT_FALSE(timer_expired(t));  // expiry is the last tick still inside
  EXPECT_EQ(timer_elapsed_ticks(t), 20);
  pc::clock::advance_ticks(1);
  EXPECT_TRUE(timer_expired(t));
  // 21 ticks are about 1.15 s, reported as 1.
  EXPECT_EQ(timer_elapsed_seconds(t), 1);
}

TEST_F(TimersTest, SurvivesMidnight) {
  pc::clock::set_simulated(2026, 3, 14, 23, 59, 50);
  run_clock_to(ticks_per_day - 10);
  Timer t;
  timer_start(t, 20);
  pc::clock::advance_ticks(15);
  // The timer started 10 ticks before midnight, so 15 ticks later the count reads 5, below the
  // start value. Elapsed time must therefore add a day: 5 + ticks_per_day - (ticks_per_day - 10) =
  // 15.
  ASSERT_EQ(bios_ticks(), 5);
  EXPECT_FALSE(timer_expired(t));
  EXPECT_EQ(timer_elapsed_ticks(t), 15);
  pc::clock::advance_ticks(6);
  ASSERT_EQ(bios_ticks(), 11);
  EXPECT_TRUE(timer_expired(t));
}

TEST_F(TimersTest, LongerThanADayIsCutToADay) {
  Timer a, b;
  timer_start(a, 2000000);
  timer_start(b, ticks_per_day);
  EXPECT_EQ(a.expiry - a.start, ticks_per_day);
  // Equal only because both timers start on the same tick; the simulated clock does not move
  // between the two calls.
  EXPECT_EQ(a.expiry, b.expiry);
  timer_start_seconds(a, 10);
  EXPECT_EQ(a.expiry - a.start, 182);
}

TEST_F(TimersTest, DelayTicksWaitsOnTheClock) {
  std::int32_t before = bios_ticks();
  delay_ticks(5);
  std::int32_t waited = bios_ticks() - before;
  EXPECT_GE(waited, 6);  // until the timer has expired, not merely reached
  EXPECT_LE(waited, 7);
  std::int64_t before_ms = pc::clock::monotonic_ms();
  delay_ticks(0);
  delay_ticks(-3);
  // Zero and negative delays return without moving the clock.
  EXPECT_EQ(pc::clock::monotonic_ms(), before_ms);
}

TEST_F(TimersTest, DelayMsStaysItsMilliseconds) {
  std::int64_t before = pc::clock::monotonic_ms();
  delay_ms(250);
  EXPECT_GE(pc::clock::monotonic_ms() - before, 250);
  before = pc::clock::monotonic_ms();
  delay_ms(0);
  EXPECT_EQ(pc::clock::monotonic_ms(), before);
}

}  // namespace

}  // namespace serial
