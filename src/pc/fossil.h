// The resident FOSSIL driver (revision 5) behind INT 14h: its own buffers over the same
// lines the UART models use. Function 04h answers 0x1954 only for ports that have a line.
#pragma once

#include "pc/io.h"

namespace pc {

void int14(Registers& regs);

}  // namespace pc
