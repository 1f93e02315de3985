// The PC speaker: a tone at a frequency, or silence. Every call is recorded (tests read the
// record); a tone starting also rings the sysop's terminal bell where the terminal allows it.
#pragma once

#include <cstdint>
#include <vector>

namespace pc::speaker {

struct Event {
  std::uint32_t hz;    // 0 = silence
  std::int64_t at_ms;  // pc::clock::monotonic_ms() when it changed
};

void sound(std::uint32_t hz);
void no_sound();
bool sounding();

const std::vector<Event>& events();
void clear_events();
// Whether a starting tone rings the terminal's bell (off in tests by default: headless).
void set_audible(bool on);
// What rings the bell: the terminal sets it when it takes the screen over (null: nothing).
void set_bell_hook(void (*ring)());
// Silent, nothing recorded, not audible (the bell hook stays).
void reset();

}  // namespace pc::speaker
