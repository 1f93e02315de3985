// The lines of one drop file with the checks its readers share: a line by number, its text
// trimmed, a number in a range, a COMn port. Each failure leaves a reason naming the file, the
// line and what the line holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/text_lines.h"

namespace host {

class DropFileLines {
 public:
  DropFileLines(std::string_view bytes, std::vector<TextLine> lines, std::string label,
                std::string& error)
      : bytes_(bytes), lines_(std::move(lines)), label_(std::move(label)), error_(error) {}

  std::size_t count() const { return lines_.size(); }
  const TextLine& line(std::size_t number) const { return lines_[number - 1]; }

  // Line `number` (from 1) without the blanks around it; empty past the last line.
  std::string_view text(std::size_t number) const;
  std::string copy(std::size_t number) const { return std::string(text(number)); }

  // Fails (false) unless the file has `number` lines; `what` names the missing line.
  bool require(std::size_t number, std::string_view what, std::string_view form);

  // A decimal number (an optional sign, digits) within [low, high].
  bool number(std::size_t number, std::string_view what, std::int64_t low, std::int64_t high,
              std::int64_t& value);
  // The same, but a line that is not such a number gives `fallback` instead of failing.
  std::int64_t number_or(std::size_t number, std::int64_t fallback) const;
  // "COMn" or "COMn:", any case; n from 0 (local) up.
  bool port(std::size_t number, std::string_view what, int& port);

  // Records a failure on a line: "<file> line <n> (<what>): <reason>".
  bool fail(std::size_t number, std::string_view what, std::string_view reason);
  // Records a failure of the whole file: "<file>: <reason>".
  bool fail(std::string_view reason);

 private:
  std::string_view bytes_;
  std::vector<TextLine> lines_;
  std::string label_;
  std::string& error_;
};

// Parses a whole text as a decimal number (optional sign, at most 18 digits).
bool parse_decimal(std::string_view text, std::int64_t& value);
// "COMn" / "COMn:" (any case), n up to 65535.
bool parse_com_port(std::string_view text, int& port);
// The text with blanks (spaces, tabs) removed at both ends.
std::string_view trim_blanks(std::string_view text);
// A text shown in an error: quoted, cut after 40 bytes.
std::string quoted(std::string_view text);
// Upper-case ASCII copy.
std::string upper_ascii(std::string_view text);

}  // namespace host
