#include "pc/uart16550.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "pc/clock.h"

namespace pc {

using namespace uart_bits;

bool parse_uart_type(std::string_view name, UartType& type) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (n == "8250" || n == "8250B") {
    type = UartType::u8250B;
  } else if (n == "8250A" || n == "16450" || n == "8250A/16450") {
    type = UartType::u16450;
  } else if (n == "16550") {
    type = UartType::u16550;
  } else if (n == "16550A") {
    type = UartType::u16550A;
  } else {
    return false;
  }
  return true;
}

const char* uart_type_name(UartType type) {
  switch (type) {
    case UartType::u8250B:
      return "8250B";
    case UartType::u16450:
      return "8250A/16450";
    case UartType::u16550:
      return "16550";
    case UartType::u16550A:
      return "16550A";
  }
  return "?";
}

Uart16550::Uart16550(UartType type, std::uint16_t base, int irq, std::unique_ptr<Line> line)
    : type_(type), base_(base), irq_(irq), irq_wire_(irq_wire(irq)), line_(std::move(line)) {
  lcr_ = 0x03;  // 8N1
  wire_line_ = line_.get();
  if (line_) line_->set_holder_watch(this);
  follow_modem_lines();
  msr_ &= 0xF0;  // no deltas at power-on
}

Uart16550::~Uart16550() {
  if (line_) line_->set_holder_watch(nullptr);
  hand_on();  // what left the transmitter reaches the line
  if (irq_level_) irq_wire_.set(false);
  if (detail::hot.untold_fall == &irq_wire_) detail::tell_untold_fall();
  if (registered_) {
    unmap_io(this);
    remove_service_client(this);
  }
}

void Uart16550::line_holder_changed() {
  const CalmNote note{*this};
}

bool Uart16550::line_usable() const {
  return line_ && !line_->held_by_fossil();
}

// ---- interrupt identification ---------------------------------------------------------------

// ---- register access ------------------------------------------------------------------------

// A look that finds the line quiet ages the character time-out as a service point does. True
// when the look changed anything an interrupt cause depends on.
bool Uart16550::look_at_line_in_full() {
  bool changed = false;
  if (!tx_.empty() || handed_count_ != 0) {
    move_tx();
    changed = true;
  }
  const std::size_t before = rx_.size();
  const std::uint8_t msr_before = msr_;
  if (!(mcr_ & mcr_loopback) && line_usable()) {
    if (!line_->skip_quiet_service()) {
      line_->service();
      move_rx();
      follow_modem_lines();
    }
  }
  if (rx_.size() == before && before != 0 && rx_quiet_services_ < 1000) {
    ++rx_quiet_services_;
    changed = true;
  }
  return changed || rx_.size() != before || msr_ != msr_before;
}

