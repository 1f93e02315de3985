/*
 * Cuts a buffer into line offsets and refuses binary data. The work is done on the range from
 * start to stop, which leaves out a leading byte-order mark and trailing Ctrl-Z marks; a file of
 * nothing else counts as empty. Lines are added as they pass, so after a failure the list holds
 * those before the bad one.
 */
#include "host/text_lines.h"

namespace host {

namespace {

constexpr char end_of_file_mark = 0x1A;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::string hex_byte(unsigned char c) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

}  // namespace

bool split_lines(std::string_view bytes, std::size_t max_line, std::vector<TextLine>& lines,
                 std::string& error) {
  lines.clear();
  std::size_t start = bytes.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
  std::size_t stop = bytes.size();
  while (stop > start && bytes[stop - 1] == end_of_file_mark) --stop;
  if (stop == start) {
    error = "the file is empty";
    return false;
  }
  std::size_t pos = start;
  while (pos < stop) {
    TextLine line;
    line.begin = pos;
    std::size_t lf = bytes.find('\n', pos);
    std::size_t text_end = lf == std::string_view::npos || lf > stop ? stop : lf;
    line.end = text_end;
    // A CR is dropped only before an LF; one left anywhere else is refused below as a control
    // byte. The test against pos keeps the look-back inside this line.
    if (lf != std::string_view::npos && lf < stop && text_end > pos &&
        bytes[text_end - 1] == '\r') {
      line.crlf = true;
      --line.end;
    }
    std::size_t number = lines.size() + 1;
    if (line.end - line.begin > max_line) {
      error = "line " + std::to_string(number) + " is longer than " + std::to_string(max_line) +
              " bytes";
      return false;
    }
    // Bytes from 0x80 up pass, as CP437 text needs them.
    for (std::size_t i = line.begin; i < line.end; ++i) {
      auto c = static_cast<unsigned char>(bytes[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        error = "line " + std::to_string(number) + " holds the control byte " + hex_byte(c) +
                " (not a text file?)";
        return false;
      }
    }
    lines.push_back(line);
    // An LF at the very end starts no further line: "a" LF is one line, "a" LF LF is two, the
    // second empty.
    pos = text_end == stop ? stop : text_end + 1;
  }
  return true;
}

}  // namespace host
