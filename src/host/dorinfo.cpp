// DORINFOx.DEF: 1 BBS name, 2/3 sysop first/last name, 4 port (COM0 = local), 5 rate
// ("2400 BAUD,N,8,1"), 6 network, 7/8 caller first/last name, 9 location, 10 graphics,
// 11 security level, 12 minutes left, 13 FOSSIL (-1) or internal (0); Synchronet and WWIV
// stop after line 12.
#include <cstdint>

#include "host/drop_file_readers.h"

namespace host {

namespace {

constexpr std::string_view form = "DORINFO has 13 (12 at least)";

// Two name lines as one name; either may be empty.
std::string join_names(std::string_view first, std::string_view last) {
  if (first.empty()) return std::string(last);
  if (last.empty()) return std::string(first);
  return std::string(first) + " " + std::string(last);
}

// Line 5: the rate first, then the rest of the settings ("38400 BAUD,N,8,1").
bool rate(DropFileLines& lines, std::int32_t& baud) {
  std::string_view t = lines.text(5);
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  std::int64_t v = 0;
  if (digits == 0 || !parse_decimal(t.substr(0, digits), v) || v > INT32_MAX)
    return lines.fail(5, "baud rate", quoted(t) + " does not start with a rate");
  baud = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

bool looks_like_dorinfo(const DropFileLines& lines) {
  int port = 0;
  return lines.count() >= 12 && parse_com_port(lines.text(4), port);
}

bool read_dorinfo(DropFileLines& lines, DropFile& out) {
  if (!lines.require(12, "minutes left", form)) return false;
  out.format = DropFileFormat::dorinfo;
  std::int64_t graphics = 0, level = 0, minutes = 0;
  out.bbs_name = lines.copy(1);
  out.sysop_name = join_names(lines.text(2), lines.text(3));
  if (!lines.port(4, "port", out.com_port)) return false;
  if (!rate(lines, out.baud)) return false;
  // MaximusNG gives a caller with one name the last name NLN.
  std::string_view last = lines.text(8);
  out.real_name = join_names(lines.text(7), last == "NLN" ? std::string_view() : last);
  if (out.real_name.empty()) return lines.fail(7, "first name", "the line is empty");
  out.alias = out.real_name;
  out.location = lines.copy(9);
  // 1 (QuickBBS and its kin) and 2 (RBBS) both mean ANSI.
  if (!lines.number(10, "graphics", 0, 255, graphics)) return false;
  if (!lines.number(11, "security level", 0, UINT16_MAX, level)) return false;
  if (!lines.number(12, "minutes left", 0, max_minutes_left, minutes)) return false;

  out.ansi = graphics != 0;
  out.local = out.com_port == 0;
  out.comm_type = out.local ? CommType::local : CommType::serial;
  out.lock_rate = out.baud;
  out.security_level = static_cast<std::uint16_t>(level);
  out.has_security_level = true;
  out.minutes_left = static_cast<std::int32_t>(minutes);
  out.seconds_left = out.minutes_left * 60;
  out.fossil = lines.count() >= 13 && lines.number_or(13, 0) == -1;
  return true;
}

}  // namespace host
