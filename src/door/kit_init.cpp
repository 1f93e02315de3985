#include "door/kit_init.h"

#include "door/door_state.h"
#include "door/key_reader.h"
#include "exec/exec_with_swap.h"
#include "output/ansi_interpreter.h"
#include "output/local_cursor.h"
#include "serial/drivers.h"
#include "transfer/protocol.h"

void init_door_kit() {
  // Base routines (failed allocations give null), the port operation stubs, the FOSSIL and then
  // the UART driver (the default), the timers and the port layer.
  serial::init_serial();
  // The transfer framework: the day number of 1 January 1970.
  transfer::init_time_base();
  // Program execution: an empty environment table.
  exec::init_exec();
  // The local screen.
  init_ansi_interpreter();
  init_local_cursor();
  // The door kit core.
  init_door_state();
  init_key_reader();
}
