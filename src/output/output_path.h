// The output path: every text the door shows goes to the caller, byte by byte through the
// serial port, and to the local screen through the ANSI interpreter, so the sysop sees what
// the caller sees. On the way the carrier is checked and pipe codes, @-macros and @X codes
// are translated, as the door state's switches say.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/carrier.h"  // no_carrier_message
#include "pc/pstring.h"

namespace output {

// The text to caller and local screen, without a line end. A lost carrier ends the program
// with exit code 99 before any byte of the text is sent.
void write_text(PString text);
// The same with CR LF appended after the translations (cut at 255 characters).
void write_line(PString text);
// One byte to the caller's port, waiting while the port has no room.
void send_char(std::uint8_t ch);
// The bytes to the caller's port, first to last, as send_char of each would send them; what
// fits in the port's output ring goes in with one copy.
void send_bytes(const std::uint8_t* bytes, std::size_t count);
// Gives the rest of the time slice to a multitasker (INT 15h AX=1000h, INT 2Fh AX=1680h).
void yield_time_slice();

}  // namespace output
