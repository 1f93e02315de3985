/*
 * Checks one clock interface in two modes: a simulated time that moves only when told to, and the
 * host's own time. Time of day, date and a tick count that restarts at midnight are views of the
 * same moment, so advancing moves them together. The monotonic milliseconds advance with them but
 * ignore a newly set time. The mode is global, so the fixture turns simulation on and off around
 * each test, and the host tests select their mode themselves.
 */
#include "pc/clock.h"

#include <gtest/gtest.h>

#include "pc/io.h"

namespace {

using namespace pc;

class SimulatedClock : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_io();
    clock::use_simulated_clock(true);
  }
  void TearDown() override { clock::use_simulated_clock(false); }
};

TEST_F(SimulatedClock, TickCountFollowsTheTimeOfDay) {
  struct Case {
    std::uint8_t h, m, s;
    std::uint32_t ticks;  // floor(seconds * 1675 / 92)
  };
  // The last row: 23:59:59 is 86399 seconds, and 86399 * 1675 / 92 is 1573025.27, cut to 1573025.
  const Case cases[] = {
      {0, 0, 0, 0},     {0, 0, 1, 18},      {0, 0, 10, 182},       {0, 1, 0, 1092},
      {1, 0, 0, 65543}, {12, 0, 0, 786521}, {23, 59, 59, 1573025},
  };
  for (const Case& c : cases) {
    clock::set_simulated(1994, 6, 1, c.h, c.m, c.s);
    EXPECT_EQ(clock::ticks(), c.ticks) << int(c.h) << ":" << int(c.m) << ":" << int(c.s);
    const clock::TimeOfDay t = clock::get_time();
    EXPECT_EQ(t.hour, c.h);
    EXPECT_EQ(t.minute, c.m);
    EXPECT_EQ(t.second, c.s);
  }
}

TEST_F(SimulatedClock, MidnightWrapsTheTickCountAndMovesTheDate) {
  struct Case {
    std::uint16_t y;
    std::uint8_t mo, d;
    std::uint16_t next_y;
    std::uint8_t next_mo, next_d, next_weekday;
  };
  // Weekdays count from Sunday as 0, so Saturday is 6.
  const Case cases[] = {
      {1994, 6, 1, 1994, 6, 2, 4},    // Wednesday -> Thursday
      {1999, 12, 31, 2000, 1, 1, 6},  // into a new year, a Saturday
      {2000, 2, 28, 2000, 2, 29, 2},  // leap day
      {2100, 2, 28, 2100, 3, 1, 1},   // not a leap year
  };
  for (const Case& c : cases) {
    clock::set_simulated(c.y, c.mo, c.d, 23, 59, 59);
    ASSERT_EQ(clock::ticks(), 1573025u);
    // 1573025 + 14 is 1573039, the last tick of the day, and the date must not have moved yet. One
    // more tick gives 0 and the next date.
    clock::advance_ticks(14);
    EXPECT_EQ(clock::ticks(), clock::ticks_per_day - 1);
    EXPECT_EQ(clock::get_date().day, c.d);
    clock::advance_ticks(1);
    EXPECT_EQ(clock::ticks(), 0u);
    const clock::Date d = clock::get_date();
    EXPECT_EQ(d.year, c.next_y);
    EXPECT_EQ(d.month, c.next_mo);
    EXPECT_EQ(d.day, c.next_d);
    EXPECT_EQ(d.weekday, c.next_weekday);
    const clock::TimeOfDay t = clock::get_time();
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 0);
  }
}

TEST_F(SimulatedClock, AdvancingByTicksIsExactOverADay) {
  clock::set_simulated(1994, 6, 1, 0, 0, 0);
  const std::int64_t mono0 = clock::monotonic_ms();
  // A day has 1,573,040 ticks, so this lands on tick 5 of the next day.
  clock::advance_ticks(clock::ticks_per_day + 5);
  EXPECT_EQ(clock::ticks(), 5u);
  EXPECT_EQ(clock::get_date().day, 2);
  // 1,573,045 ticks at 92/1675 s each.
  EXPECT_EQ(clock::monotonic_ms() - mono0, std::int64_t(1573045) * 92000 / 1675);
}

