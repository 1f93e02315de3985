/*
 * Carries the security level and the time left from a finished door into the text of the package's
 * drop file. Values come from the door file's record or straight from the caller, and both ways
 * end in the same rewrite. That rewrite parses the original bytes, picks new text by line number
 * and splices it in between untouched stretches. Failures return false with a reason before the
 * drop file is replaced.
 */
#include "host/write_back.h"

#include <algorithm>
#include <map>

#include "host/drop_file.h"
#include "host/host_files.h"
#include "host/text_lines.h"

namespace host {

namespace {

// Lines whose text is replaced, by line number.
using Replacements = std::map<std::size_t, std::string>;

// Picks the lines to change by comparing the values with those parsed from the drop file. An empty
// map means that the file stays as it is.
Replacements replacements_for(const DropFile& drop, const ReadBack& values) {
  Replacements r;
  // Clamped before the comparison, so -3 against a drop file that gave 0 counts as no change.
  const std::int32_t minutes = std::max<std::int32_t>(values.minutes_left, 0);
  const bool level_changed = values.security_level != drop.security_level;
  // The door's clock counts whole minutes; when those did not change, the package's own value
  // (its seconds, its way of writing the number) stays.
  const bool time_changed = minutes != drop.minutes_left;
  const std::string level = std::to_string(values.security_level);
  switch (drop.format) {
    case DropFileFormat::door_sys:
      // Breaking out here leaves the map empty, so the text comes back unchanged.
      if (drop.door_sys_form == DoorSysForm::doorway) break;
      if (level_changed) r[15] = level;
      if (time_changed) {
        r[18] = std::to_string(minutes * 60);
        r[19] = std::to_string(minutes);
      }
      break;
    case DropFileFormat::door32_sys:
      if (level_changed) r[8] = level;
      // With 25 minutes left, a file kept in seconds gets 1500 and one kept in minutes gets 25.
      if (time_changed)
        r[9] = std::to_string(drop.time_unit == TimeUnit::seconds ? minutes * 60 : minutes);
      break;
    case DropFileFormat::dorinfo:
      if (level_changed) r[11] = level;
      if (time_changed) r[12] = std::to_string(minutes);
      break;
  }
  return r;
}

}  // namespace

ReadBack read_back_values(const kit::DoorFileRecord& record) {
  return ReadBack{record.security_level(), record.time_left()};
}

bool write_back_bytes(std::string_view original, std::string_view file_name, const ReadBack& values,
                      std::string& out, std::string& error) {
  DropFile drop;
  if (!parse_drop_file(original, file_name, drop, error)) return false;
  std::vector<TextLine> lines;
  if (!split_lines(original, max_drop_file_line, lines, error)) return false;
  Replacements r = replacements_for(drop, values);
  std::string result;
  result.reserve(original.size() + 16);
  std::size_t copied = 0;
  for (const auto& [number, text] : r) {
    const TextLine& line = lines[number - 1];
    result.append(original.substr(copied, line.begin - copied));
    result.append(text);
    // Skips the old text; whatever follows it is copied by the next append.
    copied = line.end;
  }
  result.append(original.substr(copied));
  out = std::move(result);
  return true;
}

bool write_back_drop_file(const std::string& drop_path, const std::string& door_file_path,
                          std::string& error) {
  std::string record_bytes;
  if (!read_small_file(door_file_path, max_drop_file_size, record_bytes, error)) return false;
  // Must come before the copy below, which reads exactly this many bytes. A longer file is
  // accepted and its tail ignored.
  if (record_bytes.size() < kit::DoorFileRecord::size) {
    error = door_file_path + " is shorter than a door file (" +
            std::to_string(record_bytes.size()) + " of " +
            std::to_string(kit::DoorFileRecord::size) + " bytes)";
    return false;
  }
  kit::DoorFileRecord record;
  std::copy_n(record_bytes.data(), kit::DoorFileRecord::size, record.bytes);
  return write_back_drop_file(drop_path, read_back_values(record), error);
}

bool write_back_drop_file(const std::string& drop_path, const ReadBack& values,
                          std::string& error) {
  std::string original, updated;
  if (!read_small_file(drop_path, max_drop_file_size, original, error)) return false;
  if (!write_back_bytes(original, drop_path, values, updated, error)) return false;
  if (updated == original) return true;
  return replace_file(drop_path, updated, error);
}

}  // namespace host
