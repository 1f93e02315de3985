// Holding a socket line to the bit rate the UART is programmed for: 10 bits a byte (start,
// 8 data, stop), so 2400 bit/s carries 240 bytes a second. A token bucket on the host's
// monotonic clock with a small burst, so short texts go out in one write.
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
  std::uint32_t bytes_per_second_ = 0;
  double tokens_ = 0;
  std::int64_t last_us_ = 0;
};

// The host's monotonic clock in microseconds (for syscall batching and pacing; never the
// simulated clock).
std::int64_t host_us();

}  // namespace pc
