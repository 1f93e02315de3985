#include "output/output_path.h"

#include <algorithm>
#include <limits>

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
  if (!settings.local_mode)
    send_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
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

void send_bytes(const std::uint8_t* bytes, std::size_t count) {
  const OutputSettings& settings = output_settings();
  serial::ComPort* port = settings.port;
  if (port == nullptr) return;
  if (!port->buffered_input) {
    // A FOSSIL port has no ring of ours to copy into: the driver takes one byte at a time.
    for (std::size_t i = 0; i < count; ++i) send_char(bytes[i]);
    return;
  }
  std::size_t done = 0;
  while (done < count) {
    if (!serial::transmit_ready(port)) {
      // As send_char: the byte is given up when the carrier is gone.
      if (settings.carrier_check && !serial::carrier_detect(port)) {
        ++done;
        continue;
      }
      yield_time_slice();
      continue;
    }
    // Every byte that fits goes into the output ring in one copy; bytes are queued in the same
    // order and the transmitter is started as put_char would start it.
    const std::size_t room = std::max<std::size_t>(serial::output_free(port), 1);
    const auto length = static_cast<std::uint16_t>(
        std::min<std::size_t>({count - done, room, std::numeric_limits<std::uint16_t>::max()}));
    std::uint16_t written = 0;
    serial::put_block_direct(port, bytes + done, length, written);
    if (written == 0) {
      send_char(bytes[done]);
      written = 1;
    }
    done += written;
  }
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
