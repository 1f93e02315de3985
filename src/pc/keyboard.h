// The BIOS keyboard: a 16-key buffer of (scan code << 8 | ASCII) words, and the shift-flags
// byte at 0040:0017 (bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt). A terminal cannot report
// a Shift key held alone, so the flags are those of the key most recently taken from the
// buffer. Keys come from the sysop's terminal (pc/terminal) or from tests.
#pragma once

#include <cstdint>

namespace pc::keyboard {

constexpr std::uint8_t right_shift = 0x01, left_shift = 0x02, ctrl = 0x04, alt = 0x08;

// Puts a key into the buffer with the modifiers that were held for it; false when full.
bool push_key(std::uint16_t key, std::uint8_t shift_flags = 0);

// Places left in the buffer (a terminal keeps typed-ahead keys until there is room).
int free_slots();
// INT 16h AH=01h: a key is waiting (a service point).
bool key_available();
// INT 16h AH=00h: takes the next key, idling until there is one.
std::uint16_t read_key();
// The shift-flags byte.
std::uint8_t shift_flags();
void set_shift_flags(std::uint8_t flags);

// CRT-style reading: KeyPressed and ReadKey (an extended key gives 0, then its scan code).
bool key_pressed();
std::uint8_t read_char();

// Drops every waiting key.
void flush();
void reset();

}  // namespace pc::keyboard
