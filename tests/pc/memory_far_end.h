// The far end of an in-memory line, played by a test: what it sends and what it has received.
#pragma once

#include <memory>
#include <string>

#include "pc/lines.h"

class MemoryFarEnd {
 protected:
  void far_sends(const std::string& s) {
    state->from_far.insert(state->from_far.end(), s.begin(), s.end());
  }
  // Everything received so far, taken off the line.
  std::string far_received() {
    std::string s(state->to_far.begin(), state->to_far.end());
    state->to_far.clear();
    return s;
  }

  std::shared_ptr<pc::MemoryLineState> state;
};
