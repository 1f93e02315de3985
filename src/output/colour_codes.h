// Colour and cursor sequences for the caller's ANSI terminal, and the two in-text code systems
// that texts and display files use instead of raw escapes: pipe codes ("|07": a bar and two
// decimal digits) and @X codes ("@X1F": @, X and two hexadecimal digits). Without ANSI the
// codes are removed from the text and the colour operations send nothing.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace output {

// ANSI colour digit for PC colours 0..7 (PC blue 1 is ANSI 4, PC red 4 is ANSI 1, ...).
inline constexpr char ansi_colour_digits[] = "04261537";

// SGR text for a foreground (0..15, +128 blinking), without the final "m":
// 7 -> ESC "[0;37", 15 -> ESC "[0;1;37", 140 -> ESC "[5;1;31".
PString colour_to_ansi(std::uint8_t colour);
// SGR text for a background 0..7: ";4d" to append to a foreground text, or ESC "[4d".
PString background_to_ansi(std::uint8_t colour, bool continuing);

// These write through the output path. set_colour/set_foreground only when the caller has
// ANSI; the cursor sequences always.
void set_colour(std::uint8_t foreground, std::uint8_t background);
void set_foreground(std::uint8_t colour);
void goto_xy(std::uint8_t x, std::uint8_t y);
void clear_to_eol();
void save_cursor();
void restore_cursor();

// In-place translations run by the output path.
void translate_pipe_codes(PString& text);
void translate_colour_codes(PString& text);

// The row of the @X code table for a key as written (e.g. '1','F'); false when the key has no
// row (lower-case hex letters, 95..9F).
bool colour_code_row(char group, char foreground, PString& text);

}  // namespace output
