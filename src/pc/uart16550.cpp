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
    : type_(type), base_(base), irq_(irq), line_(std::move(line)) {
  lcr_ = 0x03;  // 8N1
  follow_modem_lines();
  msr_ &= 0xF0;  // no deltas at power-on
}

Uart16550::~Uart16550() {
  if (irq_level_) set_irq_line(irq_, false);
  if (registered_) {
    unmap_io(this);
    remove_service_client(this);
  }
}

bool Uart16550::fifo_mode() const {
  return type_ == UartType::u16550A && (fcr_ & kFcrEnable);
}

bool Uart16550::line_usable() const {
  return line_ && !line_->held_by_fossil();
}

// ---- interrupt identification ---------------------------------------------------------------

std::uint8_t Uart16550::compute_iir() const {
  std::uint8_t fifo_bits = 0;
  if (fcr_ & kFcrEnable) {
    if (type_ == UartType::u16550A) fifo_bits = kIirFifoUsable;
    if (type_ == UartType::u16550) fifo_bits = kIirFifoUnusable;
  }
  std::uint8_t cause = kIirNoInterrupt;
  if ((ier_ & kIerLineStatus) && (lsr_errors_ & kLsrErrors)) {
    cause = kIirLineStatus;
  } else if ((ier_ & kIerReceivedData) && !rx_.empty()) {
    if (!fifo_mode()) {
      cause = kIirReceivedData;
    } else {
      static constexpr std::size_t kTrigger[4] = {1, 4, 8, 14};
      if (rx_.size() >= kTrigger[fcr_ >> 6]) {
        cause = kIirReceivedData;
      } else if (rx_quiet_services_ >= 1) {
        // Data below the trigger level and the line quiet since: the character time-out.
        // Measured in service points rather than host time so it is deterministic.
        cause = kIirCharTimeout;
      }
    }
  }
  if (cause == kIirNoInterrupt) {
    if ((ier_ & kIerThrEmpty) && thre_pending_) {
      cause = kIirThrEmpty;
    } else if ((ier_ & kIerModemStatus) && (msr_ & 0x0F)) {
      cause = kIirModemStatus;
    }
  }
  return fifo_bits | cause;
}

// Whether any enabled cause is pending: compute_iir without the priorities, for the IRQ line.
bool Uart16550::cause_pending() const {
  if ((ier_ & kIerThrEmpty) && thre_pending_) return true;
  if ((ier_ & kIerLineStatus) && (lsr_errors_ & kLsrErrors)) return true;
  if ((ier_ & kIerReceivedData) && !rx_.empty()) {
    if (!fifo_mode()) return true;
    static constexpr std::size_t kTrigger[4] = {1, 4, 8, 14};
    if (rx_.size() >= kTrigger[fcr_ >> 6] || rx_quiet_services_ >= 1) return true;
  }
  return (ier_ & kIerModemStatus) && (msr_ & 0x0F);
}

// The IRQ output: a pending cause, gated by OUT2 as on a PC (in loopback OUT2 is looped back
// internally and the output is off the bus).
void Uart16550::update_irq() {
  const bool level = (mcr_ & (kMcrOut2 | kMcrLoopback)) == kMcrOut2 && cause_pending();
  if (level != irq_level_) {
    irq_level_ = level;
    set_irq_line(irq_, level);
  }
}

// ---- register access ------------------------------------------------------------------------

