// The PC's clock: the BIOS tick count (ticks since local midnight at 0040:006C, 1675/92 per
// second, back to 0 after 0x1800B0 ticks), the DOS date and time of day, and sleeping on the
// host clock. The host clock is the real one unless a test switches to the simulated clock,
// which stands still until set or advanced and moves to the next tick whenever the program
// idles, so long time-outs run in milliseconds and exactly.
#pragma once

#include <cstdint>

namespace pc::clock {

constexpr std::uint32_t ticks_per_day = 0x1800B0;  // 1,573,040

// The tick count as the BIOS keeps it (a service point).
std::uint32_t ticks();

struct Date {
  std::uint16_t year;    // 1980..2099
  std::uint8_t month;    // 1..12
  std::uint8_t day;      // 1..31
  std::uint8_t weekday;  // 0 = Sunday
};
struct TimeOfDay {
  std::uint8_t hour, minute, second, hundredths;
};
// INT 21h AH=2Ah and AH=2Ch.
Date get_date();
TimeOfDay get_time();

// Milliseconds of the host's monotonic clock (simulated: the simulated time).
std::int64_t monotonic_ms();
// Sleeps on the host clock (simulated: advances the simulated time).
void sleep_ms(std::uint32_t ms);

// ---- the simulated clock (tests) ----
void use_simulated_clock(bool on);
bool simulated();
// Sets the simulated date and local time of day.
void set_simulated(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                   std::uint8_t minute, std::uint8_t second);
void advance_ticks(std::uint32_t n);
void advance_ms(std::int64_t ms);
// Idling with the simulated clock: moves to the start of the next tick.
void advance_to_next_tick();
// The host time (ms on the monotonic clock) at which the next tick starts; for idle().
std::int64_t next_tick_ms();

}  // namespace pc::clock
