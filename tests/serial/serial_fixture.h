// Shared set-up of the serial tests: the virtual PC on the simulated clock, the serial modules
// started, and helpers to act as the far end of an in-memory line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "pc/io.h"
#include "pc/lines.h"
#include "pc/uart16550.h"
#include "serial/com_port.h"
#include "serial/drivers.h"
#include "serial/memory.h"
#include "serial/port_layer.h"
#include "serial/uart_driver.h"

namespace serial_test {

inline void start_machine() {
  pc::reset_io();
  pc::clock::use_simulated_clock(true);
  pc::clock::set_simulated(2026, 3, 14, 12, 0, 0);
  init_serial();
  reset_port_addresses();
  fail_allocations_after(-1);
}

inline void stop_machine() {
  close_all_ports();
  pc::reset_io();
  pc::clock::use_simulated_clock(false);
}

// Lets the devices move bytes and the handler run, as a door's polling loop would.
inline void pump(int rounds = 40) {
  for (int i = 0; i < rounds; ++i) pc::service();
}

inline void feed(pc::MemoryLineState& line, std::string_view bytes) {
  for (char c : bytes) line.from_far.push_back(static_cast<std::uint8_t>(c));
}

// Everything the far end has received so far (taken off the line).
inline std::string take_sent(pc::MemoryLineState& line, int rounds = 200) {
  pump(rounds);
  std::string s(line.to_far.begin(), line.to_far.end());
  line.to_far.clear();
  return s;
}

inline std::unique_ptr<pc::Uart16550> uart_on(std::shared_ptr<pc::MemoryLineState> line,
                                              std::uint16_t base = 0x3F8, int irq = 4,
                                              pc::UartType type = pc::UartType::u16550A) {
  return pc::make_uart(type, base, irq, pc::make_memory_line(std::move(line)));
}

inline CharSet chars(std::string_view s) {
  CharSet set;
  for (char c : s) set.add(static_cast<std::uint8_t>(c));
  return set;
}

}  // namespace serial_test
