#include "output/output_path.h"

#include "output/ansi_interpreter.h"
#include "output/carrier.h"
#include "output/colour_codes.h"
#include "output/macros.h"
#include "output/output_settings.h"
#include "pc/io.h"
#include "serial/port_layer.h"

namespace output {

namespace {

void write_out(PString text, bool line_end) {
  const OutputSettings& settings = output_settings();
  if (carrier_lost()) end_for_lost_carrier(CarrierNotice::local_screen);
  if (settings.expand_pipe_codes && text.contains('|')) translate_pipe_codes(text);
  if (settings.expand_macros && text.contains('@')) translate_macros(text);
  if (settings.expand_colour_codes && text.contains('@')) translate_colour_codes(text);
  if (line_end) {
    text += '\r';
    text += '\n';
  }
  if (!settings.local_mode && settings.port != nullptr) {
    for (std::size_t i = 0; i < text.size(); ++i) send_char(text.byte(i));
  }
  if (settings.quiet_mode && text.contains('\a')) {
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
  const OutputSettings& settings = output_settings();
  if (settings.port == nullptr) return;
  while (!transmit_ready(settings.port)) {
    // A line whose carrier is gone may never drain; give up the byte and let the next
    // text's carrier check end the door.
    if (settings.carrier_check && !carrier_detect(settings.port)) return;
    yield_time_slice();
  }
  put_char(settings.port, ch);
}

void yield_time_slice() {
  pc::Registers regs;
  regs.ax = 0x1000;
  pc::int15(regs);
  regs = pc::Registers();
  regs.ax = 0x1680;
  pc::int2f(regs);
}

}  // namespace output
