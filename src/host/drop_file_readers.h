// The reader of each drop-file format over its lines, and the content tests that tell the
// formats apart when the file's name does not.
#pragma once

#include "host/drop_file.h"
#include "host/drop_file_lines.h"

namespace host {

bool read_door32_sys(DropFileLines& lines, DropFile& out);
bool read_door_sys(DropFileLines& lines, DropFile& out);
bool read_dorinfo(DropFileLines& lines, DropFile& out);

bool looks_like_door32_sys(const DropFileLines& lines);
bool looks_like_door_sys(const DropFileLines& lines);
bool looks_like_dorinfo(const DropFileLines& lines);

// WWIV writes DOOR32.SYS line 9 in seconds; its BBSID (line 4) starts "WWIV".
bool door32_time_in_seconds(std::string_view bbs_id);

}  // namespace host
