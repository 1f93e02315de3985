// A caller's character set on any line: CP437 from the door goes out as UTF-8 and the caller's
// UTF-8 comes back as CP437, or, set to automatic, the caller's terminal is asked at each
// connection whether it is a UTF-8 one. Transfers switch the translation off.
//
// Asking: a carriage return, one box-drawing character in UTF-8 (three bytes), a cursor
// position request (ESC [6n), and blanks over what the character left. A UTF-8 terminal
// reports column 2 (3 where it draws ambiguous-width characters wide), a CP437 terminal
// column 4 (three characters); one that answers nothing
// within half a second is taken for CP437. Until then the door's output waits and what the
// caller types is held back, so the door's first screen and first key come in the caller's
// character set, and the answer never reaches the door.
#include <algorithm>

#include "pc/clock.h"
#include "pc/lines.h"
#include "pc/utf8_translator.h"

namespace pc {
namespace {

constexpr char charset_question[] = "\r\xE2\x94\x80\x1b[6n\r   \r";
constexpr std::int64_t answer_wait_ms = 500;
// An answer that comes after the wait is still kept out of the door's input, as long as it
// comes before anything else the caller sends.
constexpr std::int64_t late_answer_ms = 3000;
// A report comes in one piece from the terminal: a start of one that stops for this long is
// the caller's own ESC.
constexpr std::int64_t report_gap_ms = 100;
constexpr std::size_t held_output_limit = 64 * 1024;
constexpr std::size_t held_input_limit = 4096;
constexpr std::size_t encode_chunk = 4096;

// Recognises a cursor position report, ESC [ row ; column R, byte by byte.
class PositionReport {
 public:
  enum class Result : std::uint8_t { more, done, mismatch };
  Result feed(std::uint8_t b) {
    switch (state_) {
      case 0:
        if (b != 0x1B) return Result::mismatch;
        state_ = 1;
        return Result::more;
      case 1:
        if (b != '[') return Result::mismatch;
        state_ = 2;
        row_ = column_ = 0;
        return Result::more;
      case 2:  // row digits
      case 3:
        if (b >= '0' && b <= '9' && row_ < 10000) {
          row_ = row_ * 10 + (b - '0');
          state_ = 3;
          return Result::more;
        }
        if (b == ';' && state_ == 3) {
          state_ = 4;
          return Result::more;
        }
        return Result::mismatch;
      default:  // column digits
        if (b >= '0' && b <= '9' && column_ < 10000) {
          column_ = column_ * 10 + (b - '0');
          state_ = 5;
          return Result::more;
        }
        if (b == 'R' && state_ == 5) return Result::done;
        return Result::mismatch;
    }
  }
  void reset() { state_ = 0; }
  bool started() const { return state_ != 0; }
  int column() const { return column_; }

 private:
  std::uint8_t state_ = 0;
  int row_ = 0, column_ = 0;
};

class CharsetLine : public Line {
 public:
  CharsetLine(std::unique_ptr<Line> inner, Charset charset)
      : inner_(std::move(inner)),
        automatic_(charset == Charset::automatic),
        utf8_(charset == Charset::utf8),
        probe_(automatic_ ? Probe::await_carrier : Probe::none) {}
  ~CharsetLine() override {
    // What the door said while the terminal was being asked still goes out, in CP437.
    if (probe_ == Probe::asking) decide(false, Probe::none);
    flush_out();
  }

  std::size_t send(const std::uint8_t* data, std::size_t count) override {
    Forward f(*this);
    step();
    if (!flush_out()) return 0;
    if (probe_ == Probe::asking) {
      std::size_t take = std::min(count, held_output_limit - held_out_.size());
      held_out_.insert(held_out_.end(), data, data + take);
      return take;
    }
    if (!translating()) return inner_->send(data, count);
    std::size_t take = std::min(count, encode_chunk);
    Utf8Translator::encode(data, take, out_);
    flush_out();
    return take;
  }