// A look that finds the line quiet ages the character time-out as a service point does. True
// when the look changed anything an interrupt cause depends on.
bool Uart16550::look_at_line_in_full() {
  bool changed = false;
  if (!tx_.empty()) {
    move_tx();
    changed = true;
  }
  const std::size_t before = rx_.size();
  const std::uint8_t msr_before = msr_;
  if (!(mcr_ & kMcrLoopback) && line_usable()) {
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

// The usual look: nothing to hand on and a line that has said it has no news.
inline bool Uart16550::look_at_line() {
  if (tx_.empty() && !(mcr_ & kMcrLoopback) && line_usable() && line_->skip_quiet_service())
      [[likely]] {
    if (rx_.empty() || rx_quiet_services_ >= 1000) return false;
    ++rx_quiet_services_;
    return true;
  }
  return look_at_line_in_full();
}

// Registers whose answer depends on the line (RBR, IIR, LSR, MSR) look at it first; the others
// are plain latches and leave the IRQ line as it is.
std::uint8_t Uart16550::io_read(std::uint16_t offset) {
  std::uint8_t v = 0xFF;
  switch (offset & 7) {
    case kRbrThr:
      if (lcr_ & kLcrDlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      look_at_line();
      v = read_rbr();
      break;
    case kIer:
      return (lcr_ & kLcrDlab) ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case kIirFcr: {
      bool changed = look_at_line();
      v = compute_iir();
      // Reading IIR while it shows THR empty clears that cause.
      if ((v & 0x0F) == kIirThrEmpty) {
        thre_pending_ = false;
        changed = true;
      }
      if (changed) update_irq();
      return v;
    }
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr: {
      // Only what the look moved, or clearing recorded errors, can move the IRQ line.
      const bool changed = look_at_line() || lsr_errors_ != 0;
      v = read_lsr();
      if (changed) update_irq();
      return v;
    }
    case kMsr:
      look_at_line();
      v = msr_;
      msr_ &= 0xF0;
      break;
    case kScr:
      // The 8250B has no scratch register: the bus floats.
      return type_ == UartType::u8250B ? 0xFF : scr_;
  }
  update_irq();
  return v;
}

// What a register read needs of the far side: the shift register's byte handed on, and news
// from the line, unless the line has said it has none for this many looks.

void Uart16550::io_write(std::uint16_t offset, std::uint8_t value) {
  switch (offset & 7) {
    case kRbrThr:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        write_thr(value);
      }
      break;
    case kIer:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
        return;
      } else {
        std::uint8_t old = ier_;
        if ((value & 0x0F) == old) return;  // the handler's re-arm of an unchanged value
        ier_ = value & 0x0F;
        // Enabling the THR-empty interrupt while THR is empty raises it at once; drivers
        // rely on this to restart transmission (and on IER 0 then back to re-raise causes).
        if ((ier_ & kIerThrEmpty) && !(old & kIerThrEmpty) && thr_empty()) thre_pending_ = true;
      }
      break;
    case kIirFcr:
      write_fcr(value);
      break;
    case kLcr:
      write_lcr(value);
      break;
    case kMcr:
      write_mcr(value);
      break;
    case kLsr:
      return;  // factory test register; writes ignored
    case kMsr:
      return;
    case kScr:
      scr_ = value;
      return;
  }
  update_irq();
}

std::uint8_t Uart16550::read_rbr() {
  if (rx_.empty()) return 0;  // stale RBR; no byte waiting
  std::uint8_t v = rx_.front().value;
  rx_.pop_front();
  rx_quiet_services_ = 0;
  note_head_errors();
  return v;
}

std::uint8_t Uart16550::read_lsr() {
  std::uint8_t v = lsr_errors_ & kLsrErrors;
  if (!rx_.empty()) v |= kLsrDataReady;
  if (thr_empty()) v |= kLsrThrEmpty;
  if (tx_.empty()) v |= kLsrTxEmpty;
  if (fifo_mode()) {
    for (std::size_t i = 0; i < rx_.size(); ++i) {
      if (rx_[i].status & kLsrErrors) {
        v |= kLsrFifoError;
        break;
      }
    }
  }
  lsr_errors_ = 0;
  return v;
}

// The error bits of the byte now at the top of the receive FIFO show in LSR.
void Uart16550::note_head_errors() {
  if (!rx_.empty()) lsr_errors_ |= rx_.front().status & (kLsrParity | kLsrFraming | kLsrBreak);
}

void Uart16550::receive_byte(std::uint8_t value, std::uint8_t status) {
  if (rx_.size() >= rx_capacity()) {
    // Only loopback can overrun: from the line the model takes what fits. Without FIFO the
    // new byte overwrites RBR; with FIFO the byte in the shift register is lost.
    lsr_errors_ |= kLsrOverrun;
    if (!fifo_mode()) rx_.back() = RxByte{value, status};
    return;
  }
  rx_.push_back(RxByte{value, status});
  rx_quiet_services_ = 0;
  note_arrival();
  if (rx_.size() == 1) note_head_errors();
}

void Uart16550::write_thr(std::uint8_t value) {
  // tx_ holds the shift register (front) and THR or the transmit FIFO behind it.
  if (tx_.size() >= tx_capacity() + 1) {
    if (!fifo_mode()) tx_.back() = value;  // THR overwritten, as the chip does
    return;
  }
  if (tx_.empty() && direct_budget_ != 0 && !(mcr_ & kMcrLoopback) && line_usable() &&
      line_->send(&value, 1) == 1) {
    // The shift register was idle and the line takes the byte at once: THR is empty again.
    // After a FIFO-load the next access is a service point, so the far side (a caller's
    // screen, the carrier) keeps up with what the line took.
    if (--direct_budget_ == 0) request_service_point();
    thre_pending_ = true;
    return;
  }
  tx_.push_back(value);
  // Writing THR clears the THR-empty cause; if the byte went straight on into an empty shift
  // register, THR is empty again at once.
  thre_pending_ = thr_empty();
}

void Uart16550::write_fcr(std::uint8_t value) {
  if (type_ != UartType::u16550 && type_ != UartType::u16550A) return;  // no FIFO
  bool was_on = fcr_ & kFcrEnable;
  bool on = value & kFcrEnable;
  if (on != was_on || (value & kFcrClearRx)) {
    rx_.clear();
    rx_quiet_services_ = 0;
  }
  if (on != was_on || (value & kFcrClearTx)) {
    // The shift register finishes its byte; THR/FIFO contents go.
    tx_.keep_front(1);
    if (thr_empty()) thre_pending_ = true;
  }
  fcr_ = on ? static_cast<std::uint8_t>(value & 0xC9) : 0;
}

void Uart16550::write_lcr(std::uint8_t value) {
  lcr_ = value;
  if (!line_) return;
  bool brk = lcr_ & kLcrBreak;
  if (brk != line_break_) {
    line_break_ = brk;
    if (mcr_ & kMcrLoopback) {
      if (brk) receive_byte(0, kLsrBreak | kLsrFraming);
    } else {
      line_->set_break(brk);
    }
  }
  // Format changes go to the line once the divisor latch is closed again, so the steps of
  // programming the divisor are not each a change of speed.
  if (!(lcr_ & kLcrDlab)) {
    std::uint32_t bps = divisor_ ? 115200u / divisor_ : 0;
    std::uint8_t fmt = lcr_ & 0x3F;
    if (!format_known_ || bps != format_bps_ || fmt != format_lcr_) {
      format_known_ = true;
      format_bps_ = bps;
      format_lcr_ = fmt;
      line_->set_format(bps, fmt);
    }
  }
}

void Uart16550::raise_lines_as_left_by_host() {
  write_mcr(mcr_ | kMcrDtr | kMcrRts);
}

void Uart16550::write_mcr(std::uint8_t value) {
  mcr_ = value & 0x1F;
  if (line_ && !(mcr_ & kMcrLoopback)) {
    bool dtr = mcr_ & kMcrDtr, rts = mcr_ & kMcrRts;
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
  if (mcr_ & kMcrLoopback) {
    cts = mcr_ & kMcrRts;
    dsr = mcr_ & kMcrDtr;
    ri = mcr_ & kMcrOut1;
    dcd = mcr_ & kMcrOut2;
  } else if (line_) {
    ModemLines m = line_->modem_lines();
    dcd = m.dcd;
    dsr = m.dsr;
    cts = m.cts;
    ri = m.ri;
  } else {
    dcd = dsr = cts = ri = false;
  }
  std::uint8_t now = static_cast<std::uint8_t>((cts ? kMsrCts : 0) | (dsr ? kMsrDsr : 0) |
                                               (ri ? kMsrRi : 0) | (dcd ? kMsrDcd : 0));
  std::uint8_t changed = now ^ (msr_ & 0xF0);
  if (changed == 0) return;  // the usual case: nothing to note
  std::uint8_t deltas = msr_ & 0x0F;
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if ((changed & kMsrRi) && !ri) deltas |= kMsrTrailingRi;
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  msr_ = now | deltas;
}

void Uart16550::move_tx() {
  if (tx_.empty()) return;
  bool was_empty = thr_empty();
  if (mcr_ & kMcrLoopback) {
    while (!tx_.empty()) {
      receive_byte(tx_.front(), 0);
      tx_.pop_front();
    }
  } else if (line_usable()) {
    std::uint8_t buf[17];
    std::size_t n = tx_.size();
    for (std::size_t i = 0; i < n; ++i) buf[i] = tx_[i];
    std::size_t taken = line_->send(buf, n);
    tx_.drop_front(std::min(taken, n));
  }
  if (!was_empty && thr_empty()) thre_pending_ = true;
}

void Uart16550::move_rx() {
  if ((mcr_ & kMcrLoopback) || !line_usable()) return;
  std::size_t room = rx_capacity() - std::min(rx_capacity(), rx_.size());
  if (room == 0) return;
  std::uint8_t data[16], status[16];
  std::size_t n = line_->receive_status(data, status, std::min<std::size_t>(room, 16));
  for (std::size_t i = 0; i < n; ++i) receive_byte(data[i], status[i] & kLsrErrors);
}

void Uart16550::service() {
  direct_budget_ = kDirectBytes;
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
  if (fifo_mode() && !rx_.empty() && rx_quiet_services_ == 0 && (ier_ & kIerReceivedData))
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
