#include "output/output_init.h"

#include "output/ansi_interpreter.h"
#include "output/display_file.h"
#include "output/host_values.h"
#include "output/local_cursor.h"
#include "output/output_settings.h"

namespace output {

void init_output() {
  // Its own settings, no macros and the local keyboard for the More prompt, until the door
  // installs its own.
  init_output_settings();
  init_host_values();
  init_display_file();
  // The local screen.
  init_ansi_interpreter();
  init_local_cursor();
}

}  // namespace output
