/*
 * Turns a parsed drop file into name and value strings fit for printing. Enums go through small
 * name tables, flags become true or false, and texts taken from the file are escaped first.
 * Nothing is kept between calls.
 */
#include "host/drop_file_fields.h"

#include <cstdio>

namespace host {

namespace {

// The backslash is escaped too, so a \x in the result can only come from here: byte 0x82 becomes
// \x82, a backslash becomes \x5C.
std::string escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed and would print
    // as more than two digits.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

const char* form_name(DoorSysForm form) {
  switch (form) {
    case DoorSysForm::none:
      return "";
    case DoorSysForm::gap_52:
      return "52 lines";
    case DoorSysForm::gap_31:
      return "31 lines";
    case DoorSysForm::doorway:
      return "DOORWAY (6 lines)";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

const char* comm_type_name(CommType type) {
  switch (type) {
    case CommType::local:
      return "local";
    case CommType::serial:
      return "serial";
    case CommType::telnet:
      return "telnet";
  }
  return "?";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> drop_file_fields(const DropFile& d) {
  auto yes_no = [](bool b) { return std::string(b ? "true" : "false"); };
  // Two fields show an empty value when the file did not give them, so that no 0 is read as real:
  // the security level and the page length.
  std::vector<std::pair<std::string, std::string>> f = {
      {"format", drop_file_format_name(d.format)},
      {"form", form_name(d.door_sys_form)},
      {"line_end", d.line_end == LineEnd::crlf ? "CR LF" : "LF"},
      {"lines", std::to_string(d.line_count)},
      {"real_name", escaped(d.real_name)},
      {"alias", escaped(d.alias)},
      {"location", escaped(d.location)},
      {"phone", escaped(d.phone)},
      {"bbs_name", escaped(d.bbs_name)},
      {"sysop_name", escaped(d.sysop_name)},
      {"security_level", d.has_security_level ? std::to_string(d.security_level) : ""},
      {"minutes_left", std::to_string(d.minutes_left)},
      {"seconds_left", std::to_string(d.seconds_left)},
      {"time_unit", d.time_unit == TimeUnit::seconds ? "seconds" : "minutes"},
      {"ansi", yes_no(d.ansi)},
      {"page_length", d.page_length != 0 ? std::to_string(d.page_length) : ""},
      {"node_number", std::to_string(d.node_number)},
      {"baud", std::to_string(d.baud)},
      {"lock_rate", std::to_string(d.lock_rate)},
      {"local", yes_no(d.local)},
      {"com_port", std::to_string(d.com_port)},
      {"comm_type", comm_type_name(d.comm_type)},
      {"comm_handle", std::to_string(d.comm_handle)},
      {"fossil", yes_no(d.fossil)},
  };
  return f;
}

}  // namespace host
