/*
 * Moves the host's two fixed-size records between disk and the globals door_file and bbs_config,
 * and works out the minutes left from the clock. init_drop_files comes first, since it clears the
 * stored names; a load that succeeds then stores the name it read and sets a loaded flag in the
 * door state. save_drop_files writes back only the records whose flag is set, under those stored
 * names. A file that is absent or cannot be opened is passed over silently, while an error after a
 * successful open goes to io_check.
 */
#include "door/drop_files.h"

#include <memory>
#include <string>

#include "door/door_state.h"
#include "output/colour_codes.h"
#include "pc/clock.h"
#include "pc/runtime.h"

namespace kit {

namespace {

// The write-back reopens the very names start-up read.
struct LoadedNames {
  ShortString<79> door_file;
  ShortString<79> config_file;
};
LoadedNames loaded_names;

// The parts are joined with no separator added, so bbs_directory has to end with its own; node 3
// turns "TDLDOOR.DA" into "TDLDOOR.DA3".
ShortString<79> node_file_name(std::string_view base) {
  ShortString<79> name = door.bbs_directory;
  name += base;
  name += std::to_string(door.node_number);
  return name;
}

// Reads the one record of a host file into `record`; false leaves it unchanged.
bool read_host_record(std::string_view name, std::uint8_t* record, std::uint16_t size) {
  // Checked first so that an absent file does not cost the full run of open attempts.
  if (!pc::dos::exists(name)) return false;
  pc::dos::File file;
  if (!open_drop_file(file, name, size, DropFileUse::read)) return false;
  int rc = file.read(record, 1);
  if (rc == 0) rc = file.close();
  pc::runtime::io_check(rc);
  return true;
}

// Writes the whole record at offset 0 of a file open_drop_file opened.
void write_host_record(pc::dos::File& file, const std::uint8_t* record) {
  int rc = file.seek(0);
  if (rc == 0) rc = file.write(record, 1);
  // Closed even when the seek or the write failed; the earlier error is the one reported, and a
  // close error counts only when nothing failed before it.
  int close_rc = file.close();
  if (rc == 0) rc = close_rc;
  pc::runtime::io_check(rc);
}

}  // namespace

bool open_drop_file(pc::dos::File& file, std::string_view name, std::uint16_t record_size,
                    DropFileUse use) {
  // The mode is a global setting that the next open picks up, so it must be set before reset. It
  // stays changed on return; save_drop_files puts it back.
  pc::dos::set_file_mode(use == DropFileUse::read
                             ? (pc::dos::access_read_write | pc::dos::share_deny_write)
                             : (pc::dos::access_read_write | pc::dos::share_deny_all));
  file.assign(name);
  bool opened = false;
  for (int attempt = 0; attempt < drop_file_attempts && !opened; ++attempt)
    opened = file.reset(record_size) == 0;
  if (!opened) return false;
  std::uint32_t records = 0;
  if (file.size(records) != 0 || records == 0) {
    file.close();
    return false;
  }
  return true;
}

void init_drop_files() {
  loaded_names = LoadedNames();
}

ShortString<79> door_file_name() {
  return node_file_name("TDLDOOR.DA");
}
ShortString<79> config_file_name() {
  return node_file_name("TIDAL.CF");
}

void load_door_file() {
  ShortString<79> name = door_file_name();
  DoorFileRecord record;
  if (!read_host_record(name, record.bytes, DoorFileRecord::size)) return;
  door_file = record;
  loaded_names.door_file = name;
  door.ansi_enabled = door_file.ansi();
  door.local_mode = door_file.local();
  // The minutes granted and the clock time below are one pair: minutes_left subtracts the time
  // passed since this moment, so they must be set together.
  door.minutes_at_start = door_file.time_left();
  door.time_limit_enforced = true;
  pc::clock::TimeOfDay now = pc::clock::get_time();
  door.start_hour = now.hour;
  door.start_minute = now.minute;
  door.door_file_loaded = true;
}

void load_bbs_config() {
  ShortString<79> name = config_file_name();
  // Read into a copy so a failed read leaves the record as it was; a copy on the heap, so its
  // 15 KiB are not kept for the whole run.
  const auto record = std::make_unique<BbsConfigRecord>();
  if (!read_host_record(name, record->bytes, BbsConfigRecord::size)) return;
  bbs_config = *record;
  loaded_names.config_file = name;
  door.config_loaded = true;
}

void fill_default_colours() {
  auto sequence = [](std::uint8_t colour) { return output::colour_to_ansi(colour) + "m"; };
  bbs_config.set_host_colour_1(sequence(7));
  bbs_config.set_host_colour_2(sequence(9));
  bbs_config.set_host_colour_3(sequence(15));
  bbs_config.set_host_colour_4(sequence(1));
  bbs_config.set_chat_colour_sysop(sequence(14));
  bbs_config.set_chat_colour_user(sequence(11));
}

std::int16_t minutes_left() {
  pc::clock::TimeOfDay now = pc::clock::get_time();
  std::int32_t h = now.hour;
  std::int32_t m = now.minute;
  // Only the step over midnight during the start hour's last call is handled.
  if (door.start_hour == 23 && h == 0) h = 24;
  // With 30 minutes granted at 23:50 and the clock at 0:05, h has become 24 and the sum is 30 + 50
  // - 5 - 60 = 15. An overrun call gives a negative result.
  std::int32_t left = static_cast<std::int32_t>(door.minutes_at_start) + door.start_minute - m -
                      (h - static_cast<std::int32_t>(door.start_hour)) * 60;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(left & 0xFFFF));
}

void save_drop_files() {
  if (door.door_file_loaded) {
    pc::dos::File file;
    bool opened =
        open_drop_file(file, loaded_names.door_file, DoorFileRecord::size, DropFileUse::write_back);
    // The time is put into the record before its bytes are written; with no time limit enforced,
    // the record's own value goes back to the host.
    if (door.time_limit_enforced) door_file.set_time_left(minutes_left());
    if (opened) write_host_record(file, door_file.bytes);
  }
  if (door.config_loaded) {
    pc::dos::File file;
    bool opened = open_drop_file(file, loaded_names.config_file, BbsConfigRecord::size,
                                 DropFileUse::write_back);
    if (opened) write_host_record(file, bbs_config.bytes);
  }
  pc::dos::set_file_mode(pc::dos::access_read_write | pc::dos::share_compat);
}

}  // namespace kit
