// The FOSSIL driver: the ComPortOps slots forwarded to a resident FOSSIL driver through
// INT 14h. It keeps no rings: the resident driver owns the UART, its interrupt and buffers.
#pragma once

#include <cstdint>

#include "serial/com_port.h"

namespace serial {

namespace fossil_driver {
void open_port(ComPort*& port, std::uint8_t n, std::int32_t baud, std::uint8_t parity,
               std::uint8_t data_bits, std::uint8_t stop_bits, std::uint16_t in_size,
               std::uint16_t out_size, std::uint16_t options);
void open_port_keep_line(ComPort*& port, std::uint8_t n, std::uint16_t in_size,
                         std::uint16_t out_size);
void close_port(ComPort*& port);
// The FOSSIL rate code of a bit rate (300..38400), or -1 when the interface has none.
int rate_code(std::int32_t baud);
std::int32_t rate_of_code(int code);
}  // namespace fossil_driver

}  // namespace serial
