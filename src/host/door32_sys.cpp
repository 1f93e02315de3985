// DOOR32.SYS: 1 comm type, 2 handle, 3 baud, 4 BBSID, 5 user record, 6 real name, 7 handle,
// 8 security level, 9 time left, 10 emulation, 11 node.
#include <cstdint>

#include "host/drop_file_readers.h"

namespace host {

namespace {

constexpr std::string_view form = "DOOR32.SYS has 11";

// Line 10: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics (2..4 fall back to ANSI), or the
// word MaximusNG writes.
bool emulation(DropFileLines& lines, bool& ansi) {
  // Words are tried before the number, in either case of letters; "RIP" gives the same result as
  // 3. Anything else must read as 0..4 or the whole file is refused.
  std::string word = upper_ascii(lines.text(10));
  if (word == "ANSI" || word == "AVATAR" || word == "RIP") {
    ansi = true;
    return true;
  }
  if (word == "ASCII") {
    ansi = false;
    return true;
  }
  std::int64_t v = 0;
  if (!lines.number(10, "emulation", 0, 4, v)) return false;
  ansi = v != 0;
  return true;
}

}  // namespace

// Only the first four characters after trimming count, in either case, so a version number behind
// the name does no harm: "WWIV 5" matches.
bool door32_time_in_seconds(std::string_view bbs_id) {
  return upper_ascii(trim_blanks(bbs_id).substr(0, 4)) == "WWIV";
}

bool looks_like_door32_sys(const DropFileLines& lines) {
  std::int64_t type = 0, handle = 0;
  return lines.count() >= 11 && parse_decimal(lines.text(1), type) && type >= 0 && type <= 2 &&
         parse_decimal(lines.text(2), handle);
}

bool read_door32_sys(DropFileLines& lines, DropFile& out) {
  if (!lines.require(11, "node number", form)) return false;
  out.format = DropFileFormat::door32_sys;
  std::int64_t type = 0, handle = 0, baud = 0, level = 0, time = 0, node = 0;
  if (!lines.number(1, "comm type", 0, 2, type)) return false;
  // The 64-bit value holds both -1 and the full unsigned 32-bit range.
  if (!lines.number(2, "comm handle", -1, UINT32_MAX, handle)) return false;
  if (!lines.number(3, "baud rate", 0, INT32_MAX, baud)) return false;
  out.bbs_name = lines.copy(4);
  out.real_name = lines.copy(6);
  out.alias = lines.copy(7);
  // One name is enough: whichever line is empty takes the other's text below, so both fields are
  // filled from here on.
  if (out.real_name.empty() && out.alias.empty())
    return lines.fail(6, "real name", "neither line 6 nor line 7 names the caller");
  if (out.alias.empty()) out.alias = out.real_name;
  if (out.real_name.empty()) out.real_name = out.alias;
  if (!lines.number(8, "security level", 0, UINT16_MAX, level)) return false;
  if (door32_time_in_seconds(out.bbs_name)) {
    // The limit is the largest count that still divides down to max_minutes_left. 3599 seconds are
    // kept as they are and give 59 minutes.
    if (!lines.number(9, "seconds left", 0, std::int64_t{max_minutes_left} * 60 + 59, time))
      return false;
    out.time_unit = TimeUnit::seconds;
    out.seconds_left = static_cast<std::int32_t>(time);
    out.minutes_left = static_cast<std::int32_t>(time / 60);
  } else {
    if (!lines.number(9, "minutes left", 0, max_minutes_left, time)) return false;
    out.time_unit = TimeUnit::minutes;
    out.minutes_left = static_cast<std::int32_t>(time);
    out.seconds_left = out.minutes_left * 60;
  }
  if (!emulation(lines, out.ansi)) return false;
  if (!lines.number(11, "node number", 0, UINT16_MAX, node)) return false;

  out.comm_type = static_cast<CommType>(type);
  out.comm_handle = handle;
  out.local = out.comm_type == CommType::local;
  out.baud = static_cast<std::int32_t>(baud);
  // The format has a single rate, so it serves as the locked rate too.
  out.lock_rate = out.baud;
  out.security_level = static_cast<std::uint16_t>(level);
  out.has_security_level = true;
  out.node_number = static_cast<std::int32_t>(node);
  return true;
}

}  // namespace host
