// A small text file cut into lines, as drop files are: LF or CR LF line ends, a last line
// with or without one, a DOS end-of-file mark (Ctrl-Z) and a UTF-8 byte-order mark ignored.
// Lines are kept as offsets into the bytes, so a writer can replace one line's text and keep
// every other byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct TextLine {
  std::size_t begin = 0;  // first byte of the text
  std::size_t end = 0;    // one past the text; the line end (if any) follows
  bool crlf = false;      // the line ends in CR LF (false: LF, or no line end at all)
};

// False with a reason ("line N ...") for an empty file, a line longer than `max_line` bytes,
// or a control byte other than tab in a line (binary data, a lone CR).
bool split_lines(std::string_view bytes, std::size_t max_line, std::vector<TextLine>& lines,
                 std::string& error);

}  // namespace host
