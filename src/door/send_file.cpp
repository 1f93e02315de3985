#include "door/send_file.h"

#include "door/door_state.h"
#include "door/transfer_window.h"
#include "output/output_path.h"
#include "pc/dos.h"
#include "serial/com_port.h"
#include "serial/port_layer.h"
#include "serial/port_status.h"
#include "serial/timers.h"
#include "transfer/protocol.h"
#include "transfer/zmodem.h"

namespace kit {

namespace {

// The receiver's last bytes (the CR and LF that end its ZFIN header, its answer to a cancel)
// can still be on the way when the sender is done with them. Read as keys they would press
// Enter at the prompt the transfer interrupted, so the line is let to fall quiet for half a
// second and everything waiting on it is dropped; a caller who keeps typing holds it 5 s at
// most. The sysop's keys stay: they come from the keyboard, not from the receiver.
constexpr std::int32_t quiet_ticks = 9;
constexpr std::int32_t settle_limit_ticks = 91;

void drop_receiver_leftovers() {
  serial::Timer quiet, limit;
  serial::timer_start(quiet, quiet_ticks);
  serial::timer_start(limit, settle_limit_ticks);
  while (!serial::timer_expired(quiet) && !serial::timer_expired(limit) &&
         serial::carrier_detect(door.port)) {
    if (serial::char_ready(door.port)) {
      serial::flush_buffers(door.port, true, false);
      serial::timer_start(quiet, quiet_ticks);
    } else {
      output::yield_time_slice();
    }
  }
  serial::flush_buffers(door.port, true, false);
}

}  // namespace

bool file_to_send_exists(const PString& name) {
  const ShortString<79> mask(name);
  if (mask.empty()) return false;
  pc::dos::SearchRec found;
  return pc::dos::find_first(mask.view(),
                             pc::dos::attr_read_only | pc::dos::attr_hidden | pc::dos::attr_system |
                                 pc::dos::attr_archive,
                             found) == 0;
}

bool send_file(PString name) {
  name = name.copy(1, 79);
  if (door.local_mode || door.port == nullptr) return false;
  transfer::TransferProtocol* sender = nullptr;
  transfer::zmodem_create(sender, door.port);
  if (serial::get_port_status() != 0 || sender == nullptr) {
    if (sender != nullptr) transfer::zmodem_destroy(sender);
    return false;
  }
  transfer_window_state.window_title = "DownLoading";
  // The door's own reads must not stop on a stray ESC after the transfer: the check the port
  // had before is put back.
  const serial::AbortCheck previous_check = door.port->abort_check;
  serial::set_abort_check(door.port, escape_pressed);
  transfer::set_status_hook(*sender, transfer_window);
  transfer::set_file_mask(*sender, name);
  transfer::zmodem_send_files(*sender);
  const std::uint16_t status = serial::get_port_status();
  transfer::zmodem_destroy(sender);
  serial::set_abort_check(door.port,
                          previous_check != nullptr ? previous_check : serial::never_abort);
  drop_receiver_leftovers();
  return status == 0;
}

}  // namespace kit
