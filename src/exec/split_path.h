// Normalising a program or directory name: drive, absolute directory with a trailing
// separator, file name and extension, and what was given and found.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace exec {

// Flags of split_path; the found file's DOS attributes are in the upper byte.
constexpr std::int16_t split_wildcard = 0x01, split_extension = 0x02, split_file_name = 0x04,
                       split_directory = 0x08, split_drive = 0x10, split_found = 0x20;
constexpr std::int16_t split_attr_directory = 0x1000, split_attr_read_only = 0x0100;
// Negative results.
constexpr std::int16_t split_drive_not_usable = -1, split_no_directory = -2, split_malformed = -3,
                       split_invalid_drive = -4, split_directory_too_long = -5,
                       split_critical_error = -6;

struct SplitName {
  PString full;       // directory + file + ("." + extension)
  PString directory;  // "C:\BBS\" on a mapped drive, "/usr/bin/" for a host path
  PString file;       // without the extension
  PString extension;  // without the dot
};

// mode 0: a name that is a directory becomes the directory part (empty file name); mode 1: a
// directory is not accepted as a file (it is not reported found). Names on a mapped drive
// come back in DOS form, host paths in host form; host names are not cut to 8.3.
std::int16_t split_path(const PString& name, std::uint8_t mode, SplitName& out);
inline std::int16_t split_path(const PString& name, std::uint8_t mode) {
  SplitName ignored;
  return split_path(name, mode, ignored);
}

}  // namespace exec
