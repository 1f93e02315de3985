#include "door/kit_init.h"

#include "door/door_state.h"
#include "door/door_values.h"
#include "door/key_reader.h"
#include "exec/exec_with_swap.h"
#include "output/output_init.h"
#include "serial/drivers.h"
#include "transfer/protocol.h"

void init_door_kit() {
  // Base routines (failed allocations give null), the port operation stubs, the FOSSIL and then
  // the UART driver (the default), the timers and the port layer.
  init_serial();
  // The transfer framework: the day number of 1 January 1970.
  init_time_base();
  // Program execution: an empty environment table.
  init_exec();
  // The output layer: the local screen (interpreter reset, cursor shape) and its defaults.
  init_output();
  // The door kit core, then output bound to it.
  init_door_state();
  init_key_reader();
  init_door_output();
}
