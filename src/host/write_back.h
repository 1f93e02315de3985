// After the door: what the BBS package reads back (the security level and the time left) goes
// from the door file the door wrote back into the package's drop file. Every other byte of the
// drop file stays, with its line ends and its line count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_file_record.h"

namespace host {

struct ReadBack {
  std::uint16_t security_level = 0;
  std::int16_t minutes_left = 0;  // below 0 is written as 0
};

ReadBack read_back_values(const kit::DoorFileRecord& record);

// The drop file's new bytes: DOOR.SYS lines 15, 18 (seconds), 19; DOOR32.SYS lines 8, 9 (in
// seconds where the package wrote seconds); DORINFO lines 11, 12. A time equal to the one the
// drop file gave leaves its line as it was. False with a reason when the original does not
// parse. The DOORWAY form carries nothing the package reads back and is returned unchanged.
bool write_back_bytes(std::string_view original, std::string_view file_name, const ReadBack& values,
                      std::string& out, std::string& error);

// Reads the door file the door wrote back (`door_file_path`) and rewrites the drop file at
// `drop_path` with its values, replacing it whole.
bool write_back_drop_file(const std::string& drop_path, const std::string& door_file_path,
                          std::string& error);
// The same with the values at hand. A drop file whose bytes would not change is not touched.
bool write_back_drop_file(const std::string& drop_path, const ReadBack& values, std::string& error);

}  // namespace host
