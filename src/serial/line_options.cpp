/*
 * Finds the machine line behind an open port and passes the request on; without such a line,
 * translation is left alone and the window size is unknown.
 */
#include "serial/line_options.h"

#include "pc/uart16550.h"

namespace serial {

namespace {

constexpr int com_ports = 8;
constexpr std::uint8_t first_fossil_index = 9;

// 0 when the port has no line of the machine behind it.
int com_of(const ComPort* port) {
  if (port == nullptr) return 0;
  // Only port numbers 0 to 7 have a line, COM 1 to 8; higher ones give 0.
  if (port->table_index >= first_fossil_index) {
    return port->port_number < com_ports ? port->port_number + 1 : 0;
  }
  for (int com = 1; com <= com_ports; ++com)
    if (pc::com_address(com).base == port->base_address) return com;
  return 0;
}

}  // namespace

void set_line_translation(ComPort* port, bool on) {
  if (int com = com_of(port)) pc::set_line_translation(com, on);
}

pc::WindowSizeState line_window_size(ComPort* port, std::uint16_t& columns, std::uint16_t& rows) {
  int com = com_of(port);
  return com != 0 ? pc::line_window_size(com, columns, rows) : pc::WindowSizeState::unknown;
}

}  // namespace serial
