/*
 * Parses numbers and port names out of text and hands out the lines of one drop file by number. In
 * DropFileLines, number(), number_or() and port() start from text(), which trims the line and
 * gives an empty view past the end, so a missing line is treated like an empty one. Both fail()
 * overloads return false, which lets a check end in "return fail(...)"; the reason goes into the
 * caller's string, which must outlive the object.
 */
#include "host/drop_file_lines.h"

#include <cctype>

namespace host {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool parse_decimal(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Eighteen nines stay below the int64 limit of about 9.22e18, so the loop cannot overflow. A
  // lone sign leaves an empty text and fails here.
  if (text.empty() || text.size() > 18) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

bool parse_com_port(std::string_view text, int& port) {
  if (text.size() < 4) return false;
  if (upper_ascii(text.substr(0, 3)) != "COM") return false;
  text.remove_prefix(3);
  // "COM:" passes the length test above; without its colon it is empty and is refused next.
  if (text.back() == ':') text.remove_suffix(1);
  if (text.empty() || text.size() > 5) return false;
  std::int64_t n = 0;
  // parse_decimal would accept a sign, so "COM-1" and "COM+1" are refused first. "COM2:" gives 2.
  if (text.front() == '-' || text.front() == '+' || !parse_decimal(text, n) || n > 65535)
    return false;
  port = static_cast<int>(n);
  return true;
}

std::string quoted(std::string_view text) {
  constexpr std::size_t shown = 40;
  if (text.size() > shown) return "\"" + std::string(text.substr(0, shown)) + "...\"";
  return "\"" + std::string(text) + "\"";
}

std::string upper_ascii(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string_view DropFileLines::text(std::size_t number) const {
  // Numbers start at 1; 0 would wrap to a huge index in the subtraction below.
  if (number == 0 || number > lines_.size()) return {};
  const TextLine& l = lines_[number - 1];
  return trim_blanks(bytes_.substr(l.begin, l.end - l.begin));
}

bool DropFileLines::require(std::size_t number, std::string_view what, std::string_view form) {
  if (number <= lines_.size()) return true;
  return fail("line " + std::to_string(number) + " (" + std::string(what) +
              ") is missing: the file has " + std::to_string(lines_.size()) + " lines, " +
              std::string(form));
}

bool DropFileLines::number(std::size_t number, std::string_view what, std::int64_t low,
                           std::int64_t high, std::int64_t& value) {
  std::string_view t = text(number);
  std::int64_t v = 0;
  if (!parse_decimal(t, v)) return fail(number, what, quoted(t) + " is not a number");
  if (v < low || v > high)
    return fail(
        number, what,
        std::string(t) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
  // Written only after both checks, so a failed call leaves the caller's value as it was.
  value = v;
  return true;
}

std::int64_t DropFileLines::number_or(std::size_t number, std::int64_t fallback) const {
  std::int64_t v = 0;
  return parse_decimal(text(number), v) ? v : fallback;
}

bool DropFileLines::port(std::size_t number, std::string_view what, int& port) {
  std::string_view t = text(number);
  if (!parse_com_port(t, port)) return fail(number, what, quoted(t) + " is not COMn");
  return true;
}

bool DropFileLines::fail(std::size_t number, std::string_view what, std::string_view reason) {
  return fail("line " + std::to_string(number) + " (" + std::string(what) +
              "): " + std::string(reason));
}

bool DropFileLines::fail(std::string_view reason) {
  error_ = label_ + ": " + std::string(reason);
  return false;
}

}  // namespace host
