// The PC speaker: a record of every tone and silence, and the terminal's bell where it may ring.
#include "pc/speaker.h"

#include "pc/clock.h"
#include "pc/io.h"

namespace pc::speaker {
namespace {

std::vector<Event> record;
std::uint32_t current = 0;
bool audible = false;
void (*bell)() = nullptr;

}  // namespace

void sound(std::uint32_t hz) {
  const bool starts = current == 0 && hz != 0;
  current = hz;
  record.push_back({hz, clock::monotonic_ms()});
  pc::note_activity();
  if (starts && audible && bell != nullptr) bell();
}

void no_sound() {
  sound(0);
}

bool sounding() {
  return current != 0;
}

const std::vector<Event>& events() {
  return record;
}

void clear_events() {
  record.clear();
}

void set_audible(bool on) {
  audible = on;
}

void set_bell_hook(void (*ring)()) {
  bell = ring;
}

void reset() {
  current = 0;
  record.clear();
  audible = false;
}

}  // namespace pc::speaker
