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

// A UART driver's port, taken once for a run of accesses (an interrupt handler's, a transmit
// step's): which device answers at a base port does not change while a driver runs, and
// neither does whether it runs inside a handler. With the offset a constant, as in a driver,
// each register's access is compiled in; the machine state is read again after the device,
// which may have asked for a service point or raised its IRQ line.
class UartPort {
 public:
  explicit UartPort(std::uint16_t base)
      : base_(base), uart_(detail::uart_answering(base)), in_handler_(in_interrupt()) {}

  [[gnu::always_inline]] std::uint8_t in(std::uint16_t offset) const {
    if (!quick()) [[unlikely]]
      return inb(std::uint16_t(base_ + offset));
    std::uint8_t value;
    if (in_handler_ && uart_->answer_in_handler(offset, value)) [[likely]]
      return value;
    value = uart_->read_register(offset, in_handler_);
    if (detail::may_deliver_after_access()) [[unlikely]]
      detail::deliver_after_access();
    return value;
  }

  [[gnu::always_inline]] void out(std::uint16_t offset, std::uint8_t value) const {
    if (!quick()) [[unlikely]]
      return outb(std::uint16_t(base_ + offset), value);
    ++detail::hot.activity;
    bool raised;
    if (uart_->write_quickly(offset, value, raised)) [[likely]] {
      // A write that raises its line interrupts right after the OUT.
      if (raised && detail::may_deliver_after_access()) [[unlikely]]
        detail::deliver_after_access();
      return;
    }
    uart_->write_register(offset, value);
    if (detail::may_deliver_after_access()) [[unlikely]]
      detail::deliver_after_access();
  }

 private:
  // No service point asked for (one is taken at the next access, on the whole way) and a UART
  // at the port.
  [[gnu::always_inline]] bool quick() const {
    return detail::hot.uart_at_base != nullptr && uart_ != nullptr;
  }

  const std::uint16_t base_;
  Uart16550* const uart_;
  const bool in_handler_;
};

}  // namespace pc
