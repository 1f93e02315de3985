// inb and outb inline for the accesses a UART driver makes for every byte it moves: a UART's
// register is one look-up and the device's own work; anything else (a service point asked
// for, a port no UART answers whole) takes the whole way through pc::inb and pc::outb.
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

// A UART's register by its base port and offset: with the offset a constant, as in a driver,
// the register's access is compiled in. The machine state is read again after the device,
// which may have asked for a service point or raised its IRQ line.
[[gnu::always_inline]] inline std::uint8_t uart_inb(std::uint16_t base, std::uint16_t offset) {
  Uart16550* const* const uarts = detail::hot.uart_at_base;
  if (uarts == nullptr) [[unlikely]]
    return inb(std::uint16_t(base + offset));
  Uart16550* const uart = uarts[base];
  if (uart == nullptr) [[unlikely]]
    return inb(std::uint16_t(base + offset));
  const std::uint8_t value = uart->read_register(offset);
  if (detail::may_deliver_after_access()) [[unlikely]]
    detail::deliver_after_access();
  return value;
}

[[gnu::always_inline]] inline void uart_outb(std::uint16_t base, std::uint16_t offset,
                                             std::uint8_t value) {
  Uart16550* const* const uarts = detail::hot.uart_at_base;
  if (uarts == nullptr) [[unlikely]]
    return outb(std::uint16_t(base + offset), value);
  Uart16550* const uart = uarts[base];
  if (uart == nullptr) [[unlikely]]
    return outb(std::uint16_t(base + offset), value);
  uart->write_register(offset, value);
  ++detail::hot.activity;
  // A device write that raises its line interrupts right after the OUT.
  if (detail::may_deliver_after_access()) [[unlikely]]
    detail::deliver_after_access();
}

}  // namespace pc
