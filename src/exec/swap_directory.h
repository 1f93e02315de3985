// The directory for a swap file: TMP, TEMP, the current directory or the root, the first
// that exists and can be written.
#pragma once

#include "pc/pstring.h"

namespace exec {

// dir receives the normalised directory with its trailing separator.
bool find_swap_directory(PString& dir);

}  // namespace exec
