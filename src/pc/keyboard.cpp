// The BIOS keyboard buffer and shift flags, and the CRT unit's KeyPressed/ReadKey on top.
#include "pc/keyboard.h"

#include <array>

#include "pc/io.h"

namespace pc::keyboard {
namespace {

constexpr std::size_t capacity = 16;

struct Entry {
  std::uint16_t key;
  std::uint8_t flags;
};

std::array<Entry, capacity> buffer;
std::size_t head = 0, count = 0;
std::uint8_t flags_byte = 0;
// ReadKey's second byte for an extended key (0 when none is due).
std::uint8_t pending_scan = 0;

Entry take() {
  const Entry e = buffer[head];
  head = (head + 1) % capacity;
  --count;
  flags_byte = e.flags;
  pc::note_activity();
  return e;
}

}  // namespace

bool push_key(std::uint16_t key, std::uint8_t shift_flags) {
  if (count == capacity) return false;  // the BIOS beeps and drops it
  buffer[(head + count) % capacity] = {key, shift_flags};
  ++count;
  pc::note_arrival();
  return true;
}

int free_slots() {
  return static_cast<int>(capacity - count);
}

bool key_available() {
  pc::service();
  if (count > 0) return true;
  pc::note_empty_poll();
  return count > 0;
}

std::uint16_t read_key() {
  pc::service();
  while (count == 0) pc::idle();
  return take().key;
}

std::uint8_t shift_flags() {
  return flags_byte;
}
void set_shift_flags(std::uint8_t flags) {
  flags_byte = flags;
}

bool key_pressed() {
  if (pending_scan != 0) return true;
  return key_available();
}

std::uint8_t read_char() {
  if (pending_scan != 0) {
    const std::uint8_t scan = pending_scan;
    pending_scan = 0;
    return scan;
  }
  const std::uint16_t key = read_key();
  const std::uint8_t ascii = key & 0xFF, scan = key >> 8;
  // ASCII 0 (and 0xE0 from the grey keys of an enhanced keyboard) marks an extended key.
  if ((ascii == 0 || ascii == 0xE0) && scan != 0) {
    pending_scan = scan;
    return 0;
  }
  return ascii;
}

void flush() {
  head = count = 0;
  pending_scan = 0;
}

void reset() {
  flush();
  flags_byte = 0;
}

}  // namespace pc::keyboard