  std::size_t receive(std::uint8_t* data, std::size_t max) override {
    std::uint8_t status[256];
    std::size_t total = 0;
    while (total < max) {
      std::size_t n = receive_status(data + total, status, std::min<std::size_t>(max - total, 256));
      if (n == 0) break;
      total += n;
    }
    return total;
  }

  std::size_t receive_status(std::uint8_t* data, std::uint8_t* status, std::size_t max) override {
    Forward f(*this);
    step();
    if (probe_ == Probe::asking) return 0;
    if (in_pos_ == in_data_.size() && probe_ == Probe::none && !translating() &&
        !decoder_.partial())
      return inner_->receive_status(data, status, max);
    if (in_pos_ == in_data_.size()) take_input(max);
    std::size_t n = std::min(max, in_data_.size() - in_pos_);
    std::copy_n(in_data_.begin() + std::ptrdiff_t(in_pos_), n, data);
    std::copy_n(in_status_.begin() + std::ptrdiff_t(in_pos_), n, status);
    in_pos_ += n;
    if (in_pos_ == in_data_.size()) {
      in_data_.clear();
      in_status_.clear();
      in_pos_ = 0;
    }
    return n;
  }

  void set_dtr_rts(bool dtr, bool rts) override {
    Forward f(*this);
    // A hang-up does not wait for the answer: the last words go out before the line drops.
    const bool fell = dtr_ && !dtr;
    dtr_ = dtr;
    if (fell && probe_ == Probe::asking) decide(false, Probe::none);
    if (fell) flush_out();
    inner_->set_dtr_rts(dtr, rts);
  }
  ModemLines modem_lines() override {
    Forward f(*this);
    return inner_->modem_lines();
  }
  void set_format(std::uint32_t bits_per_second, std::uint8_t lcr) override {
    Forward f(*this);
    inner_->set_format(bits_per_second, lcr);
  }
  void set_break(bool on) override {
    Forward f(*this);
    inner_->set_break(on);
  }
  void service() override {
    Forward f(*this);
    inner_->service();
    step();
    flush_out();
  }
  void poll_fds(std::vector<struct pollfd>& fds) override {
    Forward f(*this);
    inner_->poll_fds(fds);
  }
  std::int64_t next_deadline_ms() override {
    std::int64_t d = inner_->next_deadline_ms();
    std::int64_t mine = probe_ == Probe::asking ? deadline_ms_
                        : probe_ == Probe::late ? late_until_ms_
                                                : -1;
    if (probe_ == Probe::late && report_.started())
      mine = std::min(mine, report_started_ms_ + report_gap_ms);
    if (mine >= 0 && (d < 0 || mine < d)) d = mine;
    return d;
  }

  void set_translation(bool on) override {
    Forward f(*this);
    // A transfer that starts while the terminal is still being asked cannot wait for it.
    if (!on && probe_ == Probe::asking) decide(false, Probe::none);
    if (on != translation_on_) decoder_.reset();
    translation_on_ = on;
    inner_->set_translation(on);
  }
  WindowSizeState window_size(std::uint16_t& columns, std::uint16_t& rows) override {
    Forward f(*this);
    return inner_->window_size(columns, rows);
  }
  Line* wrapped() override { return inner_.get(); }

 private:
  enum class Probe : std::uint8_t { none, await_carrier, asking, late };

  // The device's service points and calls go through to the line inside, which keeps its own
  // count of the service points it could be left alone for; this line passes that count on
  // while it has nothing of its own to do.
  class Forward {
   public:
    explicit Forward(CharsetLine& l) : l_(l) {
      set_quiet_services(*l_.inner_, l_.quiet_services());
    }
    ~Forward() { l_.set_quiet_services(l_.quiet() ? l_.inner_->quiet_services() : 0); }

   private:
    CharsetLine& l_;
  };

  bool translating() const { return utf8_ && translation_on_; }
  bool quiet() const {
    return probe_ == Probe::none && out_pos_ == out_.size() && in_pos_ == in_data_.size();
  }

