/*
 * Drives 8250-family serial chips directly, with an input and an output ring per port, and is
 * reached through the com_port_ops table. Opening builds a ComPort record, saves the UART's state,
 * takes a table entry and an interrupt slot, and then lets interrupts through; closing quiets the
 * UART before the record is freed. get_char empties the input ring, while put_char fills the
 * output ring and starts an idle transmitter. Interrupt handling shares this state, hence the
 * InterruptGuard blocks. init_uart_driver fills the table and frees the slots, so it comes before
 * the first open.
 */
#include "serial/uart_driver.h"

#include "pc/io.h"
#include "serial/drivers.h"
#include "serial/memory.h"
#include "serial/uart_registers.h"

namespace serial {

using namespace uart_reg;
using namespace uart_bit;

namespace uart_driver {

bool uart_present(std::uint16_t base);  // uart_hardware.cpp
// Indexed from 1 like open_ports; element 0 stays unused, so the searches can take 0 as "none
// found".
bool slot_in_use[interrupt_slots + 1] = {};

namespace {

// A read can change the device: taking RBR removes a received byte, and reading LSR or MSR clears
// the error or change bits it returns.
std::uint8_t in(const ComPort* p, std::uint16_t reg) {
  return pc::inb(p->base_address + reg);
}
void out(const ComPort* p, std::uint16_t reg, std::uint8_t v) {
  pc::outb(p->base_address + reg, v);
}

// Reads LSR, MSR, RBR and IIR once each so no stale condition stays pending.
void clear_pending(const ComPort* p) {
  in(p, lsr);
  in(p, msr);
  in(p, rbr);
  in(p, iir);
}

// The register is written from the record's copy, so callers change modem_control first and then
// call this.
void write_modem_control(ComPort* p) {
  out(p, mcr, p->modem_control);
}

// A bounded wait for an LSR bit: a UART that stopped answering must not hang the door.
void wait_lsr(const ComPort* p, std::uint8_t bit) {
  // The bound counts register reads, not time, and the caller is not told whether the bit came up
  // or the count ran out.
  for (int i = 0; i < 100000 && (in(p, lsr) & bit) == 0; ++i) {
  }
}

// Puts back what save_uart_state recorded. IER goes first, while DLAB is off, because its offset
// reaches the divisor's high byte once DLAB is on.
void write_saved_state(ComPort* p, const SavedUartState& s) {
  out(p, ier, s.ier);
  out(p, mcr, s.mcr);
  {
    // While DLAB is set, offsets 0 and 1 address the divisor instead of the data and IER
    // registers. An interrupt handler running in between would read or write the wrong register.
    pc::InterruptGuard guard;
    out(p, lcr, s.lcr | lcr_dlab);
    out(p, dll, s.dll);
    out(p, dlm, s.dlm);
    out(p, lcr, s.lcr);
  }
  if (detect_uart(p->base_address, false) == uart_16550a) {
    // The saved byte is an IIR reading, whose top bits show whether the FIFOs were on.
    if ((s.fifo & iir_fifo) == iir_fifo)
      set_fifo(p->base_address, true, 8);
    else
      set_fifo(p->base_address, false, 0);
  }
  for (const PortAddress& row : port_address_table)
    if (row.base == p->base_address) pc::set_vector(row.vector, s.vector);
}

// Builds the LCR value from the port's settings: parity 0 to 4 is none, odd, even, mark, space.
// Parity 2 with 8 data bits and 1 stop bit gives 0x18 | 0x03 = 0x1B. A parity above 4 counts as
// none, and a data size outside 5..8 leaves the length bits at 0, which means 5 bits.
std::uint8_t lcr_bits(std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits) {
  static const std::uint8_t parity_bits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
  std::uint8_t v = parity <= 4 ? parity_bits[parity] : 0;
  if (data_bits >= 5 && data_bits <= 8) v |= static_cast<std::uint8_t>(data_bits - 5);
  if (stop_bits == 2) v |= 0x04;
  return v;
}

// Puts the COM3/COM4 row where the address mode says before the port is opened.
void apply_address_mode(std::uint8_t n) {
  // Mode 2 resolves to 0 on a PS/2-class machine and to 1 elsewhere; a mode above 2 leaves the row
  // as it stands. Callers pass only n = 2 or 3, since any other n would be given the second
  // address of the pair.
  std::uint8_t mode = com34_address_mode;
  if (mode == 2) mode = ps2_class_machine() ? 0 : 1;
  if (mode == 0) {
    port_address_table[n] = n == 2 ? PortAddress{0x3220, 3, 0x0B} : PortAddress{0x3228, 3, 0x0B};
  } else if (mode == 1) {
    port_address_table[n] = n == 2 ? PortAddress{0x3E8, 4, 0x0C} : PortAddress{0x2E8, 3, 0x0B};
  }
}

// Frees what an open or a close holds; the port's table entry and slot are released.
void tear_down(ComPort*& port) {
  // The caller's pointer is cleared before the record goes. This touches no hardware, so a port
  // that was activated must be deactivated first, or its handler could still run on freed memory.
  ComPort* p = port;
  port = nullptr;
  if (p == nullptr) return;
  if (p->table_index >= 1 && p->table_index <= open_port_table_size &&
      open_ports[p->table_index] == p)
    open_ports[p->table_index] = nullptr;
  if (p->int_slot >= 1 && p->int_slot <= interrupt_slots) slot_in_use[p->int_slot] = false;
  release(p->in_buffer, p->in_size);
  release(p->out_buffer, p->out_size);
  // The record goes last because the ring pointers and sizes are read from it.
  release(p, sizeof(ComPort));
}

}  // namespace

// Opens with the line as found, then applies the requested settings. On failure port is null and
// port_status holds the reason. A baud of 0 keeps the UART's present rate.
void open_port(ComPort*& port, std::uint8_t n, std::int32_t baud, std::uint8_t parity,
               std::uint8_t data_bits, std::uint8_t stop_bits, std::uint16_t in_size,
               std::uint16_t out_size, std::uint16_t options) {
  uart_driver::open_port_keep_line(port, n, in_size, out_size);
  if (port == nullptr) return;
  uart_driver::set_line(port, baud, parity, data_bits, stop_bits);
  if (port_status != 0) {
    // The code from set_line is held over the clean-up, so the caller learns why the open failed.
    // The old vector is put back before the record is freed.
    std::uint16_t code = port_status;
    uart_driver::deactivate_port(port, true);
    tear_down(port);
    port_status = code;
    return;
  }
  // The protected bits come from the record and the others from the caller, so a caller can
  // neither set nor clear what the driver keeps there.
  port->options = static_cast<std::uint16_t>((options & ~protected_port_options) |
                                             (port->options & protected_port_options));
  // One option governs both lines: without it DTR and RTS are dropped, even if they were up before
  // the open.
  bool raise = (options & opt_raise_on_open) != 0;
  uart_driver::set_modem_lines(port, raise, raise);
}

// Opens a port without changing its rate or format, which are read back from the UART instead. The
// caller's pointer stays null until the last step, so a failure leaves nothing half-open in its
// hands.
void open_port_keep_line(ComPort*& port, std::uint8_t n, std::uint16_t in_size,
                         std::uint16_t out_size) {
  port_status = 0;
  port = nullptr;
  if (!in_range(in_size, 10, 65521) || !in_range(out_size, 10, 65521)) {
    port_status = status::bad_buffer_size;
    return;
  }
  ComPort* p = nullptr;
  if (!allocate(p, sizeof(ComPort))) {
    port_status = status::no_memory;
    return;
  }
  p->in_size = in_size;
  p->out_size = out_size;
  if (!allocate(p->in_buffer, in_size) || !allocate(p->out_buffer, out_size)) {
    tear_down(p);
    port_status = status::no_memory;
    return;
  }
  if (n >= port_address_rows) {  // no row, so no UART to answer
    tear_down(p);
    port_status = status::no_uart;
    return;
  }
  // This may rewrite the table row, so it has to happen before the row's address and vector are
  // copied.
  if (n == 2 || n == 3) apply_address_mode(n);
  const PortAddress& row = port_address_table[n];
  p->base_address = row.base;
  p->int_vector = row.vector;
  p->port_number = n;
  if (!uart_present(p->base_address)) {
    tear_down(p);
    port_status = status::no_uart;
    return;
  }
  // The state must be recorded before deactivate_port and activate_port change IER, MCR and the
  // vector, as closing may put it back.
  uart_driver::save_uart_state(p, p->saved_uart);
  int index = 0, slot = 0;
  for (int i = 1; i <= open_port_table_size && index == 0; ++i)
    if (open_ports[i] == nullptr) index = i;
  for (int s = 1; s <= interrupt_slots && slot == 0; ++s)
    if (!slot_in_use[s]) slot = s;
  // The handler of slot j serves table entry j: both are taken together, lowest first.
  if (index == 0 || slot == 0 || index != slot) {
    tear_down(p);
    port_status = status::no_free_port;
    return;
  }
  // The entry is filled before activate_port hooks the vector, because the slot's handler finds
  // its port through it.
  slot_in_use[slot] = true;
  p->table_index = static_cast<std::uint8_t>(index);
  p->int_slot = static_cast<std::uint8_t>(slot);
  open_ports[index] = p;

  p->sw_flow = 0;
  p->remote_xoff = p->xoff_sent = false;
  p->xon_char = 17;
  p->xoff_char = 19;
  p->hw_rx_lines = p->hw_tx_mask = 0;
  p->rx_held = false;
  p->tx_hold = 0;
  p->buffered_input = true;
  p->in_count = p->out_count = 0;
  // Head is where bytes enter and tail where they leave. Both are equal in an empty and in a full
  // ring, so the counts tell the two apart.
  p->in_head = p->in_tail = p->in_buffer;
  p->out_head = p->out_tail = p->out_buffer;
  p->in_end = p->in_buffer + in_size;
  p->out_end = p->out_buffer + out_size;
  p->options = default_port_options;
  p->tx_idle = true;
  p->buffered_output = true;
  p->thre_enabled = false;
  p->overflow_count = 0;
  p->reduce_codes = false;
  // Kept in the record itself, so this port has its own driver's close routine at hand whatever
  // com_port_ops holds.
  p->close_proc = uart_driver::close_port;
  p->abort_check = never_abort;
  p->early_8250 = detect_uart(p->base_address, false) == uart_8250b;
  // The record's own fields serve as the outputs; reading from the device also sets line_control,
  // which set_line later writes back.
  uart_driver::get_line(p, p->baud, p->parity, p->data_bits, p->stop_bits, true);
  // Called for its side effect: it loads modem_control from MCR. deactivate_port writes that copy
  // back, so without this step DTR and RTS could change during the open.
  bool dtr, rts;
  uart_driver::get_modem_lines(p, dtr, rts);
  // Needed before deactivate_port, which picks the interrupt controller and mask bit from it.
  p->irq = row.irq;
  // The UART is silenced and its IRQ masked before the vector changes. The vector is not ours yet,
  // so nothing is restored.
  uart_driver::deactivate_port(p, false);
  uart_driver::activate_port(p, true);
  port_status = 0;
  port = p;
}

// Closes the port and sets the caller's pointer to null; a null port is accepted and reports
// success.
void close_port(ComPort*& port) {
  port_status = 0;
  if (port == nullptr) return;
  ComPort* p = port;
  // The vector is left alone here because both branches below put it back.
  uart_driver::deactivate_port(p, false);
  if (p->options & opt_restore_uart) {
    write_saved_state(p, p->saved_uart);
  } else {
    pc::set_vector(p->int_vector, p->saved_uart.vector);
    p->modem_control &= static_cast<std::uint8_t>(~mcr_out2);
    write_modem_control(p);
  }
  // This comes after the restore, so dropping the lines wins over the saved MCR value.
  if (p->options & opt_drop_on_close) out(p, mcr, 0);
  clear_pending(p);
  tear_down(port);
}

// Sets rate and format. A baud of 0 changes only the format and leaves the divisor, the status
// copies and any received byte alone. A rate outside 10..115200 is reported before anything is
// written.
void set_line(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
              std::uint8_t stop_bits) {
  port_status = 0;
  if (baud != 0) {
    if (baud < 10 || baud > 115200) {
      report_error(port, status::rate_out_of_range);
      return;
    }
    // 9600 gives 12 and the lowest rate, 10, gives 11520, so the result always fits 16 bits. The
    // division rounds down: 110 gives 1047.
    std::uint16_t divisor = static_cast<std::uint16_t>(115200 / baud);
    {
      pc::InterruptGuard guard;
      out(port, lcr, lcr_dlab);
      out(port, dll, divisor & 0xFF);
      out(port, dlm, divisor >> 8);
      // Writing the old format switches DLAB off again; the new format follows once the guard has
      // ended.
      out(port, lcr, port->line_control);
    }
    port->baud = baud;
  }
  port->line_control = lcr_bits(parity, data_bits, stop_bits);
  out(port, lcr, port->line_control);
  port->parity = parity;
  port->data_bits = data_bits;
  port->stop_bits = stop_bits;
  if (baud != 0) {
    // Starts afresh at the new rate: the status copies are renewed, and a byte that arrived at the
    // old rate is thrown away.
    port->line_status = in(port, lsr);
    port->modem_status = in(port, msr);
    in(port, rbr);
    in(port, iir);
  }
}

// Returns the recorded settings, or first refreshes them from the UART when from_device is set.
void get_line(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data_bits,
              std::uint8_t& stop_bits, bool from_device) {
  port_status = 0;
  if (from_device) {
    std::uint8_t line, lo, hi;
    {
      pc::InterruptGuard guard;
      // The next LCR write holds only DLAB and so alters the character format; characters still
      // being sent are let out first. The bound keeps a dead UART from blocking with interrupts
      // off.
      for (int i = 0; i < 30000 && (in(port, lsr) & lsr_tx_empty) == 0; ++i) {
      }
      line = in(port, lcr);
      out(port, lcr, lcr_dlab);
      lo = in(port, dll);
      hi = in(port, dlm);
      out(port, lcr, line);
    }
    std::uint16_t divisor = static_cast<std::uint16_t>(lo | (hi << 8));
    // A zero divisor would divide by zero, so it is read as 115200. A divisor of 12 gives 9600.
    port->baud = divisor == 0 ? 115200 : 115200 / divisor;
    port->data_bits = static_cast<std::uint8_t>((line & 3) + 5);
    port->stop_bits = (line & 0x04) ? 2 : 1;
    // The reverse of lcr_bits. For 0x1B the three bits are 3, so parity is 2; the low bits give 8
    // data bits. Even values have parity switched off, whatever the other two bits say.
    switch ((line >> 3) & 7) {
      case 1:
        port->parity = 1;
        break;
      case 3:
        port->parity = 2;
        break;
      case 5:
        port->parity = 3;
        break;
      case 7:
        port->parity = 4;
        break;
      default:
        port->parity = 0;
        break;
    }
    // DLAB is masked off so that writing this copy back cannot leave the divisor registers
    // selected.
    port->line_control = line & 0x7F;
  }
  baud = port->baud;
  parity = port->parity;
  data_bits = port->data_bits;
  stop_bits = port->stop_bits;
}

// Rebuilds MCR as a whole, so bits other than DTR, RTS and OUT2 go off. OUT2 stays on because on a
// PC it connects the UART's interrupt output to the interrupt controller.
void set_modem_lines(ComPort* port, bool dtr, bool rts) {
  port_status = 0;
  pc::InterruptGuard guard;
  port->modem_control =
      static_cast<std::uint8_t>(mcr_out2 | (dtr ? mcr_dtr : 0) | (rts ? mcr_rts : 0));
  write_modem_control(port);
}

// Reads the lines from the UART and also replaces the record's modem_control with what was found.
void get_modem_lines(ComPort* port, bool& dtr, bool& rts) {
  port_status = 0;
  port->modem_control = in(port, mcr);
  dtr = (port->modem_control & mcr_dtr) != 0;
  rts = (port->modem_control & mcr_rts) != 0;
}

// Takes the oldest byte from the input ring. A receive error is reported along with a byte, which
// is still delivered; only an empty ring yields the filler 255.
void get_char(ComPort* port, std::uint8_t& byte) {
  port_status = 0;
  if (port->in_count == 0) {
    byte = 255;
    report_error(port, status::warning(status::nothing_waiting));
    // The report carries the warning form, 12922, but the caller is left with the plain 2922.
    port_status = status::nothing_waiting;
    return;
  }
  byte = *port->in_tail;
  if (++port->in_tail == port->in_end) port->in_tail = port->in_buffer;
  --port->in_count;
  // One condition is reported per call: overrun before parity before framing.
  std::uint16_t code = 0;
  if (port->line_status & lsr_overrun)
    code = status::receive_overrun;
  else if (port->line_status & lsr_parity)
    code = status::receive_parity_error;
  else if (port->line_status & lsr_framing)
    code = status::receive_framing_error;
  // All three error bits are cleared together, so the lesser ones are not reported later. Lost
  // input waits for a call without a line error, and its count is then reset as a whole.
  if (code != 0) {
    port->line_status &= static_cast<std::uint8_t>(~(lsr_overrun | lsr_parity | lsr_framing));
  } else if (port->overflow_count > 0) {
    code = status::buffer_full;
    port->overflow_count = 0;
  }
  if (code != 0) report_error(port, status::warning(code));
  // Receive flow: give the far end the lines back once the ring has drained below the mark.
  if (port->hw_rx_lines != 0 && port->rx_held && port->in_count < port->hw_resume_mark) {
    // The toggle is right only while the lines are in their held state, which rx_held vouches for;
    // doing it twice would hold the far end again.
    port->modem_control ^= port->hw_rx_lines;
    write_modem_control(port);
    port->rx_held = false;
  }
  if (port->sw_flow != 0 && port->xoff_sent && port->in_count < port->sw_resume_mark) {
    port->xoff_sent = false;
    send_now(port, port->xon_char);
  }
}

// Looks at a waiting byte without removing it; position 1 is the oldest. On failure byte is 255.
void peek_char(ComPort* port, std::uint8_t& byte, std::uint16_t position) {
  port_status = 0;
  byte = 255;
  if (position == 0) {  // there is no byte before the oldest
    report_error(port, status::bad_argument);
    return;
  }
  if (port->in_count < position) {
    report_error(port, status::warning(status::nothing_waiting));
    port_status = status::nothing_waiting;
    return;
  }
  if (position > port->in_size) {
    report_error(port, status::bad_argument);
    return;
  }
  // In a ring of 100 with the tail at offset 98, position 5 gives 102, which wraps to 2. One
  // subtraction is enough because position does not exceed the ring size.
  std::size_t offset = static_cast<std::size_t>(port->in_tail - port->in_buffer) + position - 1;
  if (offset >= port->in_size) offset -= port->in_size;
  byte = port->in_buffer[offset];
}

// Queues one byte, or without output buffering hands it straight to the UART. It does not wait:
// with no room the byte is dropped and buffer_full is reported as a warning.
void put_char(ComPort* port, std::uint8_t byte) {
  port_status = 0;
  if (!port->buffered_output) {
    if (in(port, lsr) & lsr_thr_empty)
      out(port, thr, byte);
    else
      report_error(port, status::warning(status::buffer_full));
    return;
  }
  if (port->out_count >= port->out_size) {
    report_error(port, status::warning(status::buffer_full));
    return;
  }
  // Storing, counting and starting form one step for the interrupt handler, which takes bytes from
  // the same ring.
  pc::InterruptGuard guard;
  *port->out_head = byte;
  ++port->out_count;
  if (++port->out_head == port->out_end) port->out_head = port->out_buffer;
  uart_driver::start_transmit(port);
}

// Only an idle transmitter needs a push; otherwise the sending already under way reaches the new
// byte. Callers in this driver hold an InterruptGuard around the call.
void start_transmit(ComPort* port) {
  if (port->tx_idle) transmit_step(port);
}

bool char_ready(ComPort* port) {
  return port->in_count > 0;
}

// Makes the same test as put_char, so true means that the next byte would be accepted.
bool transmit_ready(ComPort* port) {
  if (!port->buffered_output) return (in(port, lsr) & lsr_thr_empty) != 0;
  return port->out_count < port->out_size;
}

// Sends a zero byte first and sets break once that byte has moved into the shift register. The
// transmitter running empty then times the end of the break. Bytes in the output ring are not
// waited for.
void send_break(ComPort* port) {
  port_status = 0;
  std::uint8_t line = in(port, lcr);
  pc::InterruptGuard guard;
  wait_lsr(port, lsr_thr_empty);
  out(port, thr, 0);
  wait_lsr(port, lsr_thr_empty);
  out(port, lcr, line | lcr_break);
  wait_lsr(port, lsr_tx_empty);
  out(port, lcr, line);
}

// Lets the port's interrupts through, from the UART outwards. The transmit interrupt stays off
// until there is something to send.
void activate_port(ComPort* port, bool hook_vector) {
  pc::InterruptGuard guard;
  out(port, ier, 0);
  out(port, ier, ier_rx_line_modem);
  // These reads clear conditions left from before, and discard a byte still in the receiver.
  port->line_status = in(port, lsr);
  port->modem_status = in(port, msr);
  in(port, rbr);
  in(port, iir);
  port->irq = port_address_table[port->port_number].irq;
  std::uint16_t mask_port;
  std::uint8_t bit;
  // IRQ 0 to 7 belong to the first interrupt controller and the rest to the second: IRQ 3 gives
  // mask bit 0x08, IRQ 10 gives 0x04 on the second. The option bit records which one it is.
  if (port->irq < 8) {
    mask_port = pic::master_mask;
    bit = static_cast<std::uint8_t>(1u << port->irq);
    port->options &= static_cast<std::uint16_t>(~opt_second_pic);
  } else {
    mask_port = pic::slave_mask;
    bit = static_cast<std::uint8_t>(1u << (port->irq - 8));
    port->options |= opt_second_pic;
  }
  // The handler must be in place before the IRQ is unmasked on the next line.
  if (hook_vector) pc::set_vector(port->int_vector, slot_entry(port->int_slot));
  pc::outb(mask_port, pc::inb(mask_port) & static_cast<std::uint8_t>(~bit));
  // The second controller reports through IRQ 2 of the first, so that bit (0x04) has to be
  // unmasked too.
  if (port->irq >= 8) pc::outb(pic::master_mask, pc::inb(pic::master_mask) & 0xFB);
  // OUT2 comes last, when vector and mask are ready. DTR and RTS keep the levels the register
  // shows.
  port->modem_control = static_cast<std::uint8_t>(in(port, mcr) | mcr_out2);
  write_modem_control(port);
  // Marks the transmitter as idle, so that the first put_char starts it.
  port->tx_idle = true;
  port->thre_enabled = false;
}

// Stops the port's interrupts at OUT2, at IER and at the interrupt controller. DTR and RTS keep
// their recorded levels, so the far end sees no change.
void deactivate_port(ComPort* port, bool restore_vector) {
  pc::InterruptGuard guard;
  port->modem_control &= static_cast<std::uint8_t>(~mcr_out2);
  write_modem_control(port);
  out(port, ier, 0);
  clear_pending(port);
  if (port->irq < 8)
    pc::outb(pic::master_mask, pc::inb(pic::master_mask) | (1u << port->irq));
  else
    pc::outb(pic::slave_mask, pc::inb(pic::slave_mask) | (1u << (port->irq - 8)));
  // The vector goes back only after the IRQ is masked, so no interrupt from this port reaches the
  // old handler.
  if (restore_vector) pc::set_vector(port->int_vector, port->saved_uart.vector);
}

// Records what write_saved_state puts back. base_address must already be set, since both the
// register reads and the vector search go by it.
void save_uart_state(ComPort* port, SavedUartState& state) {
  state.ier = in(port, ier);
  state.mcr = in(port, mcr);
  state.lcr = in(port, lcr);
  {
    pc::InterruptGuard guard;
    // The divisor can only be read with DLAB on, so LCR was saved first and is written back
    // straight after.
    out(port, lcr, state.lcr | lcr_dlab);
    state.dll = in(port, dll);
    state.dlm = in(port, dlm);
    out(port, lcr, state.lcr);
  }
  if (detect_uart(port->base_address, false) == uart_16550a) state.fifo = in(port, iir);
  for (const PortAddress& row : port_address_table) {
    if (row.base == port->base_address) {
      state.vector = pc::get_vector(row.vector);
      break;
    }
  }
}

// The status copies are read again afterwards, as they described the UART before the restore.
void restore_uart_state(ComPort* port, const SavedUartState& state) {
  write_saved_state(port, state);
  port->line_status = in(port, lsr);
  port->modem_status = in(port, msr);
  in(port, rbr);
  in(port, iir);
}

std::uint8_t read_line_status(ComPort* port) {
  // Receive errors the handler recorded stay until get_char reports them.
  port->line_status = static_cast<std::uint8_t>(
      in(port, lsr) | (port->line_status & (lsr_overrun | lsr_parity | lsr_framing)));
  return port->line_status;
}

// Returns the stored copy, because reading MSR would clear its change bits.
std::uint8_t read_modem_status(ComPort* port) {
  return port->modem_status;
}

// Bits 0x01 and 0x02 choose DTR and RTS for receive flow, 0x04 and 0x08 choose DSR and CTS for
// transmit flow; 0x10 to 0x80 invert their levels in that order. Thus 0x0A means RTS and CTS, both
// active high. Disabling clears just the line masks.
void set_hw_flow(ComPort* port, bool enable, std::uint16_t full_mark, std::uint16_t resume_mark,
                 std::uint16_t flow_options) {
  port_status = 0;
  if (!enable) {
    port->hw_rx_lines = 0;
    port->hw_tx_mask = 0;
    return;
  }
  if (flow_options == 0) {
    report_error(port, status::bad_argument);
    return;
  }
  // Only receive flow uses the marks, so they are checked only for it: resume from 10 up to full,
  // and full no larger than the ring.
  if ((flow_options & 0x03) &&
      (!in_range(full_mark, 10, port->in_size) || !in_range(resume_mark, 10, full_mark))) {
    report_error(port, status::flow_marks_out_of_range);
    return;
  }
  port->hw_tx_levels = port->hw_tx_mask = 0;
  if (flow_options & 0x04) {
    port->hw_tx_mask |= 0x20;
    if (!(flow_options & 0x40)) port->hw_tx_levels |= 0x20;
  }
  if (flow_options & 0x08) {
    port->hw_tx_mask |= 0x10;
    if (!(flow_options & 0x80)) port->hw_tx_levels |= 0x10;
  }
  port->hw_rx_levels = port->hw_rx_lines = 0;
  if (flow_options & 0x01) {
    port->hw_rx_lines |= 0x01;
    if (!(flow_options & 0x10)) port->hw_rx_levels |= 0x01;
  }
  if (flow_options & 0x02) {
    port->hw_rx_lines |= 0x02;
    if (!(flow_options & 0x20)) port->hw_rx_levels |= 0x02;
  }
  port->hw_full_mark = full_mark;
  port->hw_resume_mark = resume_mark;
}

// Returns 0 for off, 1 for flowing, 2 when sending is held, 3 when receiving is held and 4 for
// both; sw_flow_state uses the same numbers.
std::uint8_t hw_flow_state(ComPort* port) {
  if (port->hw_rx_lines == 0 && port->hw_tx_mask == 0) return 0;
  bool tx = port->tx_hold == 1;
  if (port->rx_held && tx) return 4;
  if (tx) return 2;
  if (port->rx_held) return 3;
  return 1;
}

// The low byte of the options is itself the on switch, so enabling with 0 leaves flow off. The
// marks matter only with bit 0x01. Enabling also forgets any earlier XOFF in either direction.
void set_sw_flow(ComPort* port, bool enable, std::uint16_t full_mark, std::uint16_t resume_mark,
                 std::uint16_t flow_options) {
  port_status = 0;
  if (!enable) {
    port->sw_flow = 0;
    return;
  }
  if ((flow_options & 0x01) &&
      (!in_range(full_mark, 10, port->in_size) || !in_range(resume_mark, 10, full_mark))) {
    report_error(port, status::flow_marks_out_of_range);
    return;
  }
  port->sw_flow = static_cast<std::uint8_t>(flow_options);
  port->sw_full_mark = full_mark;
  port->sw_resume_mark = resume_mark;
  port->remote_xoff = port->xoff_sent = false;
}

std::uint8_t sw_flow_state(ComPort* port) {
  if (port->sw_flow == 0) return 0;
  if (port->xoff_sent && port->remote_xoff) return 4;
  if (port->xoff_sent) return 3;
  if (port->remote_xoff) return 2;
  return 1;
}

// With release, a received XOFF is cancelled as if XON had come, and waiting output starts again.
// Equal characters are ignored and the old pair stays, since one value cannot mean both stop and
// go.
void set_flow_chars(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool release) {
  if (release && port->remote_xoff) {
    port->remote_xoff = false;
    if (port->out_count > 0) {
      pc::InterruptGuard guard;
      uart_driver::start_transmit(port);
    }
  }
  if (xon != xoff) {
    port->xon_char = xon;
    port->xoff_char = xoff;
  }
}

void buffer_counts(ComPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                   std::uint16_t& in_used, std::uint16_t& out_used) {
  in_free = static_cast<std::uint16_t>(port->in_size - port->in_count);
  out_free = static_cast<std::uint16_t>(port->out_size - port->out_count);
  in_used = port->in_count;
  out_used = port->out_count;
}

// Empties either ring or both. Emptying the input ring must also release a far end that was told
// to stop: get_char returns early on an empty ring and would not get to it.
void flush_buffers(ComPort* port, bool flush_input, bool flush_output) {
  if (flush_input) {
    {
      pc::InterruptGuard guard;
      port->in_tail = port->in_head;
      port->in_count = 0;
    }
    if (port->rx_held) {
      port->rx_held = false;
      // Back to the normal levels of the receive-flow lines, the other line as it is now.
      std::uint8_t lines = port->modem_control;
      if (port->hw_rx_lines & 0x01)
        lines = static_cast<std::uint8_t>((lines & ~0x01) | (port->hw_rx_levels & 0x01));
      if (port->hw_rx_lines & 0x02)
        lines = static_cast<std::uint8_t>((lines & ~0x02) | (port->hw_rx_levels & 0x02));
      pc::InterruptGuard guard;
      // With RTS as the held line and modem_control at 0x09, RTS is set again and the result is
      // 0x0B; DTR is untouched.
      port->modem_control = static_cast<std::uint8_t>(mcr_out2 | (lines & 0x03));
      write_modem_control(port);
    }
    if (port->sw_flow != 0 && port->xoff_sent) {
      port->xoff_sent = false;
      std::uint16_t status = port_status;  // a flush leaves the status word alone
      uart_driver::put_char(port, port->xon_char);
      port_status = status;
    }
  }
  if (flush_output) {
    pc::InterruptGuard guard;
    // Only the ring is emptied; bytes the UART already holds still go out.
    port->out_tail = port->out_head;
    port->out_count = 0;
  }
}

}  // namespace uart_driver

// Points the shared operations table at this driver, replacing whatever entries it held.
void install_uart_driver() {
  using namespace uart_driver;
  ComPortOps& o = com_port_ops;
  o.open_port = uart_driver::open_port;
  o.open_port_keep_line = uart_driver::open_port_keep_line;
  o.close_port = uart_driver::close_port;
  o.set_line = uart_driver::set_line;
  o.get_line = uart_driver::get_line;
  o.set_modem_lines = uart_driver::set_modem_lines;
  o.get_modem_lines = uart_driver::get_modem_lines;
  o.get_char = uart_driver::get_char;
  o.peek_char = uart_driver::peek_char;
  o.put_char = uart_driver::put_char;
  o.start_transmit = uart_driver::start_transmit;
  o.char_ready = uart_driver::char_ready;
  o.transmit_ready = uart_driver::transmit_ready;
  o.send_break = uart_driver::send_break;
  o.activate_port = uart_driver::activate_port;
  o.deactivate_port = uart_driver::deactivate_port;
  o.save_uart_state = uart_driver::save_uart_state;
  o.restore_uart_state = uart_driver::restore_uart_state;
  // Unlike the entries around it, this one is a shared routine from outside the uart_driver
  // namespace.
  o.report_error = report_port_error;
  o.read_line_status = uart_driver::read_line_status;
  o.read_modem_status = uart_driver::read_modem_status;
  o.set_hw_flow = uart_driver::set_hw_flow;
  o.hw_flow_state = uart_driver::hw_flow_state;
  o.set_sw_flow = uart_driver::set_sw_flow;
  o.sw_flow_state = uart_driver::sw_flow_state;
  o.set_flow_chars = uart_driver::set_flow_chars;
  o.buffer_counts = uart_driver::buffer_counts;
  o.flush_buffers = uart_driver::flush_buffers;
  o.set_port_address = uart_driver::set_port_address;
}

// Call this before any port is open: it marks all slots free, even those an open port still holds.
void init_uart_driver() {
  install_uart_driver();
  for (bool& used : uart_driver::slot_in_use) used = false;
}

}  // namespace serial
