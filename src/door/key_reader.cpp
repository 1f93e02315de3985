#include "door/key_reader.h"

#include <algorithm>
#include <string>

#include "door/door_state.h"
#include "door/drop_files.h"
#include "door/screen_ops.h"
#include "door/sysop_keys.h"
#include "output/carrier.h"
#include "output/colour_codes.h"
#include "output/display_file.h"
#include "output/output_path.h"
#include "output/text_format.h"
#include "pc/clock.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "serial/port_layer.h"
#include "serial/port_status.h"
#include "serial/timers.h"

namespace kit {

KeyReaderState key_reader;

namespace {

serial::Timer inactivity_timer;

bool remote() {
  return !door.local_mode && door.port != nullptr;
}

// A warning on the line above the cursor, starting at the cursor's column, with two bells;
// the cursor goes back to where it was.
void show_warning(const PString& text) {
  output::write_text("\x1b[1A");
  output::write_text("\a\a");
  output::write_text(text + "\x1b[1B\x1b[" + PString(std::to_string(text.size())) + "D");
}

[[noreturn]] void inactivity_timeout() {
  output::display_file(PString(bbs_config.display_directory()) + "TIMEOUT", false);
  new_line();
  door.expand_pipe_codes = true;
  output::write_text(PString("|07DROVAN: Inactivity occured at ") + output::time_text('H'));
  output::write_text(PString(" on ") + output::date_text('L') + ".");
  disconnect_and_exit();
}

}  // namespace

void init_key_reader() {
  key_reader = KeyReaderState();
  inactivity_timer = serial::Timer();
}

std::uint8_t map_scan_code(std::uint8_t scan) {
  if ((scan >= 15 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50) ||
      (scan >= 59 && scan <= 68) || (scan >= 71 && scan <= 73) || scan == 75 || scan == 77 ||
      (scan >= 79 && scan <= 127))
    return static_cast<std::uint8_t>(128 + scan);
  if (scan >= 128 && scan <= 140) return static_cast<std::uint8_t>(scan + 6);
  return scan;
}

std::uint8_t read_local_key() {
  std::uint8_t ch = pc::keyboard::read_char();
  if (ch != 0) return ch;
  return map_scan_code(pc::keyboard::read_char());
}

void read_remote_key(std::uint8_t& key) {
  while (!char_ready(door.port)) output::yield_time_slice();
  get_char(door.port, key);
  if (serial::port_status != 0) flush_input(door.port);
  // The Backspace key of most of today's terminals (xterm, tmux, PuTTY) sends DEL; it is the
  // same key as the PC's Backspace and must not land in a field as a character.
  if (key == key::delete_char) key = key::backspace;
}

bool key_waiting() {
  if (pc::keyboard::key_pressed()) return true;
  return remote() && serial::char_ready(door.port);
}

// Tells the machine when this wait can next change what it shows (the inactivity warning or
// end, the next minute of the time limit), so it need not wake for the clock's ticks until then.
// Within a second of an inactivity step every tick is looked at, so the step comes on time.
void note_next_change() {
  const std::int32_t threshold = static_cast<std::int32_t>(
      key_reader.inactivity_warned ? door.inactivity_limit : door.inactivity_warning);
  std::int64_t wait_ms = (threshold - serial::timer_elapsed_seconds(inactivity_timer) - 1) * 1000;
  if (door.time_limit_enforced) {
    const pc::clock::TimeOfDay now = pc::clock::get_time();
    const std::int64_t to_next_minute = (59 - now.second) * 1000 + (100 - now.hundredths) * 10;
    wait_ms = std::min<std::int64_t>(wait_ms, to_next_minute + 10);
  }
  if (wait_ms > 0) pc::wake_by_ms(pc::clock::monotonic_ms() + wait_ms);
}

std::uint8_t wait_key() {
  for (;;) {  // one wait; a consumed sysop key starts a new one
    std::uint8_t key = 0;
    door.waiting_for_key = true;
    serial::timer_start_seconds(inactivity_timer, door.inactivity_limit);
    key_reader.inactivity_warned = false;
    bool restart = false;
    while (!restart) {
      if (output::carrier_lost())
        output::end_for_lost_carrier(output::CarrierNotice::standard_output);

      // One source per round; the local keyboard goes first.
      if (pc::keyboard::key_pressed()) {
        key = read_local_key();
        door.waiting_for_key = false;
        if (!door.sysop_keys_disabled && sysop_hot_key(key)) {
          restart = true;
          continue;
        }
      } else if (remote() && serial::char_ready(door.port)) {
        read_remote_key(key);
      }

      // Only a round that found nothing gives the time slice away: a key in hand is answered
      // at once instead of after the next clock tick.
      if (key == 0) {
        note_next_change();
        output::yield_time_slice();
      }

      std::int32_t idle_seconds = serial::timer_elapsed_seconds(inactivity_timer);
      if (idle_seconds >= static_cast<std::int32_t>(door.inactivity_warning) &&
          !key_reader.inactivity_warned) {
        key_reader.inactivity_warned = true;
        show_warning(PString("Warning: Inactivity timeout in ") +
                     PString(std::to_string(door.inactivity_limit - door.inactivity_warning)) +
                     " sec.");
      }

      if (door.time_limit_enforced) {
        std::int16_t left = minutes_left();
        if (left == 2 && !key_reader.two_minute_warned) {
          key_reader.two_minute_warned = true;
          show_warning(two_minute_warning);
        } else if (left == 0) {
          output::set_colour(7, 0);
          new_line();
          output::write_text(time_expired_text);
          disconnect_and_exit();
        }
      }

      if (serial::timer_elapsed_seconds(inactivity_timer) >=
          static_cast<std::int32_t>(door.inactivity_limit))
        inactivity_timeout();

      if (key != 0) return key;
    }
  }
}

std::uint8_t get_key() {
  std::uint8_t k = wait_key();
  if (k != key::escape) return k;
  // The rest of a cursor sequence follows at once; a lone ESC gets a short while for it.
  std::int64_t start = pc::clock::monotonic_ms();
  while (!key_waiting() && pc::clock::monotonic_ms() - start < escape_sequence_wait_ms)
    output::yield_time_slice();
  if (!key_waiting()) return key::escape;
  k = wait_key();
  if (k != '[') return k;
  k = wait_key();
  switch (k) {
    case 'A':
    case 'a':
      return key::up;
    case 'B':
    case 'b':
      return key::down;
    case 'C':
    case 'c':
      return key::right;
    case 'D':
    case 'd':
      return key::left;
    case 'H':
    case 'h':
      return key::home;
    case 'K':
    case 'k':
      return key::end;
    default:
      return k;
  }
}

}  // namespace kit
