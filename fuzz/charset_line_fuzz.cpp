// A line that asks the caller's terminal, fed arbitrary caller bytes in arbitrary pieces while
// the door writes and time passes: nothing is ever made up (the door never reads more bytes
// than the caller sent), and the door's output always leaves once the question is settled.
// Input: a byte that says where to cut, then the caller's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "pc/clock.h"
#include "pc/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = static_cast<std::size_t>(data[0] % 13) + 1;
  const std::uint8_t* typed = data + 1;
  std::size_t count = size - 1;

  pc::clock::use_simulated_clock(true);
  auto far = std::make_shared<pc::MemoryLineState>();
  auto line = pc::make_charset_line(pc::make_memory_line(far), pc::Charset::automatic);
  const std::uint8_t door_text[] = {'h', 0xC4, 0xDB, '\r', '\n', 0xFF};
  std::size_t door_sent = 0, door_read = 0;
  std::uint8_t buf[64];
  for (std::size_t at = 0; at < count; at += piece) {
    std::size_t n = count - at < piece ? count - at : piece;
    far->from_far.insert(far->from_far.end(), typed + at, typed + at + n);
    door_sent += line->send(door_text, sizeof door_text);
    line->service();
    while (std::size_t got = line->receive(buf, sizeof buf)) door_read += got;
    // Every piece comes a little later; now and then a transfer runs.
    pc::clock::advance_ms(typed[at] % 97);
    if (typed[at] == 0x18) {
      line->set_translation(false);
      line->set_translation(true);
    }
  }
  pc::clock::advance_ms(5000);
  line->service();
  while (std::size_t got = line->receive(buf, sizeof buf)) door_read += got;
  if (door_read > count) std::abort();
  // The question and at most three bytes for each byte the door sent.
  if (far->to_far.size() > 16 + 3 * door_sent) std::abort();
  if (door_sent > 0 && far->to_far.size() <= 13) std::abort();  // the door's output went out
  pc::clock::use_simulated_clock(false);
  return 0;
}
