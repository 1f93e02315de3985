// Code page 437 and Unicode: the glyph table behind pc::terminal::cp437_to_unicode, its
// inverse for keys typed on a Unicode terminal, and a UTF-8 encoder.
#pragma once

#include <cstdint>
#include <string>

namespace pc::terminal {

// The CP437 byte whose glyph is the code point, or -1 when the code page has none. Plain
// ASCII maps to itself; the control glyphs (U+263A...) map back to 0x01-0x1F and 0x7F.
int unicode_to_cp437(char32_t code_point);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace pc::terminal
