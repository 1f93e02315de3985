// Pieces shared by the DOS service files (not part of the dos.h contract).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::dos::detail {

// errno -> DOS error code for opens and name operations.
int dos_error(int err);

// One DOS handle: the host descriptor that carries the data and the one that carries the
// sharing locks (a separate open file description, opened read/write where possible so it
// can take both kinds of lock).
struct HandleEntry {
  int fd = -1;
  int lock_fd = -1;
  std::uint8_t mode = 0;
  std::string host_name;
};
HandleEntry* handle_entry(int handle);

// Takes the sharing locks of an open with the given DOS mode on lock_fd; access_denied when
// another open's access or denials conflict.
int acquire_share(int lock_fd, std::uint8_t mode);

// Splits a host path into its folder (with trailing '/' or empty) and last component.
void split_last(std::string_view path, std::string& folder, std::string& last);

bool equal_nocase(std::string_view a, std::string_view b);

// The host path that DOS's NUL device stands for.
inline constexpr char null_device_path[] = "/dev/null";
inline bool is_null_device(std::string_view host_path) {
  return host_path == null_device_path;
}

// The folder a drive letter maps to, empty when unmapped.
std::string drive_folder(char letter);

void reset_handles();
void reset_names();

}  // namespace pc::dos::detail
