// The local ANSI interpreter: everything the door sends to the caller is fed here too, as if one
// character at a time (bulk is taken a run of text or a whole sequence at once, to the same
// effect), and the ANSI X3.64 sequences that BBS display files use (cursor moves
// and positioning, erasing, colours, cursor save and restore) are carried out on the local
// console inside its current window. Whatever it does not understand it prints as plain
// characters, without the ESC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/pstring.h"

namespace output {

// The interpreter's state: one instance, program-wide.
struct AnsiState {
  // 0 plain text, 1 after ESC, 2 after ESC "[", 3 just after a ";", 4 inside a number.
  std::uint8_t parser_state = 0;
  // The digits of parameters 1 to 5 (index 0 is parameter 1); a sixth digit is dropped.
  ShortString<5> parameter_texts[5];
  std::uint8_t parameter_index = 1;  // 1..5
  std::int16_t parameters[5] = {};
  bool missing[5] = {};
  // The characters of the current sequence after its ESC.
  ShortString<10> raw_buffer;
  bool bold = false, blink = false, reverse = false;
  std::uint8_t saved_x = 1, saved_y = 1;
};

// The region "J" and "K" erase, and the value a missing "J"/"K" parameter takes.
inline constexpr std::uint8_t erase_width = 80;
inline constexpr std::uint8_t erase_height = 25;

AnsiState& ansi_state();

// Feeds every character of the text, first to last, to ansi_feed.
void local_write(const PString& text);
// Advances the state machine by one character.
void ansi_feed(std::uint8_t ch);
// The same as ansi_feed of each byte in turn, for a display file's bulk: plain text goes to the
// console a run at a time, and a sequence that lies whole in the bytes is parsed in one pass.
void ansi_feed_bytes(const std::uint8_t* bytes, std::size_t count);
// Empties the raw buffer and the parameters and goes back to plain text (the attribute modes
// and the saved position stay).
void ansi_reset();
// Carries out one complete sequence ending in `command`.
void ansi_execute(std::uint8_t command);

// The local-screen module's start: the parser reset, modes off, saved position 1,1.
void init_ansi_interpreter();

}  // namespace output
