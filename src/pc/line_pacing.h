// Holding a socket line to the bit rate the UART is programmed for: 10 bits a byte (start,
// 8 data, stop), so 2400 bit/s carries 240 bytes a second. A token bucket on the host's
// monotonic clock with a small burst, so short texts go out in one write, and a long send
// goes out in writes of a few milliseconds' worth, not a write per byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

class LinePacer {
 public:
  // 0 = unpaced.
  void set_rate(std::uint32_t bits_per_second);
  // How many bytes may go now (SIZE_MAX when unpaced).
  std::size_t allowance();
  void consume(std::size_t bytes);
  // Host microseconds until the next byte may go (0: now or unpaced).
  std::int64_t wait_us();

 private:
  void refill();
  // What 20 ms carry, at least one byte: the most that goes out at once.
  double burst() const;
  // Once the bucket ran dry it opens again only when this much has gathered (10 ms, at least
  // a byte), so a sender faster than the line writes a quantum per wake-up, not a byte.
  double quantum() const;
  std::uint32_t bytes_per_second_ = 0;
  double tokens_ = 0;
  bool dry_ = false;
  std::int64_t last_us_ = 0;
};

// The host's monotonic clock in microseconds (for syscall batching and pacing; never the
// simulated clock).
std::int64_t host_us();

}  // namespace pc
