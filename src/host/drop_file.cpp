/*
 * Turns the bytes of a drop file into a DropFile record. The format comes from the file name or,
 * failing that, from the lines themselves, and the reader for that format then fills a scratch
 * record. The caller's record is replaced only when the reader succeeds; otherwise the error text
 * tells why.
 */
#include "host/drop_file.h"

#include "host/drop_file_lines.h"
#include "host/drop_file_readers.h"
#include "host/text_lines.h"

namespace host {

namespace {

// Accepts both separators, as the path may be in DOS or host form. A path that ends in one gives
// an empty name.
std::string_view base_name(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Knows capitals only; the name must be upper-cased first.
bool is_letter_or_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// DORINFOn.DEF names the node for n = 1..9. Other letters differ between packages (hex digits,
// or 0 for node 10 and letters from 11), and some always write DORINFO1.DEF; 0 = not said.
std::int32_t dorinfo_node_from_name(std::string_view file_name) {
  std::string base = upper_ascii(base_name(file_name));
  // Twelve characters are "DORINFO", one digit and ".DEF". DORINFO3.DEF gives 3, while
  // DORINFOA.DEF and DORINFO0.DEF give 0.
  if (base.size() == 12 && base.starts_with("DORINFO") && base[7] >= '1' && base[7] <= '9')
    return base[7] - '0';
  return 0;
}

}  // namespace

// Ignores case and folder. format is left alone when the name is unknown, so it may be read only
// after a true result.
bool drop_file_format_from_name(std::string_view file_name, DropFileFormat& format) {
  std::string base = upper_ascii(base_name(file_name));
  if (base == "DOOR32.SYS") {
    format = DropFileFormat::door32_sys;
  } else if (base == "DOOR.SYS") {
    format = DropFileFormat::door_sys;
  } else if (base == "DORINFO.DEF" || (base.size() == 12 && base.starts_with("DORINFO") &&
                                       base.ends_with(".DEF") && is_letter_or_digit(base[7]))) {
    format = DropFileFormat::dorinfo;
  } else {
    return false;
  }
  return true;
}

const char* drop_file_format_name(DropFileFormat format) {
  switch (format) {
    case DropFileFormat::door32_sys:
      return "DOOR32.SYS";
    case DropFileFormat::door_sys:
      return "DOOR.SYS";
    case DropFileFormat::dorinfo:
      return "DORINFO.DEF";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

bool parse_drop_file(std::string_view bytes, std::string_view file_name, DropFile& out,
                     std::string& error) {
  std::string label(base_name(file_name));
  // The label starts the error message, so it must not be empty.
  if (label.empty()) label = "drop file";
  std::vector<TextLine> split;
  if (!split_lines(bytes, max_drop_file_line, split, error)) {
    error = label + ": " + error;
    return false;
  }
  DropFile drop;
  drop.line_count = split.size();
  // The first line speaks for the whole file. This must come before split is moved into lines, and
  // it needs at least one line from a successful split_lines.
  drop.line_end = split.front().crlf ? LineEnd::crlf : LineEnd::lf;
  DropFileLines lines(bytes, std::move(split), label, error);

  DropFileFormat format;
  // A known name settles the format without a look at the lines; a DOOR.SYS with other contents
  // then fails in its reader.
  if (!drop_file_format_from_name(file_name, format)) {
    // An unknown name: the lines that only one format has decide.
    if (looks_like_door_sys(lines))
      format = DropFileFormat::door_sys;
    else if (looks_like_door32_sys(lines))
      format = DropFileFormat::door32_sys;
    else if (looks_like_dorinfo(lines))
      format = DropFileFormat::dorinfo;
    else
      return lines.fail("neither the name nor the lines say DOOR32.SYS, DOOR.SYS or DORINFOx.DEF");
  }
  bool ok = false;
  switch (format) {
    case DropFileFormat::door32_sys:
      ok = read_door32_sys(lines, drop);
      break;
    case DropFileFormat::door_sys:
      ok = read_door_sys(lines, drop);
      break;
    case DropFileFormat::dorinfo:
      ok = read_dorinfo(lines, drop);
      // DORINFO has no node line, so the name is the only source; the other two formats read the
      // node in their readers where they have one.
      if (ok) drop.node_number = dorinfo_node_from_name(file_name);
      break;
  }
  if (!ok) return false;
  out = std::move(drop);
  return true;
}

}  // namespace host
