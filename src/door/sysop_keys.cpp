/*
 * Turns one local key code into a sysop action and reports whether the key was used up. Function
 * and Alt keys are matched first; what is left reaches the Shift table only while Shift is held.
 * The time, level and mark keys change the shared door state or drop file record first, then
 * repaint their field if its status bar page is showing, and sound the speaker last. A key that
 * matches nothing has no effect here and is left to the application.
 */
#include "door/sysop_keys.h"

#include <algorithm>

#include "door/door_state.h"
#include "door/drop_files.h"
#include "door/keys.h"
#include "door/screen_ops.h"
#include "door/send_file.h"
#include "door/status_bar.h"
#include "door/sysop_actions.h"
#include "output/display_file.h"
#include "output/local_cursor.h"
#include "output/output_path.h"
#include "output/text_format.h"
#include "pc/speaker.h"
#include "serial/timers.h"

namespace kit {

namespace {

void short_beep() {
  pc::speaker::sound(200);
  serial::delay_ms(5);
  pc::speaker::no_sound();
}

// Guards the redraws: each field has a fixed place on one page, so drawing it while the bar is
// hidden or shows another page would overwrite other text.
bool page_on_bar(std::uint8_t page) {
  return door.bar_shown && door.bar_page == page;
}

// The level at column 7 of row 1 and the minutes at column 7 of row 2 of page 2.
void redraw_level() {
  if (page_on_bar(2))
    put_at(door.bar_highlight_colour, door.bar_background, 7, 1,
           output::number_to_text(door_file.security_level(), 3));
}
void redraw_minutes() {
  if (page_on_bar(2))
    put_at(door.bar_highlight_colour, door.bar_background, 7, 2,
           output::number_to_text(minutes_left(), 3));
}

// Limits the result only in the direction of the change: 997 + 5 stops at 999 and 3 - 5 at 0,
// while 1200 - 5 stays 1195.
void change_minutes(int delta) {
  int minutes = door.minutes_at_start + delta;
  minutes = delta > 0 ? std::min(minutes, 999) : std::max(minutes, 0);
  door.minutes_at_start = static_cast<std::int16_t>(minutes);
  redraw_minutes();
  short_beep();
}

void change_level(int delta) {
  int level = door_file.security_level() + delta;
  if (delta > 0) level = std::min(level, 255);
  // Catches a level lowered past zero before the unsigned cast could wrap it: 3 - 5 gives -2,
  // which becomes 0.
  if (level < 0 || level > 255) level = 0;
  door_file.set_security_level(static_cast<std::uint16_t>(level));
  redraw_level();
  short_beep();
}

void toggle_vip() {
  door_file.set_vip_user(!door_file.vip_user());
  if (page_on_bar(1)) draw_bar_marks(1);
  short_beep();
}

// Sweeps up when the mark is cleared, down when it is set: 1 Hz a millisecond.
void toggle_kill() {
  const bool was_set = door_file.kill_user();
  door_file.set_kill_user(!was_set);
  if (page_on_bar(2)) draw_bar_marks(2);
  if (was_set) {
    for (std::uint32_t hz = 2000; hz <= 4000; ++hz) {
      pc::speaker::sound(hz);
      serial::delay_ms(1);
    }
  } else {
    // The unsigned counter stops at 2000, so counting down cannot wrap below zero. Either sweep
    // makes 2001 steps of 1 ms, about two seconds before the call returns.
    for (std::uint32_t hz = 4000; hz >= 2000; --hz) {
      pc::speaker::sound(hz);
      serial::delay_ms(1);
    }
  }
  pc::speaker::no_sound();
}

void show_named_file() {
  PString name = prompt_file_name(type_file_title);
  if (!name.empty() && output::file_exists(name)) {
    new_line();
    output::display_file(name, true);
  }
}

void send_named_file() {
  PString name = prompt_file_name(send_file_title);
  // A name that matches nothing is ignored: the caller's side sees no session start.
  if (file_to_send_exists(name)) send_file(name);
}

// The keys that act only with a Shift key held.
bool shifted_key(std::uint8_t key) {
  switch (key) {
    case key::insert:
      toggle_vip();
      return true;
    case key::del:
      toggle_kill();
      return true;
    case key::home:
      output::write_text("\x07");
      return true;
    case key::end:
      toggle_screen_lines();
      return true;
    case key::page_up:
      change_level(5);
      return true;
    case key::page_down:
      change_level(-5);
      return true;
    case key::up:
      change_minutes(1);
      return true;
    case key::right:
      change_minutes(5);
      return true;
    case key::down:
      change_minutes(-1);
      return true;
    case key::left:
      change_minutes(-5);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool sysop_hot_key(std::uint8_t key) {
  if (key >= key::f1 && key <= key::f9) {
    // Relies on F1 to F9 having consecutive codes: F3 is F1 + 2, which gives page 3.
    show_bar_page(static_cast<std::uint8_t>(key - key::f1 + 1));
    return true;
  }
  switch (key) {
    case key::f10:
      show_bar_page(10);
      return true;
    case key::alt_c:
      chat();
      return true;
    case key::alt_q:
      // Declared [[noreturn]], so control cannot run on into the next case.
      throw_out();
    case key::alt_h:
      disconnect_and_exit();
    case key::alt_g:
      send_garbage();
      return true;
    case key::alt_t:
      show_named_file();
      return true;
    case key::alt_s:
      clear_screen();
      return true;
    case key::alt_j:
      dos_shell();
      return true;
    case key::alt_z:
      send_named_file();
      return true;
    case key::alt_l:
      lockout();
    default:
      break;
  }
  // Shift is tested first because shifted_key acts as soon as it matches; an unshifted arrow or
  // Insert must pass through untouched.
  return output::shift_held() && shifted_key(key);
}

}  // namespace kit
