// Small text helpers shared by the door kit: numbers as text and back, fixed-width fields,
// and the clock as text. None of them writes anywhere.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace output {

// Decimal, right-aligned with spaces in `width` characters (0: no padding; a wider number
// takes the room it needs).
PString number_to_text(std::int32_t value, std::uint8_t width);
// Fixed-point with `decimals` decimals, right-aligned in `width`.
PString real_to_text(double value, std::uint8_t width, std::uint8_t decimals);
// Leading spaces, an optional sign, then decimal digits or "$" and hexadecimal digits; an
// empty text and anything else (trailing spaces too, or a number out of range) give 0.
std::int16_t text_to_number(const PString& text);
// The number with a leading "0" when it has one digit.
PString two_digits(std::uint8_t value);
// The text left-aligned in exactly `width` characters of `fill`, cut when longer.
PString pad_text(const PString& text, std::uint8_t width, char fill);
// The text centred in `width` characters of `fill` (an odd surplus goes to the right); a
// longer text keeps its middle `width` characters.
PString centre_text(const PString& text, std::uint8_t width, char fill);
// The first `count` characters.
PString cut_text(const PString& text, std::uint8_t count);
// a..z in upper case, everything else as it is.
PString upper_text(const PString& text);

// The clock. Form "U" (either case): 12-hour time with " a.m."/" p.m."; any other form
// 24-hour time. Minutes and seconds always have two digits.
PString time_text(char form);
// The date. "L": "Monday January 5, 1998"; "M": "Mon 1998-01-05"; "U": "01/05/98"; any other
// form: "98-01-05". Either case.
PString date_text(char form);

// The English day names (0 = Sunday, as DOS numbers them) and month names (0 = January).
extern const char* const day_names[7];
extern const char* const month_names[12];

}  // namespace output
