// Shared set-up of the serial tests: the virtual PC on the simulated clock, the serial modules
// started, and helpers to act as the far end of an in-memory line.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "pc/fossil.h"
#include "pc/io.h"
#include "pc/lines.h"
#include "pc/uart16550.h"
#include "serial/com_port.h"
#include "serial/drivers.h"
#include "serial/memory.h"
#include "serial/port_layer.h"
#include "serial/uart_driver.h"

namespace serial {

namespace fixture {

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

// The two drivers a test may run against.
enum class Driver { uart, fossil };

inline std::string driver_name(const ::testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::uart ? "Uart16550A" : "Fossil";
}

// A test run once for each driver on COM1: the UART driver on a 16550A model wired to the
// line, or the FOSSIL driver with the line behind INT 14h. SetUp starts the machine, puts its
// line in with install_driver and opens the port with open_com1; TearDown takes it all down.
class BothDriversTest : public ::testing::TestWithParam<Driver> {
 protected:
  void start() {
    start_machine();
    pc::fossil::reset();
  }
  void install_driver(std::unique_ptr<pc::Line> line) {
    if (GetParam() == Driver::uart) {
      uart_ = pc::make_uart(pc::UartType::u16550A, 0x3F8, 4, std::move(line));
      install_uart_driver();
    } else {
      fossil_line_ = std::move(line);
      pc::set_com_line(1, fossil_line_.get());
      install_fossil_driver();
    }
  }
  // The port with 5000-byte rings (or rings of the size given), DTR and RTS up.
  void open_com1(std::uint16_t ring_size = 5000) {
    open_port_keep_line(port_, 0, ring_size, ring_size);
    ASSERT_EQ(port_status, 0);
    ASSERT_NE(port_, nullptr);
    set_dtr(port_, true);
    set_rts(port_, true);
  }
  void TearDown() override {
    close_all_ports();
    pc::fossil::reset();
    pc::set_com_line(1, nullptr);
    stop_machine();
    uart_.reset();
    fossil_line_.reset();
  }

  std::unique_ptr<pc::Uart16550> uart_;
  std::unique_ptr<pc::Line> fossil_line_;
  ComPort* port_ = nullptr;
};

}  // namespace fixture

}  // namespace serial
