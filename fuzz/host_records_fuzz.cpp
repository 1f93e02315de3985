// The host's per-node records with arbitrary bytes (and of any length): loaded as the door
// loads them at start-up, every field shown as dropfile shows it and set back from that
// text, the minutes left computed, and every status-bar page built from them.
// Input: the door file's bytes (up to its record size), then the configuration's.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/door_state.h"
#include "door/drop_files.h"
#include "door/record_fields.h"
#include "door/status_bar.h"
#include "pc/clock.h"
#include "pc/console.h"

namespace fs = std::filesystem;

namespace {
fs::path folder;

void write_file(const fs::path& path, const std::uint8_t* bytes, std::size_t n) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
}

// Shows each field and sets it again from what was shown: the text must be taken back.
void round_trip(std::uint8_t* record, kit::RecordKind kind) {
  for (const kit::RecordField& field : record_fields(kind)) {
    std::string shown = format_record_field(record, field);
    std::string error;
    if (!set_record_field(record, field, shown, error)) std::abort();
    if (format_record_field(record, field) != shown) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pc::clock::use_simulated_clock(true);
  pc::clock::set_simulated(2026, 12, 24, 23, 59, 50);
  folder = fs::temp_directory_path() / ("host_records_fuzz." + std::to_string(getpid()));
  fs::create_directories(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t door_bytes = std::min(size, kit::DoorFileRecord::size);
  write_file(folder / "TDLDOOR.DA0", data, door_bytes);
  write_file(folder / "TIDAL.CF0", data + door_bytes, size - door_bytes);

  kit::init_door_state();
  kit::door.bbs_directory = folder.string() + "/";
  kit::load_door_file();
  kit::load_bbs_config();
  kit::minutes_left();
  round_trip(kit::door_file.bytes, kit::RecordKind::door_file);
  round_trip(kit::bbs_config.bytes, kit::RecordKind::bbs_config);

  pc::console::reset();
  for (std::uint8_t page = 1; page <= 9; ++page) {
    PString line1, line2;
    kit::build_bar_page(page, line1, line2);
  }
  return 0;
}
