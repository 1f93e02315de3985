#include "host/write_back.h"

#include <algorithm>

#include "host/drop_file.h"
#include "host/host_files.h"

namespace host {

ReadBack read_back_values(const DoorFileRecord& record) {
  return ReadBack{record.security_level(), record.time_left()};
}

bool write_back_bytes(std::string_view original, std::string_view file_name, const ReadBack& values,
                      std::string& out, std::string& error) {
  DropFile drop;
  if (!parse_drop_file(original, file_name, drop, error)) return false;
  (void)values;
  out.assign(original);
  return true;
}

bool write_back_drop_file(const std::string& drop_path, const std::string& door_file_path,
                          std::string& error) {
  std::string record_bytes;
  if (!read_small_file(door_file_path, max_drop_file_size, record_bytes, error)) return false;
  if (record_bytes.size() < DoorFileRecord::size) {
    error = door_file_path + " is shorter than a door file (" +
            std::to_string(record_bytes.size()) + " of " + std::to_string(DoorFileRecord::size) +
            " bytes)";
    return false;
  }
  DoorFileRecord record;
  std::copy_n(record_bytes.data(), DoorFileRecord::size, record.bytes);
  std::string original, updated;
  if (!read_small_file(drop_path, max_drop_file_size, original, error)) return false;
  if (!write_back_bytes(original, drop_path, read_back_values(record), updated, error))
    return false;
  if (updated == original) return true;
  return replace_file(drop_path, updated, error);
}

}  // namespace host
