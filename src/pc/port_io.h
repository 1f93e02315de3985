// inb and outb inline for the accesses a UART driver makes for every byte it moves: a UART's
// register is the device's own work; anything else (a service point asked for, a port no UART
// answers whole) takes the whole way through pc::inb and pc::outb.
#pragma once

#include <cstdint>

#include "pc/io.h"
#include "pc/uart16550.h"

namespace pc {

namespace detail {
// The flag first: inside an interrupt handler, where most accesses of a busy port are made, it
// is clear and the check ends there.
[[gnu::always_inline]] inline bool may_deliver_after_access() {
  return hot.interrupt_flag && hot.irq_levels != 0 && !hot.in_clients;
}
}  // namespace detail

namespace detail {
// One is taken at the next access, on the whole way.
[[gnu::always_inline]] inline bool no_service_point_asked() {
  return hot.uart_at_base != nullptr;
}

// A driver's read: quick_reads for a UART read inside a handler.
[[gnu::always_inline]] inline std::uint8_t uart_port_in(std::uint16_t base, Uart16550* uart,
                                                        bool quick_reads, std::uint16_t offset) {
  std::uint8_t value;
  // An answer given here raises no IRQ line: nothing can interrupt after it.
  if (quick_reads && no_service_point_asked() && uart->answer_in_handler(offset, value)) [[likely]]
    return value;
  return inb(std::uint16_t(base + offset));
}

// A driver's write; uart null for a port no UART answers whole.
[[gnu::always_inline]] inline void uart_port_out(std::uint16_t base, Uart16550* uart,
                                                 std::uint16_t offset, std::uint8_t value) {
  bool raised;
  if (uart != nullptr && no_service_point_asked() && uart->write_quickly(offset, value, raised))
      [[likely]] {
    // A write that raises its line interrupts right after the OUT.
    if (raised && may_deliver_after_access()) [[unlikely]]
      deliver_after_access();
    return;
  }
  outb(std::uint16_t(base + offset), value);
}
}  // namespace detail

// A port with a UART, read inside an interrupt handler (UartPort::in_handler): the accesses
// without asking either again, for a handler compiled for it.
class UartPortInHandler {
 public:
  UartPortInHandler(std::uint16_t base, Uart16550& uart) : base_(base), uart_(uart) {}
  [[gnu::always_inline]] std::uint8_t in(std::uint16_t offset) const {
    return detail::uart_port_in(base_, &uart_, true, offset);
  }
  [[gnu::always_inline]] void out(std::uint16_t offset, std::uint8_t value) const {
    detail::uart_port_out(base_, &uart_, offset, value);
  }

 private:
  const std::uint16_t base_;
  Uart16550& uart_;
};

// A UART driver's port, taken once for a run of accesses (an interrupt handler's, a transmit
// step's): which device answers at a base port does not change while a driver runs, and
// neither does whether it runs inside a handler. With the offset a constant, as in a driver,
// the busy transmitter's accesses are compiled in; every other access, and every access while
// a service point is asked for, takes the whole way (pc::inb, pc::outb).
class UartPort {
 public:
  explicit UartPort(std::uint16_t base)
      : base_(base),
        uart_(detail::uart_answering(base)),
        quick_reads_(uart_ != nullptr && in_interrupt()) {}

  [[gnu::always_inline]] std::uint8_t in(std::uint16_t offset) const {
    return detail::uart_port_in(base_, uart_, quick_reads_, offset);
  }
  [[gnu::always_inline]] void out(std::uint16_t offset, std::uint8_t value) const {
    detail::uart_port_out(base_, uart_, offset, value);
  }

  // A UART read inside a handler: in_handler() is the same port for code compiled for it.
  bool has_uart_in_handler() const { return quick_reads_; }
  UartPortInHandler in_handler() const { return UartPortInHandler(base_, *uart_); }

 private:
  const std::uint16_t base_;
  Uart16550* const uart_;
  const bool quick_reads_;  // a UART, read inside an interrupt handler
};

}  // namespace pc
