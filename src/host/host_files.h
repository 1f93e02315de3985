// Small host files through plain file I/O: read whole with a size bound, only regular files;
// written whole by a temporary file in the same directory renamed over the old one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// False with a reason when the file is missing, not a regular file, larger than `max_size`
// bytes, or unreadable.
bool read_small_file(const std::string& path, std::size_t max_size, std::string& bytes,
                     std::string& error);

// Replaces the file with `bytes`; an existing file keeps its permission bits (a symbolic link
// stays and its target is replaced), a new one gets 0666 less the umask. False with a reason;
// the old file is then untouched.
bool replace_file(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace host
