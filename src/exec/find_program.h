// Finding a program by name: its own folder (or the current one), then along PATH.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/pstring.h"

namespace exec {

constexpr std::int16_t kind_not_found = 0, kind_program = 1, kind_batch = 2,
                       kind_command_processor = 3;
constexpr std::int16_t no_command_processor = -7;

// 1 for a program (.COM, .EXE, or a host executable), 2 for a batch file (.BAT), 3 for an
// empty name when a command processor is known, 0 when not found, negative for an invalid
// name (split_path's codes; -3 for a wildcard or no file name, -7 for an empty name without
// a command processor). On success name becomes the full name found.
std::int16_t find_program(PString& name);

// The folders of PATH, each ending in a separator: entries between ';' (as DOS has them) or,
// on a host PATH without any ';', between ':'; empty entries skipped. `separator` is added to
// an entry that ends in neither '/' nor '\'.
std::vector<std::string> path_folders(char separator);

}  // namespace exec
