// What the line behind an open port can do beyond the wire: switch its character
// translation off for a transfer, and tell the caller's window size. The line is found by the
// port's COM number: a UART port by its base address, a FOSSIL port n as COM n+1.
#pragma once

#include <cstdint>

#include "pc/lines.h"
#include "serial/com_port.h"

namespace serial {

// Off: every byte passes unchanged (a transfer's data); on: the caller's character set again.
void set_line_translation(ComPort* port, bool on);
// The caller's window in columns and rows where the line learned it.
pc::WindowSizeState line_window_size(ComPort* port, std::uint16_t& columns, std::uint16_t& rows);

}  // namespace serial
