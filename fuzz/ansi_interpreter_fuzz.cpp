// The local ANSI interpreter fed arbitrary bytes: cursor moves, erases and colours at any
// parameter value must stay inside the console and never touch memory outside it.
#include <cstddef>
#include <cstdint>

#include "output/ansi_interpreter.h"
#include "pc/clock.h"
#include "pc/console.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pc::clock::use_simulated_clock(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::console::reset();
  output::init_ansi_interpreter();
  // The first byte picks a window, as the status bar narrows it, so clipping is fuzzed too.
  if (size > 0 && (data[0] & 1)) pc::console::set_window(1, 3, 80, 25);
  for (std::size_t i = 0; i < size; ++i) output::ansi_feed(data[i]);
  return 0;
}
