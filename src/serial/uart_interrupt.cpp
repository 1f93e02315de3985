// The UART driver's interrupt side: the transmit step and the handler behind the eight
// interrupt slots. The handler runs whenever pc/ delivers the port's IRQ, with the interrupt
// flag clear; it is the only code besides the main line that touches a port's rings.
#include "pc/io.h"
#include "pc/port_io.h"
#include "serial/uart_driver.h"
#include "serial/uart_registers.h"

namespace serial {

using namespace uart_reg;
using namespace uart_bit;

namespace uart_driver {

namespace {

// The handler's and the transmitter's accesses, several a byte, go through the port taken once
// for the run (the machine's inline way): a pc::UartPort, or inside a handler with a UART at the
// port a pc::UartPortInHandler, for which the handler is compiled a second time.
using Port = pc::UartPort;

// Waits (boundedly: a stuck transmitter must not hang the handler) for room in THR.
template <class AnyPort>
[[gnu::always_inline]] inline void wait_thr_empty(AnyPort port) {
  const std::uint8_t first = port.in(lsr);
  if (first & lsr_thr_empty) [[likely]]
    return;
  for (int i = 1; i < 100000; ++i) {
    const std::uint8_t status = port.in(lsr);
    if (status & lsr_thr_empty) return;
  }
}

template <class AnyPort>
[[gnu::always_inline]] inline void transmit_one(ComPort* p, AnyPort port);

template <class AnyPort>
void receive(ComPort* p, AnyPort port, std::uint8_t kept_iir) {
  for (;;) {
    std::uint8_t byte = port.in(rbr);
    bool store = true;
    if (p->sw_flow & 0x02) {
      if (byte == p->xoff_char) {
        p->remote_xoff = true;
        store = false;
      } else if (byte == p->xon_char) {
        p->remote_xoff = false;
        if (p->out_count > 0) transmit_one(p, port);
        store = false;
      }
    }
    if (store) {
      if ((p->sw_flow & 0x01) && p->in_count >= p->sw_full_mark && !p->xoff_sent) {
        p->xoff_sent = true;
        wait_thr_empty(port);
        port.out(thr, p->xoff_char);
      }
      if (p->hw_rx_lines != 0 && p->in_count >= p->hw_full_mark && !p->rx_held) {
        p->modem_control ^= p->hw_rx_lines;
        p->rx_held = true;
        port.out(mcr, p->modem_control);
      }
      if (p->in_count < p->in_size) {
        *p->in_head = byte;
        ++p->in_count;
        if (++p->in_head == p->in_end) p->in_head = p->in_buffer;
      } else {
        ++p->overflow_count;
        return;
      }
    }
    // In FIFO mode the whole receive FIFO is drained in one interrupt.
    if ((kept_iir & iir_fifo) != iir_fifo) return;
    std::uint8_t line = port.in(lsr);
    p->line_status |= line;
    if (!(line & lsr_data_ready)) return;
  }
}

template <int Slot>
void entry() {
  interrupt_handler(Slot);
}

constexpr pc::InterruptVector entries[interrupt_slots + 1] = {
    nullptr, entry<1>, entry<2>, entry<3>, entry<4>, entry<5>, entry<6>, entry<7>, entry<8>};

}  // namespace

pc::InterruptVector slot_entry(int slot) {
  return slot >= 1 && slot <= interrupt_slots ? entries[slot] : nullptr;
}

void send_now(ComPort* p, std::uint8_t byte) {
  const Port port(p->base_address);
  wait_thr_empty(port);
  port.out(thr, byte);
}

namespace {

// The transmit step, compiled into the handler, which takes it for every byte.
template <class AnyPort>
[[gnu::always_inline]] inline void transmit_one(ComPort* p, AnyPort port) {
  if (p->out_count == 0) return;  // nothing queued: sending now would underflow the ring
  if (((p->modem_status ^ p->hw_tx_levels) & p->hw_tx_mask) != 0) {
    p->tx_hold = 1;
    return;
  }
  if (p->sw_flow & 0x02) {
    p->tx_hold = 2;
    if (p->remote_xoff) return;
  }
  port.out(ier, ier_all);
  p->thre_enabled = true;
  std::uint8_t byte = *p->out_tail;
  p->tx_idle = false;
  wait_thr_empty(port);
  port.out(thr, byte);
  p->tx_hold = 0;
  --p->out_count;
  if (++p->out_tail == p->out_end) p->out_tail = p->out_buffer;
}

// The causes the UART reports, each served, until it reports none.
template <class AnyPort>
void serve_causes(ComPort* p, AnyPort port) {
  std::uint8_t id = port.in(iir);
  while (!(id & iir_none)) {
    const std::uint8_t cause = id & 0x06;
    if (cause == 0x02) [[likely]] {  // transmitter empty: a busy port's every byte
      p->tx_idle = true;
      p->line_status |= port.in(lsr);
      if (p->out_count > 0 && p->tx_hold == 0) {
        transmit_one(p, port);
      } else {
        port.out(ier, ier_rx_line_modem);
        p->thre_enabled = false;
      }
    } else if (cause == 0x06) {  // line status
      p->line_status |= port.in(lsr);
    } else if (cause == 0x04) {  // received data (also the FIFO's character time-out)
      receive(p, port, id);
    } else {  // modem status; the delta bits stay until a caller clears them
      std::uint8_t msr_value = port.in(msr);
      p->modem_status = static_cast<std::uint8_t>(msr_value | (p->modem_status & 0x0B));
      if (p->out_count > 0) transmit_one(p, port);
    }
    id = port.in(iir);
  }
}

}  // namespace

void transmit_step(ComPort* p) {
  transmit_one(p, Port(p->base_address));
}

void interrupt_handler(int slot) {
  ComPort* p = open_ports[slot];
  if (p == nullptr || p->int_slot != slot) {
    // Not ours (any more): acknowledge so the controller does not stay in service.
    pc::outb(pic::master_command, pic::end_of_interrupt);
    return;
  }
  const Port port(p->base_address);
  if (port.has_uart_in_handler()) [[likely]]
    serve_causes(p, port.in_handler());
  else
    serve_causes(p, port);
  if (p->options & opt_second_pic) pc::outb(pic::slave_command, pic::end_of_interrupt);
  pc::outb(pic::master_command, pic::end_of_interrupt);
  // Re-arm: any cause still pending reaches the controller as a new edge.
  if (!p->early_8250) {
    std::uint8_t enabled = port.in(ier);
    port.out(ier, 0);
    port.out(ier, enabled);
  }
}

}  // namespace uart_driver

}  // namespace serial
