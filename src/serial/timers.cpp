#include "serial/timers.h"

#include "pc/clock.h"
#include "pc/io.h"

namespace serial {

std::uint16_t loops_per_ms = 1;

void init_timers() {
  loops_per_ms = 1;
}

// One round of the delay loop: count down and look at the low byte of the tick count.
void calibrate_delay() {
  pc::sti();
  std::uint8_t first = pc::clock::ticks() & 0xFF;
  while ((pc::clock::ticks() & 0xFF) == first) {
  }
  std::uint8_t start = pc::clock::ticks() & 0xFF;
  std::uint32_t rounds = 0;
  std::uint32_t counter = 0xFFFFFFFF;
  while ((pc::clock::ticks() & 0xFF) == start) {
    --counter;
    ++rounds;
  }
  std::uint32_t per_ms = (rounds + 27) / 55;
  // A processor fast enough to overflow the 16-bit count keeps the largest value; the delay
  // itself is measured on the host clock anyway.
  loops_per_ms = per_ms > 0xFFFF ? 0xFFFF : per_ms == 0 ? 1 : static_cast<std::uint16_t>(per_ms);
}

std::int32_t ticks_to_seconds(std::int32_t ticks) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(ticks) + 9) * 92 / 1675);
}

std::int32_t seconds_to_ticks(std::int32_t seconds) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(seconds) * 1675 / 92);
}

std::int32_t bios_ticks() {
  return static_cast<std::int32_t>(pc::clock::ticks());
}

void timer_start(Timer& timer, std::int32_t ticks) {
  if (ticks > ticks_per_day) ticks = ticks_per_day;
  timer.start = bios_ticks();
  timer.expiry = timer.start + ticks;
}

void timer_start_seconds(Timer& timer, std::int32_t seconds) {
  timer_start(timer, seconds_to_ticks(seconds));
}

bool timer_expired(const Timer& timer) {
  std::int32_t now = bios_ticks();
  if (now > timer.expiry) return true;
  if (now >= timer.start) return false;
  // Midnight has passed since the start.
  return now + ticks_per_day > timer.expiry;
}

std::int32_t timer_elapsed_ticks(const Timer& timer) {
  std::int32_t now = bios_ticks();
  if (now >= timer.start) return now - timer.start;
  return ticks_per_day - timer.start + now;
}

std::int32_t timer_elapsed_seconds(const Timer& timer) {
  return ticks_to_seconds(timer_elapsed_ticks(timer));
}

void delay_ticks(std::int32_t ticks) {
  if (ticks <= 0) return;
  if (ticks > ticks_per_day) ticks = ticks_per_day;
  Timer timer;
  timer_start(timer, ticks);
  while (!timer_expired(timer)) pc::idle();
}

void delay_ms(std::uint16_t ms) {
  if (ms == 0) return;
  pc::clock::sleep_ms(ms);
}

}  // namespace serial
