#include "door/screen_ops.h"

#include "door/door_state.h"
#include "modem/modem.h"
#include "output/output_path.h"
#include "pc/console.h"
#include "pc/runtime.h"

namespace kit {

void clear_screen() {
  if (!door.local_mode) {
    for (std::size_t i = 0; i < door.clear_screen_sequence.size(); ++i)
      output::send_char(door.clear_screen_sequence.byte(i));
  }
  // The window leaves the status bar's rows alone while it is shown.
  pc::console::clear_window();
}

void new_line() {
  output::write_text("\r\n");
}

void disconnect_and_exit() {
  if (!door.local_mode && door.modem != nullptr) modem::modem_hang_up(door.modem, 0, true);
  pc::runtime::halt(0);
}

}  // namespace kit