TEST_F(SimulatedClock, MillisecondsAndHundredths) {
  clock::set_simulated(1994, 6, 1, 10, 0, 0);
  // 1234 ms reads as 1 second and 23 hundredths; the last 4 ms are cut off.
  clock::advance_ms(1234);
  clock::TimeOfDay t = clock::get_time();
  EXPECT_EQ(t.second, 1);
  EXPECT_EQ(t.hundredths, 23);
  clock::advance_ms(60 * 1000);
  t = clock::get_time();
  EXPECT_EQ(t.minute, 1);
  EXPECT_EQ(t.second, 1);
}

TEST_F(SimulatedClock, NextTickStartsWhereAdvanceToNextTickLands) {
  clock::set_simulated(1994, 6, 1, 8, 0, 0);
  clock::advance_ms(10);  // somewhere inside a tick
  const std::uint32_t t0 = clock::ticks();
  const std::int64_t expected = clock::next_tick_ms();
  EXPECT_GT(expected, clock::monotonic_ms());
  clock::advance_to_next_tick();
  EXPECT_EQ(clock::ticks(), t0 + 1);
  // A tick lasts about 54.93 ms and so rarely starts on a whole millisecond. The landing may
  // therefore be up to 1 ms before the announced time, but not after it.
  EXPECT_LE(clock::monotonic_ms(), expected);
  EXPECT_GE(clock::monotonic_ms() + 1, expected);
  // From the start of a tick the next one is a whole tick away.
  clock::advance_to_next_tick();
  EXPECT_EQ(clock::ticks(), t0 + 2);
}

TEST_F(SimulatedClock, SettingTheTimeDoesNotMoveTheMonotonicClock) {
  const std::int64_t before = clock::monotonic_ms();
  clock::set_simulated(2020, 1, 1, 3, 0, 0);
  EXPECT_EQ(clock::monotonic_ms(), before);
  // In simulated mode a sleep advances the clock by exactly its length.
  clock::sleep_ms(250);
  EXPECT_EQ(clock::monotonic_ms(), before + 250);
}

TEST(HostClock, TickCountAgreesWithTheTimeOfDay) {
  reset_io();
  clock::use_simulated_clock(false);
  const clock::TimeOfDay t = clock::get_time();
  const std::uint32_t ticks = clock::ticks();
  ASSERT_LT(ticks, clock::ticks_per_day);
  const std::int64_t from_time =
      (std::int64_t(t.hour) * 3600 + t.minute * 60 + t.second) * 1675 / 92;
  std::int64_t diff = std::int64_t(ticks) - from_time;
  if (diff < 0) diff += clock::ticks_per_day;  // midnight between the two reads
  // 200 ticks are about 11 seconds. A tick count behind the time of day fails too, since the wrap
  // above turns it into nearly a whole day.
  EXPECT_LT(diff, 200);                        // a loaded machine may stall between the reads
}

TEST(HostClock, SleepKeepsTheServicePointsGoing) {
  struct Counter : ServiceClient {
    int runs = 0;
    void service() override { ++runs; }
  } counter;
  reset_io();
  clock::use_simulated_clock(false);
  // Registers the address of a local object, so it must be removed before the test returns. The
  // check in between is an EXPECT so that a failure still reaches the removal.
  add_service_client(&counter);
  clock::sleep_ms(30);
  EXPECT_GE(counter.runs, 2) << "the lines move while the program sleeps";
  remove_service_client(&counter);
}

TEST(HostClock, NextTickIsWithinOneTick) {
  clock::use_simulated_clock(false);
  const std::int64_t before = clock::monotonic_ms();
  const std::int64_t next = clock::next_tick_ms();
  const std::int64_t after = clock::monotonic_ms();
  EXPECT_GE(next, before);
  // One tick is just under 55 ms; the bound leaves about a millisecond for rounding.
  EXPECT_LE(next, after + 56);
}

}  // namespace
