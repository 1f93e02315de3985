/*
 * Tries each candidate through split_path in mode 0, which lets a directory be named without its
 * trailing separator; when none fits, dir stays unchanged.
 */
#include "exec/swap_directory.h"

#include "exec/env_table.h"
#include "exec/split_path.h"

namespace exec {

bool find_swap_directory(PString& dir) {
  const PString candidates[] = {get_env("TMP"), get_env("TEMP"), ".\\", "\\"};
  for (const PString& c : candidates) {
    ShortString<81> candidate = c;
    if (candidate.empty()) continue;
    SplitName parts;
    std::int16_t flags = split_path(PString(candidate), 0, parts);
    // The sign comes first: negative codes have attribute bits set too.
    if (flags < 0 || !(flags & split_attr_directory) || (flags & split_attr_read_only)) continue;
    dir = parts.directory;
    return true;
  }
  return false;
}

}  // namespace exec
