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

// The handler's and the transmitter's accesses, several a byte: the machine's inline way.
[[gnu::always_inline]] inline std::uint8_t in(const ComPort* p, std::uint16_t reg) {
  return pc::uart_inb(p->base_address, reg);
}
[[gnu::always_inline]] inline void out(const ComPort* p, std::uint16_t reg, std::uint8_t v) {
  pc::uart_outb(p->base_address, reg, v);
}

// Waits (boundedly: a stuck transmitter must not hang the handler) for room in THR.
[[gnu::always_inline]] inline void wait_thr_empty(const ComPort* p) {
  for (int i = 0; i < 100000 && (in(p, lsr) & lsr_thr_empty) == 0; ++i) {
  }
}

void receive(ComPort* p, std::uint8_t kept_iir) {
  for (;;) {
    std::uint8_t byte = in(p, rbr);
    bool store = true;
    if (p->sw_flow & 0x02) {
      if (byte == p->xoff_char) {
        p->remote_xoff = true;
        store = false;
      } else if (byte == p->xon_char) {
        p->remote_xoff = false;
        if (p->out_count > 0) transmit_step(p);
        store = false;
      }
    }
    if (store) {
      if ((p->sw_flow & 0x01) && p->in_count >= p->sw_full_mark && !p->xoff_sent) {
        p->xoff_sent = true;
        send_now(p, p->xoff_char);
      }
      if (p->hw_rx_lines != 0 && p->in_count >= p->hw_full_mark && !p->rx_held) {
        p->modem_control ^= p->hw_rx_lines;
        p->rx_held = true;
        out(p, mcr, p->modem_control);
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
    std::uint8_t line = in(p, lsr);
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

void send_now(ComPort* port, std::uint8_t byte) {
  wait_thr_empty(port);
  out(port, thr, byte);
}

namespace {

// The transmit step, compiled into the handler, which takes it for every byte.
[[gnu::always_inline]] inline void transmit_one(ComPort* p) {
  if (p->out_count == 0) return;  // nothing queued: sending now would underflow the ring
  if (((p->modem_status ^ p->hw_tx_levels) & p->hw_tx_mask) != 0) {
    p->tx_hold = 1;
    return;
  }
  if (p->sw_flow & 0x02) {
    p->tx_hold = 2;
    if (p->remote_xoff) return;
  }
  out(p, ier, ier_all);
  p->thre_enabled = true;
  std::uint8_t byte = *p->out_tail;
  p->tx_idle = false;
  wait_thr_empty(p);
  out(p, thr, byte);
  p->tx_hold = 0;
  --p->out_count;
  if (++p->out_tail == p->out_end) p->out_tail = p->out_buffer;
}

}  // namespace

void transmit_step(ComPort* p) {
  transmit_one(p);
}

void interrupt_handler(int slot) {
  ComPort* p = open_ports[slot];
  if (p == nullptr || p->int_slot != slot) {
    // Not ours (any more): acknowledge so the controller does not stay in service.
    pc::outb(pic::master_command, pic::end_of_interrupt);
    return;
  }
  std::uint8_t id = in(p, iir);
  while (!(id & iir_none)) {
    switch (id & 0x06) {
      case 0x06:  // line status
        p->line_status |= in(p, lsr);
        break;
      case 0x04:  // received data (also the FIFO's character time-out)
        receive(p, id);
        break;
      case 0x02:  // transmitter empty
        p->tx_idle = true;
        p->line_status |= in(p, lsr);
        if (p->out_count > 0 && p->tx_hold == 0) {
          transmit_one(p);
        } else {
          out(p, ier, ier_rx_line_modem);
          p->thre_enabled = false;
        }
        break;
      default: {  // modem status; the delta bits stay until a caller clears them
        std::uint8_t msr_value = in(p, msr);
        p->modem_status = static_cast<std::uint8_t>(msr_value | (p->modem_status & 0x0B));
        if (p->out_count > 0) transmit_one(p);
        break;
      }
    }
    id = in(p, iir);
  }
  if (p->options & opt_second_pic) pc::outb(pic::slave_command, pic::end_of_interrupt);
  pc::outb(pic::master_command, pic::end_of_interrupt);
  // Re-arm: any cause still pending reaches the controller as a new edge.
  if (!p->early_8250) {
    std::uint8_t enabled = in(p, ier);
    out(p, ier, 0);
    out(p, ier, enabled);
  }
}

}  // namespace uart_driver

}  // namespace serial
