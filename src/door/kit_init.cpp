#include "door/kit_init.h"

#include "door/door_state.h"
#include "door/door_values.h"
#include "door/drop_files.h"
#include "door/exit_procedure.h"
#include "door/key_reader.h"
#include "door/startup.h"
#include "door/status_bar.h"
#include "door/switches.h"
#include "door/sysop_actions.h"
#include "door/transfer_window.h"
#include "exec/exec_with_swap.h"
#include "output/output_init.h"
#include "serial/drivers.h"
#include "transfer/protocol.h"

namespace kit {

void init_door_kit() {
  // Base routines (failed allocations give null), the port operation stubs, the FOSSIL and then
  // the UART driver (the default), the timers and the port layer.
  serial::init_serial();
  // The transfer framework: the day number of 1 January 1970.
  transfer::init_time_base();
  // Program execution: an empty environment table.
  exec::init_exec();
  // The output layer: the local screen (interpreter reset, cursor shape) and its defaults.
  output::init_output();
  // The door kit core, then output bound to it.
  init_door_state();
  init_drop_files();
  init_switches();
  init_startup();
  init_exit_procedure();
  init_key_reader();
  init_status_bar();
  init_sysop_actions();
  init_transfer_window();
  init_door_output();
}

}  // namespace kit
