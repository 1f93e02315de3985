// The local screen's hardware cursor and the local keyboard's Shift keys, through the video
// BIOS and the BIOS keyboard flags.
#pragma once

#include <cstdint>

namespace output {

// Places the hardware cursor at an absolute screen position (page 0), ignoring the window.
void set_cursor_position(std::uint8_t column, std::uint8_t row);
// "B" block, "H" half, "U" underline, "N" hidden; other letters do nothing. Every shape but
// "N" is remembered for restore_cursor_shape.
void set_cursor_shape(char shape);
void hide_cursor();
void restore_cursor_shape();
// The shape restore_cursor_shape brings back ("U" at start).
char cursor_shape();

// Either Shift key is held (bits 0 and 1 of the flags byte at 0040:0017).
bool shift_held();

// Start state: cursor_shape "U".
void init_local_cursor();

}  // namespace output
