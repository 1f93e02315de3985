/*
 * Turns shape letters into start and end scan lines for the console and remembers the last visible
 * shape, so a caller can hide and restore the cursor without saving anything itself.
 */
#include "output/local_cursor.h"

#include "pc/console.h"
#include "pc/keyboard.h"

namespace output {

namespace {
char remembered_shape = 'U';
}

void set_cursor_position(std::uint8_t column, std::uint8_t row) {
  pc::console::bios_set_cursor(column, row);
}

void set_cursor_shape(char shape) {
  switch (shape) {
    case 'B':
      pc::console::set_cursor_shape(0, 7);
      break;
    case 'H':
      pc::console::set_cursor_shape(4, 7);
      break;
    case 'U':
      pc::console::set_cursor_shape(6, 7);
      break;
    case 'N':
      pc::console::set_cursor_shape(0x20, 0);
      // Returns before the assignment below, so hiding never overwrites the remembered shape:
      // after 'H' then 'N', restore_cursor_shape brings back 'H'.
      return;  // bit 5 of the start line hides it
    default:
      return;
  }
  remembered_shape = shape;
}

void hide_cursor() {
  set_cursor_shape('N');
}
void restore_cursor_shape() {
  set_cursor_shape(remembered_shape);
}
char cursor_shape() {
  return remembered_shape;
}

bool shift_held() {
  return (pc::keyboard::shift_flags() & (pc::keyboard::left_shift | pc::keyboard::right_shift)) !=
         0;
}

void init_local_cursor() {
  remembered_shape = 'U';
}

}  // namespace output
