// inb and outb inline for the accesses a UART driver makes for every byte it moves: a UART's
// register is one look-up and the device's own work; anything else (a service point asked
// for, another device, an unmapped port) takes the whole way through pc::inb and pc::outb.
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

// The machine state is read again after the device, which may have asked for a service point
// or raised its IRQ line.
[[gnu::always_inline]] inline std::uint8_t inb_inline(std::uint16_t port) {
  const detail::PortEntry* const map = detail::hot.quick_map;
  if (map == nullptr) [[unlikely]]
    return inb(port);
  const detail::PortEntry& e = map[port];
  if (e.uart == nullptr) [[unlikely]]
    return inb(port);
  const std::uint8_t value = e.uart->read_register(std::uint16_t(port - e.first));
  if (detail::may_deliver_after_access()) [[unlikely]]
    detail::deliver_after_access();
  return value;
}

[[gnu::always_inline]] inline void outb_inline(std::uint16_t port, std::uint8_t value) {
  const detail::PortEntry* const map = detail::hot.quick_map;
  if (map == nullptr) [[unlikely]]
    return outb(port, value);
  const detail::PortEntry& e = map[port];
  if (e.uart == nullptr) [[unlikely]]
    return outb(port, value);
  e.uart->write_register(std::uint16_t(port - e.first), value);
  ++detail::hot.activity;
  // A device write that raises its line interrupts right after the OUT.
  if (detail::may_deliver_after_access()) [[unlikely]]
    detail::deliver_after_access();
}

}  // namespace pc
