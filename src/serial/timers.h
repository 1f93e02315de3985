// Time-out timers on the BIOS tick count (about 18.2 ticks per second, back to 0 at midnight
// after 1,573,040 ticks) and the millisecond delay.
#pragma once

#include <cstdint>

namespace serial {

constexpr std::int32_t ticks_per_day = 1573040;

struct Timer {
  std::int32_t start = 0;
  std::int32_t expiry = 0;
};

// Delay-loop rounds per millisecond, measured by calibrate_delay().
extern std::uint16_t loops_per_ms;

// Locates the tick counter. The delay is measured on the host clock, so start-up does not
// spend two ticks calibrating; calibrate_delay() measures loops_per_ms on request.
void init_timers();
void calibrate_delay();

std::int32_t ticks_to_seconds(std::int32_t ticks);
std::int32_t seconds_to_ticks(std::int32_t seconds);

// The BIOS tick count as a timer sees it.
std::int32_t bios_ticks();

void timer_start(Timer& timer, std::int32_t ticks);
void timer_start_seconds(Timer& timer, std::int32_t seconds);
bool timer_expired(const Timer& timer);
std::int32_t timer_elapsed_ticks(const Timer& timer);
std::int32_t timer_elapsed_seconds(const Timer& timer);

// Waits the given ticks, idling between polls of the timer (no CPU is burnt).
void delay_ticks(std::int32_t ticks);
// Stays n milliseconds; sleeps on the host clock.
void delay_ms(std::uint16_t ms);

}  // namespace serial
