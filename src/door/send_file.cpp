#include "door/send_file.h"

#include "door/door_state.h"
#include "door/transfer_window.h"
#include "serial/port_layer.h"
#include "serial/port_status.h"
#include "transfer/protocol.h"
#include "transfer/zmodem.h"

bool send_file(PString name) {
  name = name.copy(1, 79);
  if (door.local_mode || door.port == nullptr) return false;
  TransferProtocol* sender = nullptr;
  zmodem_create(sender, door.port);
  if (get_port_status() != 0 || sender == nullptr) {
    if (sender != nullptr) zmodem_destroy(sender);
    return false;
  }
  transfer_window_state.window_title = "DownLoading";
  set_abort_check(door.port, escape_pressed);
  set_status_hook(*sender, transfer_window);
  set_file_mask(*sender, name);
  zmodem_send_files(*sender);
  const std::uint16_t status = get_port_status();
  zmodem_destroy(sender);
  // The door's own reads must not stop on a stray ESC after the transfer.
  set_abort_check(door.port, never_abort);
  return status == 0;
}
