// DOOR.SYS in its GAP forms (52 lines, or the first 31) and the 6-line DOORWAY form that
// shares the name. GAP lines read here: 1 port, 2 baud, 4 node, 5 DTE rate, 10 name,
// 11 location, 12 phone, 15 security level, 16 calls, 17 last date, 18 seconds left,
// 19 minutes left, 20 graphics, 21 page length, 28/29 uploads/downloads, 32 birth date,
// 35 sysop, 36 alias, 45 time of the last call, 50 comment.
#include <cstdint>

#include "host/drop_file_readers.h"

namespace host {

namespace {

constexpr std::string_view gap_form = "DOOR.SYS has 52 (or at least 31)";
constexpr std::string_view doorway_form = "the DOORWAY DOOR.SYS has 6";
constexpr std::size_t gap_lines = 52;
constexpr std::size_t short_gap_lines = 31;

// Line 2 of the DOORWAY form is the port 0..2 and line 5 the graphics letter G or M.
bool looks_like_doorway(const DropFileLines& lines) {
  std::int64_t port = 0;
  std::string graphics = upper_ascii(lines.text(5));
  return lines.count() >= 6 && parse_decimal(lines.text(2), port) && port >= 0 && port <= 2 &&
         (graphics == "G" || graphics == "M");
}

// Line 20: GR (ANSI), NG (none), 7E (a 7-bit, even-parity caller, no ANSI); RIP callers
// take ANSI too.
bool graphics(DropFileLines& lines, bool& ansi) {
  std::string word = upper_ascii(lines.text(20));
  if (word == "GR" || word == "RIP") {
    ansi = true;
    return true;
  }
  if (word == "NG" || word == "7E") {
    ansi = false;
    return true;
  }
  return lines.fail(20, "graphics", quoted(lines.text(20)) + " is none of GR, NG, 7E");
}

bool read_doorway(DropFileLines& lines, DropFile& out) {
  if (!lines.require(6, "alarm", doorway_form)) return false;
  out.door_sys_form = DoorSysForm::doorway;
  std::int64_t port = 0, baud = 0, minutes = 0;
  out.real_name = lines.copy(1);
  if (out.real_name.empty()) return lines.fail(1, "user name", "the line is empty");
  out.alias = out.real_name;
  if (!lines.number(2, "port", 0, 2, port)) return false;
  if (!lines.number(3, "baud rate", 0, INT32_MAX, baud)) return false;
  if (!lines.number(4, "minutes left", 0, max_minutes_left, minutes)) return false;
  out.com_port = static_cast<int>(port);
  out.local = port == 0;
  out.comm_type = out.local ? CommType::local : CommType::serial;
  out.baud = static_cast<std::int32_t>(baud);
  out.lock_rate = out.baud;
  out.minutes_left = static_cast<std::int32_t>(minutes);
  out.seconds_left = out.minutes_left * 60;
  out.ansi = upper_ascii(lines.text(5)) == "G";
  return true;
}

bool read_gap(DropFileLines& lines, DropFile& out) {
  if (!lines.require(short_gap_lines, "daily download K limit", gap_form)) return false;
  out.door_sys_form = lines.count() >= gap_lines ? DoorSysForm::gap_52 : DoorSysForm::gap_31;
  std::int64_t baud = 0, node = 0, level = 0, seconds = 0, minutes = 0, page = 0;
  if (!lines.port(1, "port", out.com_port)) return false;
  if (!lines.number(2, "baud rate", 0, INT32_MAX, baud)) return false;
  if (!lines.number(4, "node number", 0, UINT16_MAX, node)) return false;
  out.real_name = lines.copy(10);
  if (out.real_name.empty()) return lines.fail(10, "user name", "the line is empty");
  out.location = lines.copy(11);
  out.phone = lines.copy(12);
  if (!lines.number(15, "security level", 0, UINT16_MAX, level)) return false;
  if (!lines.number(18, "seconds left", 0, std::int64_t{max_minutes_left} * 60 + 59, seconds))
    return false;
  if (!lines.number(19, "minutes left", 0, max_minutes_left, minutes)) return false;
  if (!graphics(lines, out.ansi)) return false;
  if (!lines.number(21, "page length", 0, 255, page)) return false;

  out.local = out.com_port == 0;
  out.comm_type = out.local ? CommType::local : CommType::serial;
  out.baud = static_cast<std::int32_t>(baud);
  // MaximusNG writes N where the DTE rate goes.
  std::int64_t dte = lines.number_or(5, 0);
  out.lock_rate = dte > 0 && dte <= INT32_MAX ? static_cast<std::int32_t>(dte) : out.baud;
  out.node_number = static_cast<std::int32_t>(node);
  out.security_level = static_cast<std::uint16_t>(level);
  out.has_security_level = true;
  out.seconds_left = static_cast<std::int32_t>(seconds);
  out.minutes_left = static_cast<std::int32_t>(minutes);
  out.time_unit = TimeUnit::minutes;
  out.page_length = static_cast<std::uint16_t>(page);

  // What the door only shows: kept when it reads, passed over when it does not.
  auto count = [&](std::size_t n) {
    std::int64_t v = lines.number_or(n, 0);
    return v > 0 && v <= INT32_MAX ? static_cast<std::int32_t>(v) : 0;
  };
  out.calls = count(16);
  out.last_date = lines.copy(17);
  out.uploads = count(28);
  out.downloads = count(29);
  out.birth_date = lines.copy(32);
  out.sysop_name = lines.copy(35);
  out.alias = lines.copy(36);
  if (out.alias.empty()) out.alias = out.real_name;
  out.last_time = lines.copy(45);
  out.comment = lines.copy(50);
  return true;
}

}  // namespace

bool looks_like_door_sys(const DropFileLines& lines) {
  int port = 0;
  return parse_com_port(lines.text(1), port) || looks_like_doorway(lines);
}

bool read_door_sys(DropFileLines& lines, DropFile& out) {
  out.format = DropFileFormat::door_sys;
  int port = 0;
  if (parse_com_port(lines.text(1), port)) return read_gap(lines, out);
  if (looks_like_doorway(lines)) return read_doorway(lines, out);
  return lines.fail(
      1, "port", quoted(lines.text(1)) + " is not COMn: (nor is the file the 6-line DOORWAY form)");
}

}  // namespace host
