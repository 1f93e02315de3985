/*
 * Turns two permissions for other nodes into one DOS open-mode byte, applied to record files or to
 * one text file.
 */
#include "support/share_mode.h"

std::uint8_t share_open_mode(bool others_may_read, bool others_may_write) {
  // The flags grant while the constants deny, so true, false (others only read) picks
  // share_deny_write.
  std::uint8_t sharing =
      others_may_read ? (others_may_write ? pc::dos::share_deny_none : pc::dos::share_deny_write)
                      : (others_may_write ? pc::dos::share_deny_read : pc::dos::share_deny_all);
  return static_cast<std::uint8_t>(sharing | pc::dos::access_read_write);
}

void set_share_mode(bool others_may_read, bool others_may_write) {
  pc::dos::set_file_mode(share_open_mode(others_may_read, others_may_write));
}

void assign_shared_text(pc::dos::TextFile& file, std::string_view name, bool others_may_read,
                        bool others_may_write) {
  file.assign(name);
  // Same helper as set_share_mode, so equal flags give text and record files equal sharing.
  file.set_open_mode(share_open_mode(others_may_read, others_may_write));
  file.set_buffer_size(128);
}
