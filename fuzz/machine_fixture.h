// The virtual PC for a fuzz target: the simulated clock, the serial modules started, COM1's
// UART on an in-memory line whose far end the fuzz input plays.
#pragma once

#include <memory>

#include "pc/clock.h"
#include "pc/io.h"
#include "pc/lines.h"
#include "pc/uart16550.h"
#include "serial/com_port.h"
#include "serial/drivers.h"
#include "serial/memory.h"
#include "serial/port_layer.h"
#include "serial/port_status.h"
#include "serial/uart_driver.h"

namespace fuzz {

struct MachineOnMemoryLine {
  std::shared_ptr<pc::MemoryLineState> line;
  std::unique_ptr<pc::Uart16550> uart;
  serial::ComPort* port = nullptr;

  // Power-on, then COM1 opened with 5000-byte rings, DTR and RTS up.
  bool start() {
    pc::reset_io();
    pc::clock::use_simulated_clock(true);
    pc::clock::set_simulated(2026, 12, 24, 12, 0, 0);
    serial::init_serial();
    serial::reset_port_addresses();
    serial::fail_allocations_after(-1);
    line = std::make_shared<pc::MemoryLineState>();
    uart = pc::make_uart(pc::UartType::u16550A, 0x3F8, 4, pc::make_memory_line(line));
    serial::install_uart_driver();
    serial::open_port_keep_line(port, 0, 5000, 5000);
    if (serial::port_status != 0 || port == nullptr) return false;
    serial::set_dtr(port, true);
    serial::set_rts(port, true);
    return true;
  }

  void stop() {
    serial::close_all_ports();
    pc::reset_io();
    uart.reset();
    line.reset();
    port = nullptr;
  }
};

}  // namespace fuzz
