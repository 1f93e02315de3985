#include "door/carrier.h"

#include <string>

#include "door/door_state.h"
#include "pc/console.h"
#include "pc/runtime.h"
#include "serial/port_layer.h"

bool carrier_lost() {
  // In local mode there is no line whose carrier could be watched.
  if (!door.carrier_check || door.local_mode) return false;
  return door.port == nullptr || !serial::carrier_detect(door.port);
}

void end_for_lost_carrier(CarrierNotice where) {
  if (where == CarrierNotice::local_screen) {
    pc::console::write(no_carrier_message);
    pc::console::write("\r\n");
  } else {
    pc::console::stdout_write(std::string(no_carrier_message) + "\r\n");
  }
  pc::runtime::halt(99);
}
