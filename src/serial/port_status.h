// The status word of the last port, timer, transfer or modem operation. 0 is success; a code
// with 10000 added is a condition reported as a warning (compare modulo 10000).
#pragma once

#include <cstdint>

#include "serial/status_codes.h"

namespace serial {

extern std::uint16_t port_status;

std::uint16_t get_port_status();
void set_port_status(std::uint16_t code);

}  // namespace serial
