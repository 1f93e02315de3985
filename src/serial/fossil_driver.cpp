/*
 * Carries out port operations by loading registers, issuing INT 14h and turning the answers into
 * port_status and ComPort fields. install_fossil_driver points the shared operation slots at these
 * functions. open_port first opens the port with its line untouched, then sets the line and undoes
 * the open if that fails. Flow-control and modem-line settings are remembered in the ComPort
 * because later calls are built from them. Many operations clear port_status on entry, so a caller
 * has to read it before starting the next one.
 */
#include "serial/fossil_driver.h"

#include <cstring>

#include "pc/fossil.h"
#include "serial/drivers.h"
#include "serial/memory.h"

namespace serial {

namespace fossil_driver {

namespace {

// The index is the three-bit rate code of the interface, so the order matters: code 0 is 19200 and
// code 7 is 9600.
constexpr std::int32_t rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// One INT 14h call for the port: AH the function, DX the port number.
pc::Registers call(ComPort* port, std::uint8_t function, std::uint8_t al = 0) {
  pc::Registers regs;
  regs.ax = static_cast<std::uint16_t>((function << 8) | al);
  regs.dx = port->port_number;
  pc::int14(regs);
  return regs;
}

void store_status(ComPort* port, const pc::Registers& regs) {
  port->modem_status = regs.al();
  port->line_status = regs.ah();
}

pc::Registers request_status(ComPort* port) {
  pc::Registers regs = call(port, 0x03);
  store_status(port, regs);
  return regs;
}

struct DriverInfo {
  std::uint16_t in_size, in_free, out_size, out_free;
  std::uint8_t rate_byte;
};

// Function 1Bh into a 21-byte record filled with 0xFF beforehand.
DriverInfo driver_info(ComPort* port) {
  std::uint8_t record[21];
  // Whatever the resident driver does not fill in reads as 65535 or 255 instead of stray stack
  // contents.
  std::memset(record, 0xFF, sizeof record);
  pc::Registers regs;
  regs.ax = 0x1B00;
  regs.cx = sizeof record;
  regs.dx = port->port_number;
  regs.buffer = record;
  pc::int14(regs);
  auto word = [&](int at) {
    return static_cast<std::uint16_t>(record[at] | (record[at + 1] << 8));
  };
  return DriverInfo{word(8), word(10), word(12), word(14), record[18]};
}

// The port's fields change only after INT 14h has taken the setting, so a refusal leaves the old
// values in place. A baud of 0 keeps the current rate: port->baud is encoded again and not
// rewritten.
void set_line(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
              std::uint8_t stop_bits) {
  port_status = 0;
  int code = rate_code(baud == 0 ? port->baud : baud);
  if (code < 0) {
    report_error(port, status::fossil_rate_not_offered);
    return;
  }
  std::uint8_t parity_code;
  // The two-bit field has none as 0, odd as 1 and even as 3; no other parity can be expressed.
  switch (parity) {
    case 0:
      parity_code = 0;
      break;
    case 1:
      parity_code = 1;
      break;
    case 2:
      parity_code = 3;
      break;
    default:
      report_error(port, status::fossil_parity_not_offered);
      return;
  }
  pc::Registers regs;
  // Rate code in bits 5-7, parity in 3-4, stop bits in 2, data bits in 0-1: 2400 8N1 is 5 * 32 + 0
  // + 0 + 3 = 0xA3. data_bits must be 5 to 8 and stop_bits 1 or 2, or they spill into other
  // fields. The byte cast leaves AH zero, which selects function 00h.
  regs.ax = static_cast<std::uint8_t>(code * 32 + parity_code * 8 + (stop_bits - 1) * 4 +
                                      (data_bits - 5));
  regs.dx = port->port_number & 7;
  std::uint16_t passed = regs.ax;
  pc::int14(regs);
  // A handled call returns status in AX, so an unchanged AX is taken as a refusal.
  if (regs.ax == passed) {
    report_error(port, status::fossil_line_refused);
    return;
  }
  if (baud != 0) port->baud = baud;
  port->parity = parity;
  port->data_bits = data_bits;
  port->stop_bits = stop_bits;
}

void get_line(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data_bits,
              std::uint8_t& stop_bits, bool from_device) {
  port_status = 0;
  // Only the rate is taken from the device, from the top three bits: 0xA3 >> 5 is 5, or 2400. The
  // format is set to 8N1 without being decoded. An unfilled 0xFF yields code 7, or 9600.
  if (from_device) {
    DriverInfo info = driver_info(port);
    port->baud = rate_of_code(info.rate_byte >> 5);
    port->parity = 0;
    port->data_bits = 8;
    port->stop_bits = 1;
  }
  baud = port->baud;
  parity = port->parity;
  data_bits = port->data_bits;
  stop_bits = port->stop_bits;
}

// Function 06h carries DTR alone; rts is only recorded in modem_control, where set_dtr and set_rts
// look up the line they are not changing.
void set_modem_lines(ComPort* port, bool dtr, bool rts) {
  port_status = 0;
  call(port, 0x06, dtr ? 1 : 0);
  port->modem_control = static_cast<std::uint8_t>((dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
}

void get_modem_lines(ComPort* port, bool& dtr, bool& rts) {
  port_status = 0;
  report_error(port, status::not_supported_by_fossil);
  dtr = rts = true;
}

bool char_ready(ComPort* port) {
  return (request_status(port).ah() & 0x01) != 0;
}

bool transmit_ready(ComPort* port) {
  return (request_status(port).ah() & 0x20) != 0;
}

// Readiness is tested first because function 02h waits when no byte is there. With nothing
// waiting, byte keeps the value the caller had in it.
void get_char(ComPort* port, std::uint8_t& byte) {
  port_status = 0;
  if (!fossil_driver::char_ready(port)) {
    report_error(port, status::warning(status::nothing_waiting));
    return;
  }
  pc::Registers regs = call(port, 0x02);
  if ((regs.ah() & 7) == 7) {  // the resident driver gave up waiting
    byte = 255;
    report_error(port, status::warning(status::timed_out));
    return;
  }
  byte = regs.al();
  port->line_status = regs.ah();
}

// Function 0Ch shows only the next byte, so no position but 1 can be served.
void peek_char(ComPort* port, std::uint8_t& byte, std::uint16_t position) {
  port_status = 0;
  if (position != 1) {
    byte = 255;
    report_error(port, status::bad_argument);
    return;
  }
  pc::Registers regs = call(port, 0x0C);
  if (regs.ax == 0xFFFF) {
    byte = 255;
    report_error(port, status::warning(status::nothing_waiting));
    return;
  }
  port_status = 0;
  byte = regs.al();
  port->line_status = regs.ah();
}

// Function 01h waits for room and returns the status; 0Bh returns at once, with AX 0 when the byte
// was not taken.
void put_char(ComPort* port, std::uint8_t byte) {
  port_status = 0;
  if (port->options & opt_fossil_wait_put) {
    store_status(port, call(port, 0x01, byte));
    return;
  }
  if (call(port, 0x0B, byte).ax == 0) report_error(port, status::warning(status::buffer_full));
}

void send_break(ComPort* port) {
  port_status = 0;
  report_error(port, status::not_supported_by_fossil);
}

void activate_port(ComPort*, bool) {}
void deactivate_port(ComPort*, bool) {}
void save_uart_state(ComPort*, SavedUartState&) {}
void restore_uart_state(ComPort*, const SavedUartState&) {}

std::uint8_t read_line_status(ComPort* port) {
  request_status(port);
  return port->line_status;
}

std::uint8_t read_modem_status(ComPort* port) {
  request_status(port);
  return port->modem_status;
}

// Function 0Fh's AL: bit 0 obey the remote's XON/XOFF, bit 1 RTS/CTS, bit 3 send XON/XOFF.
void set_hw_flow(ComPort* port, bool enable, std::uint16_t, std::uint16_t,
                 std::uint16_t flow_options) {
  port_status = 0;
  std::uint8_t al = 0;
  if (enable) {
    // The interface has a single RTS/CTS switch, so flow_options must contain both 0x02 and 0x08;
    // one alone is refused.
    if ((flow_options & 0x0A) != 0x0A) {
      report_error(port, status::fossil_flow_needs_rts_cts);
      return;
    }
    al = 0x02;
  }
  // Function 0Fh replaces the whole flow setting, so the remembered software bits are merged back
  // in; set_sw_flow does the same for RTS/CTS. Enabling with sw_flow 3 sends 0x02 | 0x01 | 0x08 =
  // 0x0B.
  if (port->sw_flow & 0x02) al |= 0x01;
  if (port->sw_flow & 0x01) al |= 0x08;
  call(port, 0x0F, al);
  port->hw_rx_lines = enable ? 1 : 0;
}

std::uint8_t hw_flow_state(ComPort* port) {
  return port->hw_rx_lines == 1 ? 1 : 0;
}

void set_sw_flow(ComPort* port, bool enable, std::uint16_t, std::uint16_t,
                 std::uint16_t flow_options) {
  port_status = 0;
  std::uint8_t al = 0;
  if (enable) {
    if (flow_options & 0x02) al |= 0x01;
    if (flow_options & 0x01) al |= 0x08;
  }
  if (port->hw_rx_lines == 1) al |= 0x02;
  call(port, 0x0F, al);
  port->sw_flow = enable ? static_cast<std::uint8_t>(flow_options) : 0;
}

std::uint8_t sw_flow_state(ComPort* port) {
  return port->sw_flow != 0 ? 1 : 0;
}

void set_flow_chars(ComPort* port, std::uint8_t, std::uint8_t, bool) {
  report_error(port, status::not_supported_by_fossil);
}

void buffer_counts(ComPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                   std::uint16_t& in_used, std::uint16_t& out_used) {
  DriverInfo info = driver_info(port);
  in_free = info.in_free;
  in_used = static_cast<std::uint16_t>(info.in_size - info.in_free);
  // With this option a single used slot counts as an empty buffer: size 1024 with 1023 free gives
  // 0 used and, in exact mode, 1024 free.
  bool spare_slot = (port->options & opt_fossil_spare_slot) != 0;
  if (port->options & opt_fossil_exact_free) {
    out_free = info.out_free;
    if (spare_slot && info.out_free == static_cast<std::uint16_t>(info.out_size - 1))
      out_free = info.out_size;
  } else if (info.out_size == 0) {
    out_free = 0;
  } else {
    // Outside exact mode the answer is all or nothing. Of 1024 bytes, 932 free is 91 percent and
    // reports 65535, while 931 is 90 percent and reports 0, so checked writes wait for a nearly
    // empty buffer.
    std::uint32_t percent = std::uint32_t(info.out_free) * 100 / info.out_size;
    out_free = percent > 90 ? 65535 : 0;
  }
  out_used = static_cast<std::uint16_t>(info.out_size - info.out_free);
  if (spare_slot && out_used == 1) out_used = 0;
}

void flush_buffers(ComPort* port, bool flush_input, bool flush_output) {
  if (flush_input) call(port, 0x0A);
  if (flush_output) call(port, 0x09);
}

void set_port_address(std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
  port_status = status::not_supported_by_fossil;
}

}  // namespace

// The last digit is dropped before the lookup: 1205 is found as 1200, code 4, while 57600 gives
// -1.
int rate_code(std::int32_t baud) {
  std::int32_t rounded = baud / 10 * 10;
  for (int code = 0; code < 8; ++code)
    if (rates[code] == rounded) return code;
  return -1;
}

std::int32_t rate_of_code(int code) {
  return rates[code & 7];
}

void open_port(ComPort*& port, std::uint8_t n, std::int32_t baud, std::uint8_t parity,
               std::uint8_t data_bits, std::uint8_t stop_bits, std::uint16_t in_size,
               std::uint16_t out_size, std::uint16_t options) {
  fossil_driver::open_port_keep_line(port, n, in_size, out_size);
  if (port == nullptr) return;
  fossil_driver::set_line(port, baud, parity, data_bits, stop_bits);
  if (port_status != 0) {
    // The code is saved so that the caller learns why the line was refused, whatever the clean-up
    // does to port_status. The table slot is cleared first because its index lives in the block
    // about to be freed.
    std::uint16_t code = port_status;
    open_ports[port->table_index] = nullptr;
    release(port, sizeof(ComPort));
    port_status = code;
    return;
  }
  // The caller's options replace all but the protected bits, which keep the values set at open.
  port->options = static_cast<std::uint16_t>((options & ~protected_port_options) |
                                             (port->options & protected_port_options));
}

// Probes the driver, allocates the port, claims a table slot, fills the fields and reads the rate.
// The caller's reference is set last, so it never shows a half-built port. The buffer sizes are
// ignored, as there are no rings to allocate.
void open_port_keep_line(ComPort*& port, std::uint8_t n, std::uint16_t, std::uint16_t) {
  port_status = 0;
  // A failed open always leaves the caller's reference null, whichever step failed.
  port = nullptr;
  pc::Registers regs;
  regs.ax = 0x0400;
  regs.bx = 0;
  regs.dx = n;
  pc::int14(regs);
  // A FOSSIL driver answers function 04h with the signature 1954h.
  if (regs.ax != 0x1954) {
    port_status = status::no_fossil_driver;
    return;
  }
  ComPort* p = nullptr;
  if (!allocate(p, sizeof(ComPort))) {
    port_status = status::no_memory;
    return;
  }
  int index = 0;
  // Slots from 9 up mark FOSSIL ports, and line_options.cpp tells the kinds apart by this index.
  // Index 0 stands for no free slot.
  for (int i = 9; i <= open_port_table_size && index == 0; ++i)
    if (open_ports[i] == nullptr) index = i;
  if (index == 0) {
    release(p, sizeof(ComPort));
    port_status = status::no_free_port;
    return;
  }
  p->port_number = n;
  p->modem_control = 0;
  p->sw_flow = 0;
  p->remote_xoff = p->xoff_sent = false;
  p->xon_char = 17;
  p->xoff_char = 19;
  p->hw_tx_mask = p->hw_rx_lines = 0;
  p->rx_held = false;
  p->tx_hold = 0;
  p->options = fossil_port_options;
  // With this false, put_block_direct falls back to put_block and get_string skips the look-ahead
  // that needs a ring.
  p->buffered_input = false;
  p->tx_idle = true;
  p->buffered_output = false;
  p->line_status = 0;
  p->reduce_codes = false;
  p->close_proc = close_port;
  p->abort_check = never_abort;
  p->in_buffer = p->in_head = p->in_tail = p->in_end = nullptr;
  p->out_buffer = p->out_head = p->out_tail = p->out_end = nullptr;
  p->in_size = p->out_size = 65535;
  p->in_count = p->out_count = 0;
  p->table_index = static_cast<std::uint8_t>(index);
  open_ports[index] = p;
  std::int32_t baud;
  std::uint8_t parity, data_bits, stop_bits;
  fossil_driver::get_line(p, baud, parity, data_bits, stop_bits, true);
  port = p;
}

void close_port(ComPort*& port) {
  port_status = 0;
  if (port == nullptr) return;
  ComPort* p = port;
  port = nullptr;
  call(p, 0x05);
  // The slot is cleared only while it still holds this port, so an entry belonging to another port
  // survives.
  if (open_ports[p->table_index] == p) open_ports[p->table_index] = nullptr;
  release(p, sizeof(ComPort));
}

}  // namespace fossil_driver

void install_fossil_driver() {
  using namespace fossil_driver;
  ComPortOps& o = com_port_ops;
  o.open_port = fossil_driver::open_port;
  o.open_port_keep_line = fossil_driver::open_port_keep_line;
  o.close_port = fossil_driver::close_port;
  o.set_line = fossil_driver::set_line;
  o.get_line = fossil_driver::get_line;
  o.set_modem_lines = fossil_driver::set_modem_lines;
  o.get_modem_lines = fossil_driver::get_modem_lines;
  o.get_char = fossil_driver::get_char;
  o.peek_char = fossil_driver::peek_char;
  o.put_char = fossil_driver::put_char;
  // start_transmit stays as it is: FOSSIL ports have no output ring to start.
  o.char_ready = fossil_driver::char_ready;
  o.transmit_ready = fossil_driver::transmit_ready;
  o.send_break = fossil_driver::send_break;
  o.activate_port = fossil_driver::activate_port;
  o.deactivate_port = fossil_driver::deactivate_port;
  o.save_uart_state = fossil_driver::save_uart_state;
  o.restore_uart_state = fossil_driver::restore_uart_state;
  o.report_error = report_port_error;
  o.read_line_status = fossil_driver::read_line_status;
  o.read_modem_status = fossil_driver::read_modem_status;
  o.set_hw_flow = fossil_driver::set_hw_flow;
  o.hw_flow_state = fossil_driver::hw_flow_state;
  o.set_sw_flow = fossil_driver::set_sw_flow;
  o.sw_flow_state = fossil_driver::sw_flow_state;
  o.set_flow_chars = fossil_driver::set_flow_chars;
  o.buffer_counts = fossil_driver::buffer_counts;
  o.flush_buffers = fossil_driver::flush_buffers;
  o.set_port_address = fossil_driver::set_port_address;
}

void init_fossil_driver() {
  install_fossil_driver();
}

}  // namespace serial
