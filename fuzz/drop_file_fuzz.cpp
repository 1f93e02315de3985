// Drop files of today's BBS packages with arbitrary bytes: read under each name (and a name
// that says nothing), made into host records, and written back. A file that reads must be
// written back into one that reads again as the same format with the same lines, and values
// that did not change must give back the very bytes.
// Input: one byte choosing the name, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/drop_file.h"
#include "host/host_records.h"
#include "host/write_back.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const names[] = {"DOOR32.SYS", "door.sys", "DORINFO1.DEF", "drop.txt"};
  const char* name = names[data[0] % 4];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  host::DropFile drop;
  std::string error;
  if (!host::parse_drop_file(bytes, name, drop, error)) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  host::HostRecords records = host::build_host_records(drop);
  if (records.door_file.time_left() < 0) std::abort();

  std::string out;
  host::ReadBack same{drop.security_level, static_cast<std::int16_t>(drop.minutes_left)};
  if (!host::write_back_bytes(bytes, name, same, out, error)) std::abort();
  if (out != bytes) std::abort();

  host::ReadBack changed{static_cast<std::uint16_t>(drop.security_level + 1),
                         static_cast<std::int16_t>(data[0] % 2 ? -1 : drop.minutes_left / 2)};
  if (!host::write_back_bytes(bytes, name, changed, out, error)) std::abort();
  host::DropFile again;
  if (!host::parse_drop_file(out, name, again, error)) std::abort();
  if (again.format != drop.format || again.line_count != drop.line_count) std::abort();
  return 0;
}
