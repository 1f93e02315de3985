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

void LinePacer::set_rate(std::uint32_t bits_per_second) {
  bytes_per_second_ = bits_per_second / 10;
  if (bits_per_second && !bytes_per_second_) bytes_per_second_ = 1;
  tokens_ = std::max(1.0, bytes_per_second_ / 50.0);  // a full burst to start with
  last_us_ = host_us();
}

void LinePacer::refill() {
  std::int64_t now = host_us();
  // Burst: what 20 ms carry, at least one byte.
  double burst = std::max(1.0, bytes_per_second_ / 50.0);
  tokens_ = std::min(burst, tokens_ + double(now - last_us_) * bytes_per_second_ / 1e6);
  last_us_ = now;
}

std::size_t LinePacer::allowance() {
  if (!bytes_per_second_) return SIZE_MAX;
  refill();
  return tokens_ >= 1 ? std::size_t(tokens_) : 0;
}

void LinePacer::consume(std::size_t bytes) {
  if (bytes_per_second_) tokens_ -= double(bytes);
}

std::int64_t LinePacer::wait_us() {
  if (!bytes_per_second_) return 0;
  refill();
  if (tokens_ >= 1) return 0;
  return std::int64_t((1 - tokens_) * 1e6 / bytes_per_second_) + 1;
}

}  // namespace pc