// Registers whose answer depends on the line (RBR, MSR) look at it first; the others are
// plain latches and leave the IRQ line as it is. LSR and IIR, read for every byte, are
// inline in uart16550_registers.h.
std::uint8_t Uart16550::read_other(std::uint16_t offset) {
  switch (offset) {
    case reg_rbr_thr: {
      if (lcr_ & lcr_dlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      look_at_line_unless_in_handler();
      const std::uint8_t v = read_rbr();
      update_irq();
      return v;
    }
    case reg_ier:
      return (lcr_ & lcr_dlab) ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case reg_lcr:
      return lcr_;
    case reg_mcr:
      return mcr_;
    case reg_msr: {
      look_at_line_unless_in_handler();
      const std::uint8_t v = msr_;
      msr_ &= 0xF0;
      update_irq();
      return v;
    }
    default:  // SCR; the 8250B has none: the bus floats
      return type_ == UartType::u8250B ? 0xFF : scr_;
  }
}

std::uint8_t Uart16550::io_read(std::uint16_t offset) {
  return read_register(offset);
}

void Uart16550::io_write(std::uint16_t offset, std::uint8_t value) {
  write_register(offset, value);
}

std::uint8_t Uart16550::read_register_slow(std::uint16_t offset) {
  const CalmNote note{*this};
  return read_register_in_full(offset);
}

void Uart16550::write_register_slow(std::uint16_t offset, std::uint8_t value) {
  const CalmNote note{*this};
  write_register_in_full(offset, value);
}

void Uart16550::write_other(std::uint16_t offset, std::uint8_t value) {
  switch (offset) {
    case reg_rbr_thr:  // DLL
      divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      return;
    case reg_ier:  // DLM
      divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
      return;
    case reg_iir_fcr:
      write_fcr(value);
      break;
    case reg_lcr:
      write_lcr(value);
      break;
    case reg_mcr:
      write_mcr(value);
      break;
    case reg_lsr:  // factory test register; writes ignored
    case reg_msr:
      return;
    default:
      scr_ = value;
      return;
  }
  update_irq();
}

bool Uart16550::fifo_error() const {
  for (std::size_t i = 0; i < rx_.size(); ++i)
    if (rx_[i].status & lsr_errors) return true;
  return false;
}

// THR while the transmitter is busy (or the line is not the UART's): into the FIFO.
void Uart16550::queue_thr(std::uint8_t value) {
  // tx_ holds the shift register (front) and THR or the transmit FIFO behind it.
  if (tx_.size() >= tx_capacity() + 1) {
    if (!fifo_mode()) tx_.back() = value;  // THR overwritten, as the chip does
    return;
  }
  tx_.push_back(value);
  // Writing THR clears the THR-empty cause; if the byte went straight on into an empty shift
  // register, THR is empty again at once.
  thre_pending_ = thr_empty();
}

void Uart16550::write_ier(std::uint8_t value) {
  const std::uint8_t old = ier_;
  ier_ = value & 0x0F;
  // Enabling the THR-empty interrupt while THR is empty raises it at once; drivers rely on
  // this to restart transmission (and on IER 0 then back to re-raise causes).
  if ((ier_ & ier_thr_empty) && !(old & ier_thr_empty) && thr_empty()) thre_pending_ = true;
}

std::uint8_t Uart16550::read_rbr() {
  if (rx_.empty()) return 0;  // stale RBR; no byte waiting
  std::uint8_t v = rx_.front().value;
  rx_.pop_front();
  rx_quiet_services_ = 0;
  note_head_errors();
  return v;
}

// The error bits of the byte now at the top of the receive FIFO show in LSR.
void Uart16550::note_head_errors() {
  if (!rx_.empty()) lsr_errors_ |= rx_.front().status & (lsr_parity | lsr_framing | lsr_break);
}

void Uart16550::receive_byte(std::uint8_t value, std::uint8_t status) {
  if (rx_.size() >= rx_capacity()) {
    // Only loopback can overrun: from the line the model takes what fits. Without FIFO the
    // new byte overwrites RBR; with FIFO the byte in the shift register is lost.
    lsr_errors_ |= lsr_overrun;
    if (!fifo_mode()) rx_.back() = RxByte{value, status};
    return;
  }
  rx_.push_back(RxByte{value, status});
  rx_quiet_services_ = 0;
  note_arrival();
  if (rx_.size() == 1) note_head_errors();
}

void Uart16550::write_fcr(std::uint8_t value) {
  if (type_ != UartType::u16550 && type_ != UartType::u16550A) return;  // no FIFO
  bool was_on = fcr_ & fcr_enable;
  bool on = value & fcr_enable;
  if (on != was_on || (value & fcr_clear_rx)) {
    rx_.clear();
    rx_quiet_services_ = 0;
  }
  if (on != was_on || (value & fcr_clear_tx)) {
    // The shift register finishes its byte; THR/FIFO contents go.
    tx_.keep_front(1);
    if (thr_empty()) thre_pending_ = true;
  }
  fcr_ = on ? static_cast<std::uint8_t>(value & 0xC9) : 0;
  static constexpr std::size_t trigger_levels[4] = {1, 4, 8, 14};
  fifo_bits_ = !on ? 0 : type_ == UartType::u16550A ? iir_fifo_usable : iir_fifo_unusable;
  rx_trigger_ = fifo_mode() ? trigger_levels[fcr_ >> 6] : 1;
}

void Uart16550::write_lcr(std::uint8_t value) {
  lcr_ = value;
  if (!line_) return;
  bool brk = lcr_ & lcr_break;
  if (brk != line_break_) {
    line_break_ = brk;
    if (mcr_ & mcr_loopback) {
      if (brk) receive_byte(0, lsr_break | lsr_framing);
    } else {
      hand_on();  // the break comes after the bytes already sent
      line_->set_break(brk);
    }
  }
  // Format changes go to the line once the divisor latch is closed again, so the steps of
  // programming the divisor are not each a change of speed.
  if (!(lcr_ & lcr_dlab)) {
    std::uint32_t bps = divisor_ ? 115200u / divisor_ : 0;
    std::uint8_t fmt = lcr_ & 0x3F;
    if (!format_known_ || bps != format_bps_ || fmt != format_lcr_) {
      format_known_ = true;
      format_bps_ = bps;
      format_lcr_ = fmt;
      hand_on();  // sent at the old speed
      line_->set_format(bps, fmt);
    }
  }
}

void Uart16550::raise_lines_as_left_by_host() {
  const CalmNote note{*this};
  write_mcr(mcr_ | mcr_dtr | mcr_rts);
}

void Uart16550::write_mcr(std::uint8_t value) {
  // What was sent before a hang-up or a switch to loopback reaches the line first.
  hand_on();
  mcr_ = value & 0x1F;
  wire_line_ = (mcr_ & mcr_loopback) ? nullptr : line_.get();
  if (line_ && !(mcr_ & mcr_loopback)) {
    bool dtr = mcr_ & mcr_dtr, rts = mcr_ & mcr_rts;
    if (!line_outputs_known_ || dtr != line_dtr_ || rts != line_rts_) {
      line_outputs_known_ = true;
      line_dtr_ = dtr;
      line_rts_ = rts;
      line_->set_dtr_rts(dtr, rts);
      request_service_point();
    }
  }
  follow_modem_lines();
}

// ---- the line side --------------------------------------------------------------------------

void Uart16550::follow_modem_lines() {
  bool dcd, dsr, cts, ri;
  if (mcr_ & mcr_loopback) {
    cts = mcr_ & mcr_rts;
    dsr = mcr_ & mcr_dtr;
    ri = mcr_ & mcr_out1;
    dcd = mcr_ & mcr_out2;
  } else if (line_) {
    ModemLines m = line_->modem_lines();
    dcd = m.dcd;
    dsr = m.dsr;
    cts = m.cts;
    ri = m.ri;
  } else {
    dcd = dsr = cts = ri = false;
  }
  std::uint8_t now = static_cast<std::uint8_t>((cts ? msr_cts : 0) | (dsr ? msr_dsr : 0) |
                                               (ri ? msr_ri : 0) | (dcd ? msr_dcd : 0));
  std::uint8_t changed = now ^ (msr_ & 0xF0);
  if (changed == 0) return;  // the usual case: nothing to note
  std::uint8_t deltas = msr_ & 0x0F;
  if (changed & msr_cts) deltas |= msr_delta_cts;
  if (changed & msr_dsr) deltas |= msr_delta_dsr;
  if ((changed & msr_ri) && !ri) deltas |= msr_trailing_ri;
  if (changed & msr_dcd) deltas |= msr_delta_dcd;
  msr_ = now | deltas;
}

// The bytes handed on go to the line in one call. What a full line leaves is put back into the
// transmitter, ahead of anything written since, as if it had never left: THR full again clears
// the THR-empty cause that the writes raised, and the driver waits as it would for a busy
// line. (Only a port taken from the UART meanwhile can leave more than the transmitter holds;
// that rest waits here, in front.)
void Uart16550::hand_on() {
  if (handed_count_ == 0 || sending_) return;
  // A line's send may make a service point (a line that reads the clock): that one must not
  // send the same bytes again. A handler it runs may hand on more; they stay behind these.
  sending_ = true;
  const bool retried = handed_refused_;  // what the line left of an earlier load
  const unsigned count = handed_count_;
  const std::size_t taken =
      line_ ? std::min<std::size_t>(line_->send(handed_, count), count) : count;
  sending_ = false;
  std::copy(handed_ + taken, handed_ + handed_count_, handed_);
  handed_count_ -= unsigned(taken);
  if (taken == count) {
    handed_refused_ = false;
    if (!retried && count >= direct_load_)
      direct_load_ = std::min(2 * direct_load_, direct_bytes_most);
    return;
  }
  direct_budget_ = 0;
  direct_load_ = direct_bytes;
  if (handed_count_ + tx_.size() <= tx_capacity() + 1) {
    std::uint8_t queued[17];
    const std::size_t behind = tx_.size();
    for (std::size_t i = 0; i < behind; ++i) queued[i] = tx_[i];
    tx_.clear();
    for (unsigned i = 0; i < handed_count_; ++i) tx_.push_back(handed_[i]);
    for (std::size_t i = 0; i < behind; ++i) tx_.push_back(queued[i]);
    handed_count_ = 0;
    handed_refused_ = false;
    if (!thr_empty()) thre_pending_ = false;
    return;
  }
  handed_refused_ = true;
}

void Uart16550::move_tx() {
  hand_on();
  if (tx_.empty() || handed_count_ != 0) return;  // older bytes first
  bool was_empty = thr_empty();
  if (mcr_ & mcr_loopback) {
    while (!tx_.empty()) {
      receive_byte(tx_.front(), 0);
      tx_.pop_front();
    }
  } else if (line_usable() && !sending_) {
    std::uint8_t buf[17];
    std::size_t n = tx_.size();
    for (std::size_t i = 0; i < n; ++i) buf[i] = tx_[i];
    sending_ = true;  // a service point inside the send must not send them again
    std::size_t taken = line_->send(buf, n);
    sending_ = false;
    tx_.drop_front(std::min(taken, n));
  }
  if (!was_empty && thr_empty()) thre_pending_ = true;
}

void Uart16550::move_rx() {
  if ((mcr_ & mcr_loopback) || !line_usable()) return;
  std::size_t room = rx_capacity() - std::min(rx_capacity(), rx_.size());
  if (room == 0) return;
  std::uint8_t data[16], status[16];
  std::size_t n = line_->receive_status(data, status, std::min<std::size_t>(room, 16));
  for (std::size_t i = 0; i < n; ++i) receive_byte(data[i], status[i] & lsr_errors);
}

void Uart16550::service() {
  const CalmNote note{*this};
  // The bytes handed on since the last service point reach the line before it is looked at.
  // A line that took them all takes a new FIFO-load before the next service point.
  hand_on();
  direct_budget_ = handed_refused_ ? 0 : direct_load_;
  // A quiet line is left alone for the service points it says it needs none at;
  // transmitted bytes still go to it at once.
  const bool usable = line_usable();
  const bool skip_line = usable && line_->skip_quiet_service();
  if (!skip_line && usable) {
    line_->service();
  }
  // Every register access ends with update_irq, so the IRQ output is current when a service
  // point starts; only what this service point changes can move it.
  const std::size_t before = rx_.size();
  const std::size_t tx_before = tx_.size();
  const bool thre_before = thre_pending_;
  const std::uint8_t msr_before = msr_;
  const unsigned quiet_before = rx_quiet_services_;
  if (tx_before != 0) move_tx();
  // Sending may have changed the line (a write that found the connection gone).
  const bool look = !skip_line || line_->quiet_services() == 0;
  if (look) move_rx();
  if (rx_.size() == before && !rx_.empty()) {
    if (rx_quiet_services_ < 1000) ++rx_quiet_services_;
  }
  if (look) follow_modem_lines();
  if (rx_.size() != before || tx_.size() != tx_before || thre_pending_ != thre_before ||
      msr_ != msr_before || rx_quiet_services_ != quiet_before || lsr_errors_ != 0)
    update_irq();
}

void Uart16550::poll_fds(std::vector<struct pollfd>& fds) {
  if (line_usable()) line_->poll_fds(fds);
}

std::int64_t Uart16550::next_deadline_ms() {
  // Data below the FIFO's trigger level gets its character time-out at the next quiet service
  // point, which must not wait for the next tick: a key would reach the program a tick late.
  if (fifo_mode() && !rx_.empty() && rx_quiet_services_ == 0 && (ier_ & ier_received_data))
    return clock::monotonic_ms();
  return line_usable() ? line_->next_deadline_ms() : -1;
}

ComAddress com_address(int com) {
  static constexpr ComAddress table[8] = {{0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
                                          {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3}};
  return com >= 1 && com <= 8 ? table[com - 1] : ComAddress{0, 0};
}

std::unique_ptr<Uart16550> make_uart(UartType type, std::uint16_t base, int irq,
                                     std::unique_ptr<Line> line) {
  auto uart = std::make_unique<Uart16550>(type, base, irq, std::move(line));
  map_io(base, 8, uart.get());
  add_service_client(uart.get());
  uart->registered_ = true;
  return uart;
}

}  // namespace pc
