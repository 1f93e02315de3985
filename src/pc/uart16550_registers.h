// The UART model's register accesses that a driver makes for every byte it moves (LSR and IIR
// reads, THR and IER writes), with the interrupt identification and the look at the line they
// need. Inline, so the port dispatch compiles them in and a busy port costs the device's own
// work. Included by uart16550.h only.
#pragma once

#ifdef DROVAN_CHECKED
#include <cstdlib>
#endif

namespace pc {

[[gnu::always_inline]] inline bool Uart16550::rx_cause() const {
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
[[gnu::always_inline]] inline bool Uart16550::irq_gate_open() const {
  using namespace uart_bits;
  return (mcr_ & (mcr_out2 | mcr_loopback)) == mcr_out2;
}

[[gnu::always_inline]] inline void Uart16550::set_irq_output(bool level) {
  if (level != irq_level_) {  // twice a byte on a busy transmitter
    irq_level_ = level;
    irq_wire_.set(level);
  }
}

inline void Uart16550::update_irq() {
  set_irq_output(irq_gate_open() && cause_pending());
}

// The usual look: nothing the line refused and a line that has said it has no news. Bytes
// handed on wait for the next service point; the look needs nothing of them. Inside an
// interrupt handler the look leaves the line's count alone: a transmitting handler reaches a
// service point every FIFO-load, which looks at the line for it, and an IIR read a byte
// counted as a look would have the line looked at in full every FIFO-load a second time.
inline bool Uart16550::look_at_line() {
  Line* const line = wire_line_;
  if (line != nullptr && line->quiet_services() != 0 && tx_.empty() && !handed_refused_ &&
      !line->held_by_fossil()) [[likely]] {
    if (!in_interrupt()) line->skip_quiet_service();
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
  if (handed_count_ != 0 && !in_interrupt()) [[unlikely]]
    hand_on();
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

// A transmitter at work with nothing else going on: no byte waiting in THR or the FIFO, none
// the line refused, nothing received, no error to report. Inside an interrupt handler its LSR
// and IIR answers need nothing of the line (the handler's reads are one moment), so they are a
// few loads.
[[gnu::always_inline]] inline bool Uart16550::calm_now() const {
  return tx_.empty() && rx_.empty() && !handed_refused_ && lsr_errors_ == 0;
}

// And a calm transmitter that hands its bytes on as a handler writes them: THR reached (the
// divisor latch closed), its THR-empty cause enabled and the only one that can hold the IRQ
// line, the line on the bus and not held by the FOSSIL.
[[gnu::always_inline]] inline bool Uart16550::streaming_now() const {
  using namespace uart_bits;
  return calm_now() && !(lcr_ & lcr_dlab) && (ier_ & ier_thr_empty) && wire_line_ != nullptr &&
         !wire_line_->held_by_fossil() && irq_gate_open() &&
         !((ier_ & ier_modem_status) && (msr_ & 0x0F)) && irq_wire_.wired();
}

// The two as last noted: every way into the model other than the inline accesses notes them on
// the way out (CalmNote), and the inline accesses change none of what they depend on.
[[gnu::always_inline]] inline bool Uart16550::calm() const {
#ifdef DROVAN_CHECKED
  if (calm_ != calm_now()) std::abort();
#endif
  return calm_;
}

[[gnu::always_inline]] inline bool Uart16550::streaming() const {
#ifdef DROVAN_CHECKED
  if (streaming_ != streaming_now()) std::abort();
#endif
  return streaming_;
}

// Registers whose answer depends on the line look at it first. Only what the look or the read
// changed can move the IRQ line.
inline std::uint8_t Uart16550::read_register_in_full(std::uint16_t offset) {
  using namespace uart_bits;
  if (offset == reg_lsr) {
    if (in_interrupt() && tx_.empty() && !handed_refused_) {
      // A handler's read with nothing queued: no look (as above), THR empty, and TEMT once
      // the line has taken what was handed on.
      std::uint8_t v = lsr_thr_empty | (lsr_errors_ & lsr_errors);
      if (handed_count_ == 0) v |= lsr_tx_empty;
      if (!rx_.empty()) {
        v |= lsr_data_ready;
        if (fifo_mode() && fifo_error()) v |= lsr_fifo_error;
      }
      const bool had_errors = lsr_errors_ != 0;
      lsr_errors_ = 0;
      if (had_errors) update_irq();
      return v;
    }
    const bool changed = look_at_line_unless_in_handler() || lsr_errors_ != 0;
    const std::uint8_t v = read_lsr();
    if (changed) update_irq();
    return v;
  }
  if (offset == reg_iir_fcr) {
    const bool changed = look_at_line();
    const std::uint8_t v = compute_iir();
    // Reading IIR while it shows THR empty clears that cause. It was the highest one pending,
    // so only a modem-status change can still hold the IRQ line.
    if ((v & 0x0F) == iir_thr_empty) {
      thre_pending_ = false;
      set_irq_output(irq_gate_open() && (ier_ & ier_modem_status) && (msr_ & 0x0F));
      return v;
    }
    if (changed) update_irq();
    return v;
  }
  return read_other(offset);
}

// The two reads a transmitting handler makes for every byte, LSR and IIR, answered from the
// registers when the transmitter is calm. False: the read takes the whole way. An answer given
// here raises no IRQ line (the IIR read lowers one), so nothing can interrupt after it.
[[gnu::always_inline]] inline bool Uart16550::answer_in_handler(std::uint16_t offset,
                                                                std::uint8_t& value) {
  using namespace uart_bits;
  offset &= 7;
  if (offset == reg_lsr) {
    if (!calm()) [[unlikely]]
      return false;
    value = handed_count_ == 0 ? lsr_thr_empty | lsr_tx_empty : lsr_thr_empty;
    return true;
  }
  // THR empty is the cause to report when the line has no news (a quiet line with nothing
  // received means no received-data or line-status cause): the read clears it, and the IRQ
  // line, which it alone held, falls.
  if (offset == reg_iir_fcr && streaming() && thre_pending_ && wire_line_->quiet_services() != 0)
      [[likely]] {
    thre_pending_ = false;
    // The pending THR-empty cause held the line: it falls, the THR write that follows raises
    // it again.
    if (irq_level_) [[likely]] {
      irq_level_ = false;
      irq_wire_.fall_untold();
    }
    value = fifo_bits_ | iir_thr_empty;
    return true;
  }
  return false;
}

[[gnu::always_inline]] inline std::uint8_t Uart16550::read_register(std::uint16_t offset,
                                                                    bool in_handler) {
  std::uint8_t value;
  if (in_handler && answer_in_handler(offset, value)) [[likely]]
    return value;
  return read_register_slow(offset);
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

inline void Uart16550::write_register_in_full(std::uint16_t offset, std::uint8_t value) {
  using namespace uart_bits;
  if (offset == reg_rbr_thr && !(lcr_ & lcr_dlab)) {
    write_thr(value);
    // An enabled THR-empty cause is enough for the line; without one the others decide.
    if ((ier_ & ier_thr_empty) && thre_pending_)
      set_irq_output(irq_gate_open());
    else
      update_irq();
    return;
  }
  if (offset == reg_ier && !(lcr_ & lcr_dlab)) {
    write_ier(value);
    update_irq();
    return;
  }
  write_other(offset, value);
}

// The two writes a transmitting handler makes for every byte: THR, which hands the byte on, and
// IER, re-armed with the value it has. False: the write takes the whole way. raised: the write
// raised the IRQ line, and the CPU may take an interrupt right after it.
[[gnu::always_inline]] inline bool Uart16550::write_quickly(std::uint16_t offset,
                                                            std::uint8_t value, bool& raised) {
  using namespace uart_bits;
  offset &= 7;
  if (offset == reg_rbr_thr) {
    if (!streaming() || direct_budget_ == 0) [[unlikely]]
      return false;
    // The shift register is idle: the byte is handed on at once, THR is empty again, and the
    // enabled THR-empty cause holds the IRQ line.
    handed_[handed_count_++] = value;
    if (--direct_budget_ == 0) request_service_point();
    ++detail::hot.activity;
    thre_pending_ = true;
    raised = !irq_level_;
    if (raised) {
      irq_level_ = true;
      irq_wire_.rise();
    }
    return true;
  }
  raised = false;
  // The handler's re-arm of an unchanged value.
  return offset == reg_ier && (value & 0x0F) == ier_ && !(lcr_ & lcr_dlab);
}

[[gnu::always_inline]] inline void Uart16550::write_register(std::uint16_t offset,
                                                             std::uint8_t value) {
  bool raised;
  if (write_quickly(offset, value, raised)) [[likely]]
    return;
  write_register_slow(offset, value);
}

}  // namespace pc
