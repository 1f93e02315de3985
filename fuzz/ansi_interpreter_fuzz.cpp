// The local ANSI interpreter fed arbitrary bytes: cursor moves, erases and colours at any
// parameter value must stay inside the console and never touch memory outside it; and bytes fed
// in bulk, cut anywhere, must leave the screen and the parser as feeding them one at a time does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "output/ansi_interpreter.h"
#include "pc/clock.h"
#include "pc/console.h"

namespace {

struct Picture {
  std::vector<pc::console::Cell> cells;
  int x = 0, y = 0;
  std::uint8_t attr = 0;
  output::AnsiState parser;
};

Picture picture() {
  Picture p;
  const pc::console::Cell* vm = pc::console::video_memory();
  p.cells.assign(vm, vm + pc::console::rows() * pc::console::columns);
  pc::console::bios_get_cursor(p.x, p.y);
  p.attr = pc::console::text_attr();
  p.parser = output::ansi_state();
  return p;
}

bool same(const Picture& a, const Picture& b) {
  if (a.cells.size() != b.cells.size() || a.x != b.x || a.y != b.y || a.attr != b.attr)
    return false;
  for (std::size_t i = 0; i < a.cells.size(); ++i)
    if (a.cells[i].ch != b.cells[i].ch || a.cells[i].attr != b.cells[i].attr) return false;
  const output::AnsiState &p = a.parser, &q = b.parser;
  if (p.parser_state != q.parser_state || p.parameter_index != q.parameter_index ||
      p.raw_buffer.view() != q.raw_buffer.view() || p.bold != q.bold || p.blink != q.blink ||
      p.reverse != q.reverse || p.saved_x != q.saved_x || p.saved_y != q.saved_y)
    return false;
  for (int i = 0; i < 5; ++i)
    if (p.parameter_texts[i].view() != q.parameter_texts[i].view() ||
        p.parameters[i] != q.parameters[i] || p.missing[i] != q.missing[i])
      return false;
  return true;
}

void start(const std::uint8_t* data, std::size_t size) {
  pc::console::reset();
  output::init_ansi_interpreter();
  // The first byte picks a window, as the status bar narrows it, so clipping is fuzzed too.
  if (size > 0 && (data[0] & 1)) pc::console::set_window(1, 3, 80, 25);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pc::clock::use_simulated_clock(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  start(data, size);
  for (std::size_t i = 0; i < size; ++i) output::ansi_feed(data[i]);
  const Picture one_at_a_time = picture();

  // The second byte says where the bulk is cut.
  start(data, size);
  const std::size_t cut = size > 1 ? data[1] % size : 0;
  output::ansi_feed_bytes(data, cut);
  output::ansi_feed_bytes(data + cut, size - cut);
  if (!same(picture(), one_at_a_time)) __builtin_trap();
  return 0;
}
