#include "output/output_path.h"

#include "door/carrier.h"
#include "door/door_state.h"
#include "output/ansi_interpreter.h"
#include "output/colour_codes.h"
#include "output/macros.h"
#include "pc/io.h"
#include "serial/port_layer.h"

namespace {

void write_out(PString text, bool line_end) {
  if (carrier_lost()) end_for_lost_carrier(CarrierNotice::local_screen);
  if (door.expand_pipe_codes && text.contains('|')) translate_pipe_codes(text);
  if (door.expand_macros && text.contains('@')) translate_macros(text);
  if (door.expand_colour_codes && text.contains('@')) translate_colour_codes(text);
  if (line_end) {
    text += '\r';
    text += '\n';
  }
  if (!door.local_mode && door.port != nullptr) {
    for (std::size_t i = 0; i < text.size(); ++i) send_char(text.byte(i));
  }
  if (door.quiet_mode && text.contains('\a')) {
    // The caller has had the bells; only the local copy loses them.
    for (std::size_t i = text.size(); i >= 1; --i)
      if (text[i - 1] == '\a') text.erase(i, 1);
  }
  local_write(text);
}

}  // namespace

void write_text(PString text) {
  write_out(text, false);
}
void write_line(PString text) {
  write_out(text, true);
}

void send_char(std::uint8_t ch) {
  if (door.port == nullptr) return;
  while (!serial::transmit_ready(door.port)) {
    // A line whose carrier is gone may never drain; give up the byte and let the next
    // text's carrier check end the door.
    if (door.carrier_check && !serial::carrier_detect(door.port)) return;
    yield_time_slice();
  }
  serial::put_char(door.port, ch);
}

void yield_time_slice() {
  pc::Registers regs;
  regs.ax = 0x1000;
  pc::int15(regs);
  regs = pc::Registers();
  regs.ax = 0x1680;
  pc::int2f(regs);
}
