// The drop files today's BBS packages write for a door: DOOR32.SYS, DOOR.SYS (the 52-line GAP
// form, the 31-line forms and the 6-line DOORWAY form) and DORINFOx.DEF, read into one plain
// record. Reading is a pure function over the file's bytes, so it needs no files and no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class DropFileFormat : std::uint8_t {
  door32_sys,  // DOOR32.SYS, 11 lines
  door_sys,    // DOOR.SYS: 52 lines, 31 lines (or 31 + 21 empty), or the DOORWAY form
  dorinfo,     // DORINFOx.DEF, 13 lines (12 from Synchronet and WWIV)
};

// DOOR.SYS comes in forms that share the name; the content tells them apart.
enum class DoorSysForm : std::uint8_t {
  none,     // not a DOOR.SYS
  gap_52,   // 52 lines (Synchronet's 31 + 21 empty lines included)
  gap_31,   // 31 lines only (MaximusNG)
  doorway,  // 6 lines: name, port, baud, minutes, graphics, alarm
};

// DOOR32.SYS line 1.
enum class CommType : std::uint8_t { local = 0, serial = 1, telnet = 2 };

// How the drop file gives the time left: DOOR.SYS gives both (line 18 seconds, line 19
// minutes), WWIV writes seconds on DOOR32.SYS line 9, everything else minutes.
enum class TimeUnit : std::uint8_t { minutes, seconds };

enum class LineEnd : std::uint8_t { crlf, lf };

struct DropFile {
  DropFileFormat format = DropFileFormat::door32_sys;
  DoorSysForm door_sys_form = DoorSysForm::none;
  LineEnd line_end = LineEnd::crlf;  // of the first line
  std::size_t line_count = 0;        // lines in the file, empty ones included

  std::string real_name;  // as written (CP437 bytes), trimmed
  std::string alias;      // the handle; the real name where the format has no handle
  std::string location;   // empty where the format has none
  std::string phone;      // DOOR.SYS line 12
  std::string bbs_name;   // DORINFO line 1; DOOR32 line 4 (the BBSID)
  std::string sysop_name;

  std::uint16_t security_level = 0;
  bool has_security_level = false;  // the DOORWAY form has none
  std::int32_t minutes_left = 0;    // 0..32767
  std::int32_t seconds_left = 0;    // minutes_left * 60 unless the file gave seconds
  TimeUnit time_unit = TimeUnit::minutes;

  bool ansi = false;
  std::uint16_t page_length = 0;  // 0: the file does not say
  std::int32_t node_number = 0;   // as the BBS gave it (DOORWAY: 0, it has none)
  std::int32_t baud = 0;          // connection rate; 0 when local
  std::int32_t lock_rate = 0;     // DOOR.SYS line 5 (the DTE rate); else the baud

  bool local = false;  // the caller sits at the BBS's own console
  int com_port = 0;    // COMn of the file, 0 = local or not given (MaximusNG: the fd)
  CommType comm_type = CommType::local;  // DOOR32.SYS line 1; derived from the port otherwise
  std::int64_t comm_handle = -1;         // DOOR32.SYS line 2; -1 where the format has none
  bool fossil = false;                   // DORINFO line 13 is -1: an external FOSSIL driver

  // Informational fields of DOOR.SYS (0 / empty when absent or not a number).
  std::int32_t calls = 0, uploads = 0, downloads = 0;
  std::string last_date, last_time, birth_date, comment;
};

// Reads a drop file from its bytes. `file_name` (a base name or a path; any case) gives the
// format; where it does not (an unknown name) the content does. False with a one-line reason
// (naming the file and the line) for anything malformed: missing lines, overlong lines,
// non-numbers, values out of range, binary bytes, an empty file.
bool parse_drop_file(std::string_view bytes, std::string_view file_name, DropFile& out,
                     std::string& error);

// The format a file name names, or false (DORINFO.DEF and DORINFOx.DEF for any one letter or
// digit x; any case; a path is allowed).
bool drop_file_format_from_name(std::string_view file_name, DropFileFormat& format);

// "DOOR32.SYS", "DOOR.SYS", "DORINFO.DEF".
const char* drop_file_format_name(DropFileFormat format);

// The largest drop file read (they are a few hundred bytes) and the longest line.
constexpr std::size_t max_drop_file_size = 64 * 1024;
constexpr std::size_t max_drop_file_line = 1024;
// The most minutes a call can have: what the door file's time field holds.
constexpr std::int32_t max_minutes_left = 32767;

}  // namespace host
