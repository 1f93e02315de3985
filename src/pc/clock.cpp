// The BIOS tick count and DOS date and time from the host's local time, or from the simulated
// clock. The simulated clock counts in units of 1/1,675,000 second, in which both a tick
// (92,000 units) and a millisecond (1,675 units) are whole numbers, and its day is exactly
// 0x1800B0 ticks long, so tick arithmetic across midnight is exact.
#include "pc/clock.h"

#include <time.h>

#include <algorithm>

#include "pc/io.h"

namespace pc::clock {
namespace {

constexpr std::int64_t units_per_ms = 1675;
constexpr std::int64_t units_per_tick = 92000;
constexpr std::int64_t units_per_second = 1675000;
constexpr std::int64_t units_per_day = std::int64_t(ticks_per_day) * units_per_tick;
constexpr std::int64_t units_per_hundredth = units_per_second / 100;

struct Simulated {
  bool on = false;
  std::int64_t day = 0;           // days since 1 January 1970
  std::int64_t units_of_day = 0;  // since local midnight of that day
  std::int64_t mono_units = 0;
};
Simulated sim;

// Days since 1 January 1970 for a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int(yoe + era * 400 + (m <= 2));
}

void set_default_simulated() {
  sim.day = days_from_civil(1994, 6, 1);  // a Wednesday
  sim.units_of_day = 12 * 3600 * units_per_second;
  sim.mono_units = 1000000 * units_per_ms;
}

void advance_units(std::int64_t units) {
  if (units <= 0) return;
  sim.mono_units += units;
  sim.units_of_day += units;
  if (sim.units_of_day >= units_per_day) {
    sim.day += sim.units_of_day / units_per_day;
    sim.units_of_day %= units_per_day;
  }
}

// Host local time, cached per wall-clock second (localtime once a second, not per read).
struct HostNow {
  struct tm local;
  std::int64_t us_of_day;  // microseconds since local midnight
  long nanoseconds;
};

HostNow host_now() {
  static time_t cached_second = -1;
  static struct tm cached_tm;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cached_second) {
    localtime_r(&ts.tv_sec, &cached_tm);
    cached_second = ts.tv_sec;
  }
  HostNow now;
  now.local = cached_tm;
  now.nanoseconds = ts.tv_nsec;
  now.us_of_day = (std::int64_t(cached_tm.tm_hour) * 3600 + cached_tm.tm_min * 60 +
                   std::min(cached_tm.tm_sec, 59)) *
                      1000000 +
                  ts.tv_nsec / 1000;
  return now;
}

// Ticks since midnight for a time of day in microseconds; the last tick of the host's day
// lasts until midnight (a host day is a little longer than 0x1800B0 ticks).
std::uint32_t host_ticks(std::int64_t us_of_day) {
  const std::int64_t t = us_of_day * 1675 / 92000000;
  return std::uint32_t(std::min<std::int64_t>(t, ticks_per_day - 1));
}

std::uint32_t raw_ticks() {
  if (sim.on) return std::uint32_t(sim.units_of_day / units_per_tick);
  return host_ticks(host_now().us_of_day);
}

std::int64_t host_monotonic_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

std::uint32_t ticks() {
  pc::service();
  const std::uint32_t t = raw_ticks();
  pc::note_clock_poll(t);  // may idle until the next tick or event
  return raw_ticks();
}

Date get_date() {
  int y;
  unsigned m, d;
  std::int64_t day;
  if (sim.on) {
    day = sim.day;
    civil_from_days(day, y, m, d);
  } else {
    const HostNow now = host_now();
    y = now.local.tm_year + 1900;
    m = unsigned(now.local.tm_mon + 1);
    d = unsigned(now.local.tm_mday);
    day = days_from_civil(y, m, d);
  }
  Date out;
  out.year = std::uint16_t(y);
  out.month = std::uint8_t(m);
  out.day = std::uint8_t(d);
  out.weekday = std::uint8_t(((day % 7) + 11) % 7);  // 1 January 1970 was a Thursday
  return out;
}

TimeOfDay get_time() {
  TimeOfDay out;
  if (sim.on) {
    const std::int64_t h = sim.units_of_day / units_per_hundredth;
    out.hour = std::uint8_t(h / 360000);
    out.minute = std::uint8_t(h / 6000 % 60);
    out.second = std::uint8_t(h / 100 % 60);
    out.hundredths = std::uint8_t(h % 100);
    return out;
  }
  const HostNow now = host_now();
  out.hour = std::uint8_t(now.local.tm_hour);
  out.minute = std::uint8_t(now.local.tm_min);
  out.second = std::uint8_t(std::min(now.local.tm_sec, 59));
  out.hundredths = std::uint8_t(now.nanoseconds / 10000000);
  return out;
}

std::int64_t monotonic_ms() {
  if (sim.on) return sim.mono_units / units_per_ms;
  return host_monotonic_us() / 1000;
}

void sleep_ms(std::uint32_t ms) {
  if (sim.on) {
    advance_ms(ms);
    pc::service();
    return;
  }
  // Sleeps in short slices with a service point between them, so the lines keep moving and a
  // device's interrupt is still taken while the program waits. (Not in poll() on the clients'
  // descriptors: one that stays ready would turn the delay into a busy loop.)
  constexpr std::int64_t slice_us = 10000;
  const std::int64_t end_us = host_monotonic_us() + std::int64_t(ms) * 1000;
  for (;;) {
    pc::service();
    const std::int64_t left_us = std::min(end_us - host_monotonic_us(), slice_us);
    if (left_us <= 0) return;
    struct timespec ts {
      time_t(left_us / 1000000), long(left_us % 1000000) * 1000
    };
    nanosleep(&ts, nullptr);
  }
}

void use_simulated_clock(bool on) {
  if (on && !sim.on) set_default_simulated();
  sim.on = on;
}

bool simulated() {
  return sim.on;
}

void set_simulated(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                   std::uint8_t minute, std::uint8_t second) {
  sim.day = days_from_civil(year, month, day);
  sim.units_of_day =
      (std::int64_t(hour % 24) * 3600 + std::int64_t(minute % 60) * 60 + second % 60) *
      units_per_second;
}

void advance_ticks(std::uint32_t n) {
  advance_units(std::int64_t(n) * units_per_tick);
}

void advance_ms(std::int64_t ms) {
  advance_units(ms * units_per_ms);
}

void advance_to_next_tick() {
  advance_units(units_per_tick - sim.units_of_day % units_per_tick);
}

std::int64_t next_tick_ms() {
  if (sim.on) {
    const std::int64_t at = sim.mono_units + units_per_tick - sim.units_of_day % units_per_tick;
    return (at + units_per_ms - 1) / units_per_ms;
  }
  const std::int64_t mono_us = host_monotonic_us();
  const std::int64_t us = host_now().us_of_day;
  const std::int64_t t = host_ticks(us);
  std::int64_t boundary_us;
  if (t >= ticks_per_day - 1)
    boundary_us = std::int64_t(86400) * 1000000;
  else
    boundary_us = ((t + 1) * 92000000 + 1674) / 1675;
  const std::int64_t delta_us = std::max<std::int64_t>(boundary_us - us, 0);
  return (mono_us + delta_us + 999) / 1000;
}

}  // namespace pc::clock
