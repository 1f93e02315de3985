// The machine configuration: the virtual PC put together from the environment, once at start.
//   DROVAN_COM1..DROVAN_COM8  the line of each port (pc/lines.h); a port without one has no
//                             UART at its address
//   DROVAN_DRIVE_C etc.       the host folder behind a DOS drive letter
//   DROVAN_CONSOLE            tty (default on a terminal), none, or a tty device
//   DROVAN_VIDEO              colour (mode 3, default) or mono (mode 7)
#pragma once

#include <memory>
#include <string>

#include "pc/lines.h"

namespace pc::machine {

// Reads the environment and builds the machine: drives, console, video mode, one UART model
// per configured port (at the standard addresses), the FOSSIL driver over the same lines.
// A port's line is opened when the program first uses the port (a register access, the
// FOSSIL's initialisation), never before: a tcp-listen line waits for its caller then. A line
// that cannot be set up is said on standard error and the port has no UART.
void init();

// Tests: attach a line to COMn (1..8) with a UART model of the given type at that port's
// standard base address and IRQ ("16550A" by default), replacing what was there.
void attach_line(int com, std::unique_ptr<Line> line, const std::string& uart_type = "16550A");
void detach_line(int com);

// Everything back to power-on (tests between cases).
void reset();

}  // namespace pc::machine
