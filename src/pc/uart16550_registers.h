// The UART model's register accesses that a driver makes for every byte it moves (LSR and IIR
// reads, THR and IER writes), with the interrupt identification and the look at the line they
// need. Inline, so the port dispatch compiles them in and a busy port costs the device's own
// work. Included by uart16550.h only.
#pragma once

namespace pc {

inline bool Uart16550::rx_cause() const {
  return !rx_.empty() && (rx_.size() >= rx_trigger_ || (fifo_mode() && rx_quiet_services_ >= 1));
}

// Received data at the trigger level (1 without FIFO), or below it with the line quiet since:
// the character time-out, measured in service points rather than host time so it is
// deterministic.
inline std::uint8_t Uart16550::compute_iir() const {
  using namespace uart_bits;
  std::uint8_t cause = iir_no_interrupt;
  if ((ier_ & ier_line_status) && (lsr_errors_ & lsr_errors)) {
    cause = iir_line_status;
  } else if ((ier_ & ier_received_data) && rx_cause()) {
    cause = rx_.size() >= rx_trigger_ ? iir_received_data : iir_char_timeout;
  } else if ((ier_ & ier_thr_empty) && thre_pending_) {
    cause = iir_thr_empty;
  } else if ((ier_ & ier_modem_status) && (msr_ & 0x0F)) {
    cause = iir_modem_status;
  }
  return fifo_bits_ | cause;
}

// Whether any enabled cause is pending: compute_iir without the priorities, for the IRQ line.
inline bool Uart16550::cause_pending() const {
  using namespace uart_bits;
  if ((ier_ & ier_thr_empty) && thre_pending_) return true;
  if ((ier_ & ier_line_status) && (lsr_errors_ & lsr_errors)) return true;
  if ((ier_ & ier_received_data) && rx_cause()) return true;
  return (ier_ & ier_modem_status) && (msr_ & 0x0F);
}

// The IRQ output: a pending cause, gated by OUT2 as on a PC (in loopback OUT2 is looped back
// internally and the output is off the bus). The controllers hear only of a change.
inline void Uart16550::update_irq() {
  using namespace uart_bits;
  const bool level = (mcr_ & (mcr_out2 | mcr_loopback)) == mcr_out2 && cause_pending();
  if (level != irq_level_) [[unlikely]] {
    irq_level_ = level;
    irq_wire_.set(level);
  }
}

// The usual look: nothing the line refused and a line that has said it has no news. Bytes
// handed on wait for the next service point; the look needs nothing of them.
inline bool Uart16550::look_at_line() {
  Line* const line = wire_line_;
  if (line != nullptr && line->quiet_services() != 0 && tx_.empty() && !handed_refused_ &&
      !line->held_by_fossil() && line->skip_quiet_service()) [[likely]] {
    if (rx_.empty() || rx_quiet_services_ >= 1000) return false;
    ++rx_quiet_services_;
    return true;
  }
  return look_at_line_in_full();
}

// LSR, RBR and MSR inside an interrupt handler, with nothing in the transmitter waiting for the
// line: the handler's reads are one moment, and the line is as its IIR read found it. (Counted
// as looks, a transmitting handler's three reads a byte would have the line looked at in full
// every few bytes.) Anywhere else, and with bytes waiting to go, they look.
inline bool Uart16550::look_at_line_unless_in_handler() {
  if (in_interrupt() && tx_.empty() && !handed_refused_) return false;
  return look_at_line();
}

inline std::uint8_t Uart16550::read_lsr() {
  using namespace uart_bits;
  // Outside a handler TEMT tells whether the line has taken every byte (a program draining its
  // output before it lets go of the port): bytes handed on are offered to it first.
  if (handed_count_ != 0 && !in_interrupt()) [[unlikely]] hand_on();
  std::uint8_t v = lsr_errors_ & lsr_errors;
  if (thr_empty()) v |= lsr_thr_empty;
  if (transmitter_empty()) v |= lsr_tx_empty;
  if (!rx_.empty()) {
    v |= lsr_data_ready;
    if (fifo_mode() && fifo_error()) v |= lsr_fifo_error;
  }
  lsr_errors_ = 0;
  return v;
}

// Registers whose answer depends on the line look at it first. Only what the look or the read
// changed can move the IRQ line.
inline std::uint8_t Uart16550::read_register(std::uint16_t offset) {
  using namespace uart_bits;
  offset &= 7;
  if (offset == reg_lsr) [[likely]] {
    const bool changed = look_at_line_unless_in_handler() || lsr_errors_ != 0;
    const std::uint8_t v = read_lsr();
    if (changed) update_irq();
    return v;
  }
  if (offset == reg_iir_fcr) {
    bool changed = look_at_line();
    const std::uint8_t v = compute_iir();
    // Reading IIR while it shows THR empty clears that cause.
    if ((v & 0x0F) == iir_thr_empty) {
      thre_pending_ = false;
      changed = true;
    }
    if (changed) update_irq();
    return v;
  }
  return read_other(offset);
}

inline void Uart16550::write_thr(std::uint8_t value) {
  if (tx_.empty() && direct_budget_ != 0 && wire_line_ != nullptr && !wire_line_->held_by_fossil())
      [[likely]] {
    // The shift register is idle: the byte is handed on at once and THR is empty again. After
    // a FIFO-load the next access is a service point, which gives them to the line.
    handed_[handed_count_++] = value;
    if (--direct_budget_ == 0) request_service_point();
    thre_pending_ = true;
    return;
  }
  queue_thr(value);
}

inline void Uart16550::write_register(std::uint16_t offset, std::uint8_t value) {
  using namespace uart_bits;
  offset &= 7;
  if (offset == reg_rbr_thr && !(lcr_ & lcr_dlab)) [[likely]] {
    write_thr(value);
    update_irq();
    return;
  }
  if (offset == reg_ier && !(lcr_ & lcr_dlab)) {
    if ((value & 0x0F) == ier_) return;  // the handler's re-arm of an unchanged value
    write_ier(value);
    update_irq();
    return;
  }
  write_other(offset, value);
}

}  // namespace pc
