/*
 * Runs the start-up calls; both drivers fill the same ComPortOps slots, so the later one wins.
 */
#include "serial/drivers.h"

#include "serial/com_port.h"
#include "serial/memory.h"
#include "serial/port_layer.h"
#include "serial/timers.h"

namespace serial {

void init_serial() {
  init_base_routines();
  init_port_stubs();
  init_fossil_driver();
  init_uart_driver();
  init_timers();
  init_port_layer();
}

}  // namespace serial