  // The wire bytes not yet taken by the line inside; true when none are left.
  bool flush_out() {
    while (out_pos_ < out_.size()) {
      std::size_t n = inner_->send(out_.data() + out_pos_, out_.size() - out_pos_);
      if (n == 0) break;
      out_pos_ += n;
    }
    if (out_pos_ < out_.size()) return false;
    out_.clear();
    out_pos_ = 0;
    return true;
  }

  void step() {
    if (!automatic_) return;
    bool carrier = inner_->modem_lines().dcd;
    if (probe_ == Probe::await_carrier) {
      if (carrier) ask();
      return;
    }
    if (!carrier) {
      // The caller is gone; the next one is asked again.
      drop_report_bytes();
      probe_ = Probe::await_carrier;
      utf8_ = false;
      decoder_.reset();
      return;
    }
    if (probe_ == Probe::asking) {
      scan_input();
      if (probe_ == Probe::asking && clock::monotonic_ms() >= deadline_ms_) {
        decide(false, Probe::late);
        late_until_ms_ = clock::monotonic_ms() + late_answer_ms;
      }
    } else if (probe_ == Probe::late) {
      const std::int64_t now = clock::monotonic_ms();
      if (now >= late_until_ms_ || (report_.started() && now - report_started_ms_ >= report_gap_ms))
        end_late_watch();
    }
  }

  void ask() {
    out_.insert(out_.end(), charset_question, charset_question + sizeof charset_question - 1);
    flush_out();
    probe_ = Probe::asking;
    report_.reset();
    deadline_ms_ = clock::monotonic_ms() + answer_wait_ms;
  }

  // While asking: everything the caller sends is looked through for the answer; the rest waits.
  void scan_input() {
    std::uint8_t raw[256], status[256];
    while (probe_ == Probe::asking && held_in_.size() < held_input_limit) {
      std::size_t n = inner_->receive_status(raw, status, sizeof raw);
      if (n == 0) return;
      for (std::size_t i = 0; i < n; ++i) {
        if (probe_ != Probe::asking) {
          // Decided in the middle of the chunk: the rest is ordinary input.
          take_bytes(raw + i, status + i, n - i);
          return;
        }
        watch_for_report(raw[i], status[i]);
      }
    }
  }

  // Runs one byte through the report recogniser: a byte that cannot be part of a report goes
  // to the held input together with the report's start it broke off.
  void watch_for_report(std::uint8_t b, std::uint8_t status) {
    switch (report_.feed(b)) {
      case PositionReport::Result::more:
        if (report_bytes_.empty()) report_started_ms_ = clock::monotonic_ms();
        report_bytes_.push_back(b);
        report_status_.push_back(status);
        return;
      case PositionReport::Result::done:
        report_bytes_.clear();
        report_status_.clear();
        if (probe_ == Probe::asking) {
          // One cell, or two where the terminal draws ambiguous-width characters wide.
          decide(report_.column() == 2 || report_.column() == 3, Probe::none);
        } else {
          probe_ = Probe::none;  // a late answer: dropped, the choice stays
        }
        report_.reset();
        return;
      case PositionReport::Result::mismatch:
        break;
    }
    bool restart = b == 0x1B && report_.started();
    report_.reset();
    report_bytes_.push_back(b);
    report_status_.push_back(status);
    if (restart) {
      // This ESC may begin the report itself.
      report_bytes_.pop_back();
      report_status_.pop_back();
    }
    hold_or_take(report_bytes_.data(), report_status_.data(), report_bytes_.size());
    report_bytes_.clear();
    report_status_.clear();
    if (restart) {
      report_.feed(b);
      report_started_ms_ = clock::monotonic_ms();
      report_bytes_.push_back(b);
      report_status_.push_back(status);
    } else if (probe_ == Probe::late) {
      end_late_watch();  // the caller sent something else: no answer is coming now
    }
  }

