// Installing the serial drivers into ComPortOps, and the serial modules' start-up in order.
#pragma once

namespace serial {

// Overwrites all 29 slots with the UART driver's operations.
void install_uart_driver();
// Overwrites every slot but start_transmit with the FOSSIL driver's operations.
void install_fossil_driver();

// Module starts: the UART driver's also marks its eight interrupt slots free.
void init_fossil_driver();
void init_uart_driver();

// The serial subsystem's start-up: base routines, the operation stubs with the open-port
// table and exit-time closer, the FOSSIL driver, the UART driver (left in force), the timers
// and the port layer.
void init_serial();

}  // namespace serial
