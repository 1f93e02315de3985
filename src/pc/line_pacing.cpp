/*
 * Keeps a token bucket counted in bytes: set_rate fills it, allowance and wait_us top it up from
 * the monotonic clock, and consume takes out what was sent. Callers ask allowance first, since
 * consume checks nothing and can push the count below zero. Less than one byte left marks the
 * bucket dry.
 */
#include "pc/line_pacing.h"

#include <time.h>

#include <algorithm>
#include <cstdint>

namespace pc {

std::int64_t host_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

double LinePacer::burst() const {
  return std::max(1.0, bytes_per_second_ / 50.0);
}

double LinePacer::quantum() const {
  return std::max(1.0, burst() / 2);
}

void LinePacer::set_rate(std::uint32_t bits_per_second) {
  bytes_per_second_ = bits_per_second / 10;
  // Rates of 1 to 9 bit/s divide to 0, which would mean unpaced, so they become one byte a second.
  if (bits_per_second && !bytes_per_second_) bytes_per_second_ = 1;
  tokens_ = burst();  // a full burst to start with
  dry_ = false;
  last_us_ = host_us();
}

void LinePacer::refill() {
  std::int64_t now = host_us();
  tokens_ = std::min(burst(), tokens_ + double(now - last_us_) * bytes_per_second_ / 1e6);
  last_us_ = now;
}

std::size_t LinePacer::allowance() {
  if (!bytes_per_second_) return SIZE_MAX;
  refill();
  if (dry_ && tokens_ < quantum()) return 0;
  dry_ = false;
  return tokens_ >= 1 ? std::size_t(tokens_) : 0;
}

void LinePacer::consume(std::size_t bytes) {
  if (!bytes_per_second_) return;
  tokens_ -= double(bytes);
  if (tokens_ < 1) dry_ = true;
}

std::int64_t LinePacer::wait_us() {
  if (!bytes_per_second_) return 0;
  refill();
  const double needed = dry_ ? quantum() : 1;
  if (tokens_ >= needed) return 0;
  // The added microsecond makes up for the truncation, so a caller does not wake just too early.
  return std::int64_t((needed - tokens_) * 1e6 / bytes_per_second_) + 1;
}

}  // namespace pc
