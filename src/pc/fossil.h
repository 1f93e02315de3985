// The resident FOSSIL driver (revision 5) behind INT 14h: its own buffers over the same
// lines the UART models use. Function 04h answers 0x1954 only for ports that have a line.
//
// DX is the port (0 = COM1). Functions: 00 set line, 01 transmit (waits for room), 02 receive
// (waits for a byte), 03 status, 04 initialise (raises DTR), 05 deinitialise (DTR unchanged),
// 06 DTR, 08 wait until output sent, 09 purge output, 0A purge input, 0B transmit without
// waiting, 0C peek, 0F flow control, 1B driver information. Bytes move between the buffers
// and the line at service points and in bulk; the waiting functions idle meanwhile. A
// transmit with room costs the byte's place in the buffer, no service point. While a port is
// initialised the FOSSIL drives its line and the UART model of that port leaves it alone.
#pragma once

#include <cstddef>

#include "pc/io.h"

namespace pc {

void int14(Registers& regs);

namespace fossil {

// Each way, per port; allocated when the port is first initialised, so a program that never
// calls the driver carries none of it. A power of two, so the rings wrap with a mask.
constexpr std::size_t buffer_size = 4096;
static_assert((buffer_size & (buffer_size - 1)) == 0);
// How long functions 01, 02 and 08 wait before they give up with the time-out bit (AH bit 7):
// in BIOS ticks, about 60 seconds. Function 02 also gives up at once when the carrier is gone.
constexpr std::uint32_t wait_ticks = 1092;

// Status bits (function 03 and the results of 00 and 01).
constexpr std::uint8_t status_data_ready = 0x01, status_overrun = 0x02, status_room = 0x20,
                       status_empty = 0x40, status_timeout = 0x80;
constexpr std::uint8_t modem_always = 0x08, modem_cts = 0x10, modem_dsr = 0x20, modem_ri = 0x40,
                       modem_dcd = 0x80;

// Deinitialises every port and forgets the buffers (tests between cases).
void reset();

}  // namespace fossil
}  // namespace pc
