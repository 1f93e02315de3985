/*
 * Keeps one shared status word that later operations overwrite with their results.
 */
#include "serial/port_status.h"

namespace serial {

std::uint16_t port_status = 0;

std::uint16_t get_port_status() {
  return port_status;
}
void set_port_status(std::uint16_t code) {
  port_status = code;
}

}  // namespace serial
