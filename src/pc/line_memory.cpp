// The in-memory lines for tests: one whose far end is a MemoryLineState the test holds, and a
// null-modem pair of two lines wired to each other.
#include <algorithm>

#include "pc/lines.h"

namespace pc {
namespace {

class MemoryLine : public Line {
 public:
  explicit MemoryLine(std::shared_ptr<MemoryLineState> state) : s_(std::move(state)) {}

  std::size_t send(const std::uint8_t* data, std::size_t count) override {
    // The state's max_send_per_call caps each call, so a test can make a sender cope with short
    // counts: with a cap of 4, sending 10 bytes returns 4 and the caller keeps the other 6.
    std::size_t n = std::min(count, s_->max_send_per_call);
    s_->to_far.insert(s_->to_far.end(), data, data + n);
    return n;
  }
  std::size_t receive(std::uint8_t* data, std::size_t max) override {
    std::size_t n = std::min(max, s_->from_far.size());
    std::copy_n(s_->from_far.begin(), n, data);
    s_->from_far.erase(s_->from_far.begin(), s_->from_far.begin() + static_cast<std::ptrdiff_t>(n));
    // The status queue may be shorter than the data, so only what exists is erased. Both queues
    // lose their front together, which keeps each remaining status beside its byte.
    std::size_t st = std::min(n, s_->from_far_status.size());
    s_->from_far_status.erase(s_->from_far_status.begin(),
                              s_->from_far_status.begin() + static_cast<std::ptrdiff_t>(st));
    return n;
  }
  std::size_t receive_status(std::uint8_t* data, std::uint8_t* status, std::size_t max) override {
    std::size_t n = std::min(max, s_->from_far.size());
    // Statuses are copied out before receive() runs, because it erases them along with the bytes.
    // A byte with no status entry reads as 0.
    for (std::size_t i = 0; i < n; ++i) {
      status[i] = i < s_->from_far_status.size() ? s_->from_far_status[i] : 0;
    }
    return receive(data, n);
  }
  void set_dtr_rts(bool dtr, bool rts) override {
    // Only a fall of DTR counts as a hang-up; setting it low again while it is low adds nothing.
    if (s_->dtr && !dtr) ++s_->hangups;
    s_->dtr = dtr;
    s_->rts = rts;
  }
  ModemLines modem_lines() override { return s_->far_lines; }
  void set_format(std::uint32_t bits_per_second, std::uint8_t lcr) override {
    s_->bits_per_second = bits_per_second;
    s_->lcr = lcr;
  }
  void set_break(bool on) override {
    if (on && !s_->break_on) ++s_->breaks;
    s_->break_on = on;
  }
  WindowSizeState window_size(std::uint16_t& columns, std::uint16_t& rows) override {
    // One zero dimension is enough for unknown, and the caller's columns and rows then stay
    // untouched.
    if (s_->window_columns == 0 || s_->window_rows == 0) return WindowSizeState::unknown;
    columns = s_->window_columns;
    rows = s_->window_rows;
    return WindowSizeState::known;
  }

 private:
  std::shared_ptr<MemoryLineState> s_;
};

// One direction of the cable and the output lines of each end.
struct Cable {
  std::deque<std::uint8_t> to_b, to_a;
  bool dtr_a = false, rts_a = false, dtr_b = false, rts_b = false;
  // The limit applies to each direction separately, not to both queues together.
  std::size_t buffer;
};

class CrossoverLine : public Line {
 public:
  CrossoverLine(std::shared_ptr<Cable> cable, bool is_a) : c_(std::move(cable)), a_(is_a) {}

  std::size_t send(const std::uint8_t* data, std::size_t count) override {
    std::deque<std::uint8_t>& q = a_ ? c_->to_b : c_->to_a;
    // The inner min keeps the unsigned subtraction from wrapping when the queue is at or over the
    // limit. With a buffer of 16 and 14 bytes queued, a send of 5 takes 2.
    std::size_t n = std::min(count, c_->buffer - std::min(c_->buffer, q.size()));
    q.insert(q.end(), data, data + n);
    return n;
  }
  std::size_t receive(std::uint8_t* data, std::size_t max) override {
    std::deque<std::uint8_t>& q = a_ ? c_->to_a : c_->to_b;
    std::size_t n = std::min(max, q.size());
    std::copy_n(q.begin(), n, data);
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  void set_dtr_rts(bool dtr, bool rts) override {
    (a_ ? c_->dtr_a : c_->dtr_b) = dtr;
    (a_ ? c_->rts_a : c_->rts_b) = rts;
  }
  // The far end's DTR shows here as both carrier and DSR, and its RTS as CTS; ring is never
  // raised.
  ModemLines modem_lines() override {
    bool dtr = a_ ? c_->dtr_b : c_->dtr_a;
    bool rts = a_ ? c_->rts_b : c_->rts_a;
    return ModemLines{dtr, dtr, rts, false};
  }

 private:
  std::shared_ptr<Cable> c_;
  bool a_;
};

// Plain pointers that own nothing: whoever registers a line must clear its slot before destroying
// it. COM1 sits at index 0.
Line* g_com_lines[8] = {};
Line* (*g_line_opener)(int com) = nullptr;

}  // namespace

std::unique_ptr<Line> make_memory_line(std::shared_ptr<MemoryLineState> state) {
  return std::make_unique<MemoryLine>(std::move(state));
}

// Both ends share the cable, so either may be destroyed first. A buffer of 0 would accept no byte
// at all and is raised to 1.
CrossoverPair make_crossover_pair(std::size_t buffer) {
  auto cable = std::make_shared<Cable>();
  cable->buffer = buffer ? buffer : 1;
  return CrossoverPair{std::make_unique<CrossoverLine>(cable, true),
                       std::make_unique<CrossoverLine>(cable, false)};
}

void set_com_line(int com, Line* line) {
  if (com >= 1 && com <= 8) g_com_lines[com - 1] = line;
}

Line* com_line(int com) {
  return com >= 1 && com <= 8 ? g_com_lines[com - 1] : nullptr;
}

void set_line_opener(Line* (*opener)(int com)) {
  g_line_opener = opener;
}

// An installed opener decides alone: when it returns null, the table is not tried.
Line* open_com_line(int com) {
  return g_line_opener != nullptr ? g_line_opener(com) : com_line(com);
}

}  // namespace pc
