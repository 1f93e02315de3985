/*
 * Turns numbers, dates and times into short strings and parses numbers back. Both number
 * formatters pad through right_aligned, and the time and date functions build on number_to_text
 * and two_digits. Results are returned as new values and arguments stay unchanged; only the time
 * and date functions read the clock.
 */
#include "output/text_format.h"

#include <cstdio>

#include "pc/clock.h"

namespace output {

const char* const day_names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const month_names[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

namespace {

PString right_aligned(const PString& digits, std::uint8_t width) {
  // Also keeps the subtraction below from going under zero when the digits are wider than the
  // field.
  if (digits.size() >= width) return digits;
  return PString::repeat(' ', width - digits.size()) + digits;
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PString number_to_text(std::int32_t value, std::uint8_t width) {
  // The digits from the back, without printf: the transfer window writes six numbers a block.
  char buf[12];
  // Filled from the end backwards; the longest result, -2147483648, takes 11 of the 12 bytes.
  char* p = buf + sizeof buf;
  // Negating as unsigned gives the right magnitude even for -2147483648, whose positive
  // counterpart does not fit in 32 signed bits.
  std::uint32_t magnitude = value < 0 ? 0u - std::uint32_t(value) : std::uint32_t(value);
  // The body runs before the test, so zero still yields one digit.
  do {
    *--p = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return right_aligned(PString(std::string_view(p, std::size_t(buf + sizeof buf - p))), width);
}

PString real_to_text(double value, std::uint8_t width, std::uint8_t decimals) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimals), value);
  return right_aligned(PString(buf), width);
}

std::int16_t text_to_number(const PString& text) {
  std::size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Covers empty text, only spaces and a lone sign, and makes the read of text[i] below valid.
  if (i == n) return 0;
  std::int32_t value = 0;
  if (text[i] == '$') {
    // Hexadecimal fills the 16 bits as they are: $FFFF is -1.
    if (++i == n) return 0;
    for (; i < n; ++i) {
      int d = hex_digit(text[i]);
      if (d < 0) return 0;
      value = value * 16 + d;
      // Tested after each digit, so value cannot overflow however long the text is.
      if (value > 0xFFFF) return 0;
    }
    auto bits = static_cast<std::uint16_t>(value);
    // The negation wraps within 16 bits: -$1 becomes $FFFF, which is -1.
    if (negative) bits = static_cast<std::uint16_t>(-bits);
    return static_cast<std::int16_t>(bits);
  }
  for (; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    // 32768 passes here because the sign is applied later: -32768 is in range, while a positive
    // 32768 is refused below.
    if (value > 32768) return 0;
  }
  if (negative) value = -value;
  if (value > 32767) return 0;
  return static_cast<std::int16_t>(value);
}

PString two_digits(std::uint8_t value) {
  PString s = number_to_text(value, 0);
  return s.size() == 1 ? PString("0") + s : s;
}

PString pad_text(const PString& text, std::uint8_t width, char fill) {
  PString s = text.copy(1, width);
  s.resize(width, fill);
  return s;
}

PString centre_text(const PString& text, std::uint8_t width, char fill) {
  // copy counts from 1: 10 characters in a width of 4 start at (10 - 4) / 2 + 1 = 4, keeping
  // characters 4 to 7.
  if (text.size() > width) return text.copy((text.size() - width) / 2 + 1, width);
  PString s = PString::repeat(fill, width);
  // With 5 characters in a width of 10 this is 2, leaving two fill characters on the left and
  // three on the right.
  std::size_t at = (width - text.size()) / 2;
  for (std::size_t i = 0; i < text.size(); ++i) s[at + i] = text[i];
  return s;
}

PString cut_text(const PString& text, std::uint8_t count) {
  return text.copy(1, count);
}

PString upper_text(const PString& text) {
  PString s = text;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = upper(s[i]);
  return s;
}

PString time_text(char form) {
  pc::clock::TimeOfDay t = pc::clock::get_time();
  PString s;
  const char* suffix = "";
  if (upper(form) == 'U') {
    if (t.hour >= 13) {
      // Width 2 pads the hour here: 13:05:09 gives " 1:05:09 p.m.", whereas the other branches do
      // not pad.
      PString h = number_to_text(t.hour - 12, 2);
      s = h;
      suffix = " p.m.";
    } else {
      s = number_to_text(t.hour, 0);
      suffix = t.hour == 12 ? " p.m." : " a.m.";
    }
  } else {
    s = number_to_text(t.hour, 0);
  }
  return s + ":" + two_digits(t.minute) + ":" + two_digits(t.second) + suffix;
}

PString date_text(char form) {
  pc::clock::Date d = pc::clock::get_date();
  PString year = number_to_text(d.year, 0);
  PString short_year = two_digits(static_cast<std::uint8_t>(d.year % 100));
  PString month = two_digits(d.month);
  PString day = two_digits(d.day);
  const char* day_name = day_names[d.weekday % 7];
  switch (upper(form)) {
    case 'L':
      // Adding 11 maps months 1..12 to indexes 0..11 without going negative: January gives 12 % 12
      // = 0.
      return PString(day_name) + " " + month_names[(d.month + 11) % 12] + " " +
             number_to_text(d.day, 0) + ", " + year;
    case 'M':
      return PString(day_name).copy(1, 3) + " " + year + "-" + month + "-" + day;
    case 'U':
      return month + "/" + day + "/" + short_year;
    default:
      return short_year + "-" + month + "-" + day;
  }
}

}  // namespace output
