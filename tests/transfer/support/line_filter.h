// A line between two descriptors that damages what goes one way: every byte is forwarded,
// except that a deterministic pseudo-random choice corrupts one byte in `corrupt_every` and
// drops one in `drop_every`. Runs in a thread of its own until either side closes.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace testline {

class LineFilter {
 public:
  // a and b are the two descriptors; bytes from a to b are damaged, b to a pass unchanged.
  LineFilter(int a, int b, std::uint32_t corrupt_every, std::uint32_t drop_every,
             std::uint32_t seed = 12345)
      : a_(a), b_(b), corrupt_every_(corrupt_every), drop_every_(drop_every), state_(seed) {
    thread_ = std::thread([this] { run(); });
  }
  ~LineFilter() {
    stop_ = true;
    thread_.join();
  }
  std::uint32_t corrupted() const { return corrupted_; }
  std::uint32_t dropped() const { return dropped_; }

 private:
  std::uint32_t next() {  // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

  // Writes everything, waiting for room; false when the other side is gone.
  static bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w > 0) {
        p += w;
        n -= static_cast<std::size_t>(w);
        continue;
      }
      struct pollfd pfd {
        fd, POLLOUT, 0
      };
      if (::poll(&pfd, 1, 1000) < 0) return false;
      if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return true;
  }

  void run() {
    std::uint8_t buf[16384];
    std::vector<std::uint8_t> out;
    for (;;) {
      struct pollfd fds[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
      // Asked to stop, it still passes on what is on its way (the session's last bytes).
      if (::poll(fds, 2, 100) <= 0) {
        if (stop_) break;
        continue;
      }
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        ssize_t n = ::read(a_, buf, sizeof buf);
        if (n <= 0) break;
        out.clear();
        for (ssize_t i = 0; i < n; ++i) {
          std::uint8_t c = buf[i];
          if (drop_every_ != 0 && next() % drop_every_ == 0) {
            ++dropped_;
            continue;
          }
          if (corrupt_every_ != 0 && next() % corrupt_every_ == 0) {
            c = static_cast<std::uint8_t>(c ^ (1u << (next() % 8)));
            ++corrupted_;
          }
          out.push_back(c);
        }
        if (!write_all(b_, out.data(), out.size())) break;
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        ssize_t n = ::read(b_, buf, sizeof buf);
        if (n <= 0) break;
        if (!write_all(a_, buf, static_cast<std::size_t>(n))) break;
      }
    }
  }

  int a_, b_;
  std::uint32_t corrupt_every_, drop_every_;
  std::uint32_t state_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> corrupted_{0}, dropped_{0};
  std::thread thread_;
};

}  // namespace testline
