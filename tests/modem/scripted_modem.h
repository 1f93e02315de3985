// A Hayes modem on the far end of the line, for tests: it hears AT commands (and the escape
// sequence), optionally echoes them, and answers from a script in verbal or numeric form.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/lines.h"

namespace modem_test {

class ScriptedModem : public pc::Line {
 public:
  struct Heard {
    std::uint8_t byte;
    std::uint32_t tick;
    std::int64_t ms;
  };
  struct DtrChange {
    bool dtr;
    std::uint32_t tick;
  };

  bool echo = true;
  bool silent = false;  // answers nothing at all
  // Command line (without CR) -> raw answer bytes; a command not in the script answers
  // `fallback`.
  std::map<std::string, std::string> script;
  std::string fallback = "\r\nOK\r\n";
  std::string escape_answer = "\r\nOK\r\n";

  std::vector<Heard> heard;
  std::vector<DtrChange> dtr_changes;
  bool dtr = false;

  std::string heard_text() const {
    std::string s;
    for (const Heard& h : heard) s.push_back(static_cast<char>(h.byte));
    return s;
  }

  std::size_t send(const std::uint8_t* data, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) hear(data[i]);
    return count;
  }
  std::size_t receive(std::uint8_t* data, std::size_t max) override {
    std::size_t n = 0;
    while (n < max && !out_.empty()) {
      data[n++] = out_.front();
      out_.pop_front();
    }
    return n;
  }
  void set_dtr_rts(bool d, bool) override {
    if (d != dtr) dtr_changes.push_back({d, pc::clock::ticks()});
    dtr = d;
  }
  pc::ModemLines modem_lines() override { return {true, true, true, false}; }

 private:
  void hear(std::uint8_t b) {
    heard.push_back({b, pc::clock::ticks(), pc::clock::monotonic_ms()});
    if (echo) say(std::string(1, static_cast<char>(b)));
    if (b == '+') {
      if (++pluses_ == 3 && line_ == "++") {
        pluses_ = 0;
        line_.clear();
        if (!silent) say(escape_answer);
        return;
      }
      line_.push_back('+');
      return;
    }
    pluses_ = 0;
    if (b != '\r') {
      line_.push_back(static_cast<char>(b));
      return;
    }
    auto it = script.find(line_);
    line_.clear();
    if (!silent) say(it != script.end() ? it->second : fallback);
  }
  void say(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }

  std::deque<std::uint8_t> out_;
  std::string line_;
  int pluses_ = 0;
};

}  // namespace modem_test
