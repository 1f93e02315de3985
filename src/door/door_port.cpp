#include "door/door_port.h"

#include "door/door_state.h"
#include "door/switches.h"
#include "output/carrier.h"
#include "serial/com_port.h"
#include "serial/drivers.h"
#include "serial/port_layer.h"
#include "serial/port_status.h"
#include "serial/uart_driver.h"

#if __has_include("modem/modem.h")
#include "modem/modem.h"
#define DROVAN_HAVE_MODEM 1
#endif

namespace kit {

namespace {

constexpr std::uint16_t ring_size = 5000;
constexpr std::uint16_t flow_full_mark = 4000;
constexpr std::uint16_t flow_resume_mark = 500;
constexpr std::uint16_t flow_options = 10;
[[noreturn]] void port_open_failed(std::uint16_t status) {
  startup_error(status & 0xFF, "Failed to open port...");
}

std::uint8_t irq_vector(std::uint8_t irq) {
  return static_cast<std::uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

}  // namespace

void open_door_port() {
  door.port = nullptr;
  if (door_file.port_driver() == 3) {
    serial::install_fossil_driver();
    door.internal_uart = false;
  } else {
    serial::install_uart_driver();
    door.internal_uart = true;
  }
  // COM1..COM8 only; IRQ 0 and 1 belong to the timer and the keyboard.
  const std::uint8_t com = door_file.com_port();
  // a bad port number or IRQ in the host's files is reported as a bad argument would be
  if (com < 1 || com > 8) port_open_failed(serial::status::bad_argument);
  const std::uint8_t index = static_cast<std::uint8_t>(com - 1);
  const std::uint8_t irq = bbs_config.uart_irq();
  const std::uint16_t base = bbs_config.uart_base();
  if (door.internal_uart && irq != 0 && base != 0) {
    if (irq < 2 || irq > 15) port_open_failed(serial::status::bad_argument);
    serial::set_port_address(index, base, irq, irq_vector(irq));
  }
  if (door.internal_uart) {
    std::uint16_t port_base = serial::port_address_table[index].base;
    serial::detect_uart(port_base, false);
    if (!serial::fifo_enabled(port_base)) serial::set_fifo(port_base, true, 8);
  }
  serial::open_port_keep_line(door.port, index, ring_size, ring_size);
  if (serial::port_status != 0) port_open_failed(serial::port_status);
  // The output path's carrier check: the port is open and the door is not local here.
  if (output::carrier_lost()) startup_error(99, "No carrier...");
  if (!door.internal_uart) serial::set_port_options(door.port, 0xA000);
  serial::set_dtr(door.port, true);
  serial::set_rts(door.port, true);
  serial::enable_hw_flow(door.port, flow_full_mark, flow_resume_mark, flow_options);
#ifdef DROVAN_HAVE_MODEM
  modem::modem_create(door.modem, door.port);
#endif
  // Closing at exit must leave the line up for the host BBS.
  if (serial::port_options_set(door.port, serial::opt_drop_on_close))
    serial::clear_port_options(door.port, serial::opt_drop_on_close);
}

void close_door_port() {
  if (door.port != nullptr) serial::close_port(door.port);
  door.carrier_check = false;
}

void release_door_port() {
  if (door.port == nullptr) return;
  if (serial::carrier_detect(door.port) && !serial::transmitter_empty(door.port))
    serial::drain_output(door.port, 10);
  serial::flush_input(door.port);
  close_door_port();
#ifdef DROVAN_HAVE_MODEM
  if (door.modem != nullptr) modem::modem_destroy(door.modem);
#endif
}

}  // namespace kit
