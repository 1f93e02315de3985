// The host's per-node files: TDLDOOR.DAn (the caller) and TIDAL.CFn (the node's
// configuration), read once at start-up and written back once at exit, and the minutes left
// for the call.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/dos.h"
#include "pc/pstring.h"

namespace kit {

// How a host file is opened: shared for reading at start-up and for conference lookups
// (others may read, nobody else may write), exclusively for the write-back at exit.
enum class DropFileUse { read, write_back };

constexpr int drop_file_attempts = 21;

// Opens an existing file of fixed-size records, retrying at once up to 21 attempts in all.
// A file shorter than one record counts as a failed open (it is closed again), so a truncated
// host file is never read as a record nor overwritten.
bool open_drop_file(pc::dos::File& file, std::string_view name, std::uint16_t record_size,
                    DropFileUse use = DropFileUse::read);

// bbs_directory + "TDLDOOR.DA" / "TIDAL.CF" + the node number.
ShortString<79> door_file_name();
ShortString<79> config_file_name();

// Program start: no host file read yet.
void init_drop_files();

void load_door_file();
void load_bbs_config();
// Fills the six colour sequences of the configuration with their defaults (no TIDAL.CFn).
void fill_default_colours();

std::int16_t minutes_left();

void save_drop_files();

}  // namespace kit