  void hold_or_take(const std::uint8_t* b, const std::uint8_t* s, std::size_t n) {
    if (probe_ == Probe::asking) {
      held_in_.insert(held_in_.end(), b, b + n);
      held_in_status_.insert(held_in_status_.end(), s, s + n);
    } else {
      take_bytes(b, s, n);
    }
  }

  void drop_report_bytes() {
    report_.reset();
    report_bytes_.clear();
    report_status_.clear();
  }

  void end_late_watch() {
    probe_ = Probe::none;
    release_report_bytes();
  }

  // A report's start that will not be finished now is the caller's input after all.
  void release_report_bytes() {
    report_.reset();
    std::vector<std::uint8_t> b, s;
    b.swap(report_bytes_);
    s.swap(report_status_);
    take_bytes(b.data(), s.data(), b.size());
  }

  void decide(bool utf8, Probe next) {
    utf8_ = utf8;
    probe_ = next;
    std::vector<std::uint8_t> b, s;
    b.swap(held_in_);
    s.swap(held_in_status_);
    take_bytes(b.data(), s.data(), b.size());
    if (next == Probe::none) release_report_bytes();
    std::vector<std::uint8_t> held;
    held.swap(held_out_);
    if (translating()) {
      Utf8Translator::encode(held.data(), held.size(), out_);
    } else {
      out_.insert(out_.end(), held.begin(), held.end());
    }
    flush_out();
  }

  // Input for the device: read from the line inside, at most `max` bytes.
  void take_input(std::size_t max) {
    std::uint8_t raw[256], status[256];
    std::size_t n = inner_->receive_status(raw, status, std::min<std::size_t>(max, sizeof raw));
    if (probe_ == Probe::late) {
      for (std::size_t i = 0; i < n; ++i) {
        if (probe_ != Probe::late) {
          take_bytes(raw + i, status + i, n - i);
          return;
        }
        watch_for_report(raw[i], status[i]);
      }
      return;
    }
    take_bytes(raw, status, n);
  }

  // Bytes as the caller sent them, decoded for the device.
  void take_bytes(const std::uint8_t* raw, const std::uint8_t* status, std::size_t n) {
    if (!translating()) {
      in_data_.insert(in_data_.end(), raw, raw + n);
      in_status_.insert(in_status_.end(), status, status + n);
      return;
    }
    // The error bits of a character's bytes go with the character.
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
      bits |= status[i];
      std::size_t before = in_data_.size();
      decoder_.decode(raw + i, 1, in_data_);
      if (in_data_.size() != before) {
        in_status_.insert(in_status_.end(), in_data_.size() - before, bits);
        bits = 0;
      }
    }
  }

  std::unique_ptr<Line> inner_;
  const bool automatic_;
  bool utf8_;
  bool translation_on_ = true;
  bool dtr_ = false;
  Probe probe_;
  std::int64_t deadline_ms_ = 0, late_until_ms_ = 0, report_started_ms_ = 0;
  PositionReport report_;
  std::vector<std::uint8_t> report_bytes_, report_status_;  // a report's start, held
  std::vector<std::uint8_t> held_in_, held_in_status_;      // typed while asking
  std::vector<std::uint8_t> held_out_;                      // the door's output while asking
  std::vector<std::uint8_t> out_;                           // wire bytes for the line inside
  std::size_t out_pos_ = 0;
  std::vector<std::uint8_t> in_data_, in_status_;  // decoded input for the device
  std::size_t in_pos_ = 0;
  Utf8Translator decoder_;
};

}  // namespace

std::unique_ptr<Line> make_charset_line(std::unique_ptr<Line> inner, Charset charset) {
  if (!inner || charset == Charset::cp437) return inner;
  return std::make_unique<CharsetLine>(std::move(inner), charset);
}

void set_line_translation(int com, bool on) {
  if (Line* line = com_line(com)) line->set_translation(on);
}

WindowSizeState line_window_size(int com, std::uint16_t& columns, std::uint16_t& rows) {
  Line* line = com_line(com);
  return line != nullptr ? line->window_size(columns, rows) : WindowSizeState::unknown;
}

}  // namespace pc
