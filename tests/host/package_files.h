// Drop files as today's BBS packages write them: the lines each one puts in DOOR32.SYS,
// DOOR.SYS and DORINFOx.DEF, with its line ends.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace package_files {

using Lines = std::vector<std::string>;

inline std::string join(const Lines& lines, const std::string& eol) {
  std::string s;
  for (const std::string& l : lines) s += l + eol;
  return s;
}

// Lines with some of them (numbered from 1) replaced.
inline Lines with(Lines lines, const std::map<int, std::string>& changes) {
  for (const auto& [n, text] : changes) lines.at(static_cast<std::size_t>(n - 1)) = text;
  return lines;
}

inline Lines door32(std::string type, std::string handle, std::string baud, std::string bbs_id,
                    std::string level, std::string time, std::string emulation, std::string node) {
  return {type, handle, baud, bbs_id, "12", "Sam Doe", "Sammy", level, time, emulation, node};
}

// The 52 lines of a GAP DOOR.SYS with the example values of the format's description.
inline Lines door_sys_52() {
  return {"COM1:",
          "2400",
          "8",
          "1",
          "19200",
          "Y",
          "Y",
          "Y",
          "Y",
          "Sam Doe",
          "Springfield, IL",
          "217-555-0100",
          "217-555-0199",
          "SECRET",
          "110",
          "42",
          "03/14/88",
          "7560",
          "126",
          "GR",
          "23",
          "Y",
          "1,2,3,4,5,6,7",
          "7",
          "01/01/99",
          "1",
          "Y",
          "3",
          "5",
          "0",
          "999999",
          "10/22/68",
          "G:\\GAP\\MAIN",
          "G:\\GAP\\GEN",
          "Kel Glyph",
          "Sammy",
          "00:05",
          "Y",
          "N",
          "Y",
          "14",
          "0",
          "12/20/26",
          "21:40",
          "20:10",
          "9999",
          "0",
          "120",
          "340",
          "Draws a mean logo",
          "0",
          "7"};
}

// The first 31 lines, then `empty` empty lines (Synchronet's 31-line type writes 21).
inline Lines door_sys_31(int empty) {
  Lines all = door_sys_52();
  Lines l(all.begin(), all.begin() + 31);
  for (int i = 0; i < empty; ++i) l.push_back("");
  return l;
}

inline Lines dorinfo(std::string bbs, std::string sysop_first, std::string sysop_last,
                     std::string port, std::string rate, std::string first, std::string last,
                     std::string graphics, std::string level, std::string minutes) {
  return {bbs,   sysop_first, sysop_last,        port,     rate,  "0",
          first, last,        "Springfield, IL", graphics, level, minutes};
}

}  // namespace package_files
