// The UART driver's direct hardware routines: detection, the FIFO, the port address table
// and the PS/2 machine test.
#include <cstring>

#include "pc/io.h"
#include "serial/uart_driver.h"
#include "serial/uart_registers.h"

namespace serial {

using namespace uart_reg;

namespace {
// reset_port_addresses copies these rows back, and port_address_table starts with the same ones,
// so change both together. Each vector is the IRQ plus 8: IRQ 4 gives 0x0C.
constexpr PortAddress initial_addresses[port_address_rows] = {
    {0x3F8, 4, 0x0C},  {0x2F8, 3, 0x0B},  {0x3E8, 4, 0x0C},  {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
};
}  // namespace

PortAddress port_address_table[port_address_rows] = {
    {0x3F8, 4, 0x0C},  {0x2F8, 3, 0x0B},  {0x3E8, 4, 0x0C},  {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B}, {0x4228, 3, 0x0B}, {0x5220, 3, 0x0B}, {0x5228, 3, 0x0B},
};
std::uint8_t com34_address_mode = 2;

void reset_port_addresses() {
  std::memcpy(port_address_table, initial_addresses, sizeof port_address_table);
  com34_address_mode = 2;
}

const char* uart_kind_name(std::uint8_t kind) {
  static const char* const names[] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};
  return kind <= 4 ? names[kind] : names[0];
}

namespace uart_driver {
// The presence test of open: sane IER, IIR and MCR values, and IER holding a written 0.
bool uart_present(std::uint16_t base) {
  // Kept so that it can be put back at the end: the write of 0 below masks the UART's interrupts
  // for a moment.
  std::uint8_t ier_value = pc::inb(base + ier);
  if (ier_value > 0x0F) return false;
  if ((pc::inb(base + iir) & 0x30) != 0) return false;
  if (pc::inb(base + mcr) >= 0x20) return false;
  pc::outb(base + ier, 0);
  bool holds = pc::inb(base + ier) == 0;
  pc::outb(base + ier, ier_value);
  return holds;
}
}  // namespace uart_driver

// A scratch register that does not hold 0xF0 means an 8250B; otherwise the top two IIR bits, read
// after enabling the FIFO, decide. An IIR of 0xC1 shifted right by 6 is 3, a 16550A. SCR and FCR
// are written even without the presence check.
std::uint8_t detect_uart(std::uint16_t base, bool check_presence) {
  if (check_presence && !uart_driver::uart_present(base)) return uart_none;
  std::uint8_t scratch = pc::inb(base + scr);
  pc::outb(base + scr, 0xF0);
  if (pc::inb(base + scr) != 0xF0) return uart_8250b;
  pc::outb(base + scr, scratch);
  bool was_on = (pc::inb(base + iir) & uart_bit::iir_fifo) == uart_bit::iir_fifo;
  pc::outb(base + fcr, 0xC1);
  std::uint8_t fifo_bits = pc::inb(base + iir) >> 6;
  // A FIFO that was off is switched off again; one already on stays on, with the trigger level
  // from the 0xC1 above.
  if (!was_on) {
    pc::outb(base + fcr, 0x01);
    pc::outb(base + fcr, 0x00);
  }
  switch (fifo_bits) {
    case 2:
      return uart_16550;
    case 3:
      return uart_16550a;
    default:
      return uart_16450;  // 01 is no listed UART's answer: taken as no FIFO
  }
}

bool fifo_enabled(std::uint16_t base) {
  return (pc::inb(base + iir) & uart_bit::iir_fifo) == uart_bit::iir_fifo;
}

// The level maps down to a trigger of 1, 4, 8 or 14 bytes: 10 selects 0x81, which is 8, and 0
// still selects 1.
void set_fifo(std::uint16_t base, bool enable, std::uint8_t trigger_level) {
  pc::outb(base + fcr, 0x01);
  std::uint8_t value = 0x00;
  if (enable) {
    if (trigger_level < 4)
      value = 0x01;
    else if (trigger_level < 8)
      value = 0x41;
    else if (trigger_level < 14)
      value = 0x81;
    else
      value = 0xC1;
  }
  pc::outb(base + fcr, value);
}

bool ps2_class_machine() {
  if (pc::bios_model_byte() > 0xFC) return false;
  pc::Registers regs;
  regs.ax = 0xC000;
  pc::int15(regs);
  if (regs.carry || regs.result_pointer == nullptr) return false;
  // The table: a length word, then the model and the submodel byte.
  const auto* table = static_cast<const std::uint8_t*>(regs.result_pointer);
  // Model 0xFC needs a submodel above 3, so 4 passes and 3 does not; lower models pass with any
  // submodel below 0x80.
  std::uint8_t model = table[2], submodel = table[3];
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

namespace uart_driver {

// Here n counts from 0 for COM1. A zero argument keeps the row's value, except that irq and vector
// each supply the other when only one is given.
void set_port_address(std::uint8_t n, std::uint16_t base, std::uint8_t irq, std::uint8_t vector) {
  port_status = 0;
  // Rows exist for COM1..COM8 only, and the controllers serve IRQ 0..15.
  if (n >= port_address_rows || irq > 15) {
    report_port_error(nullptr, status::bad_argument);
    return;
  }
  PortAddress& row = port_address_table[n];
  if (base != 0) row.base = base;
  if (irq != 0) {
    row.irq = irq;
    // IRQ 4 gives 0x0C and IRQ 10 gives 0x72.
    if (vector == 0) row.vector = static_cast<std::uint8_t>(irq < 8 ? irq + 8 : irq + 0x68);
  }
  if (vector != 0) {
    row.vector = vector;
    if (irq == 0) row.irq = static_cast<std::uint8_t>(vector <= 15 ? vector - 8 : vector - 0x68);
  }
  // Mode 3 takes the row as it stands, so the values just set for COM3 or COM4 apply.
  if (n == 2 || n == 3) com34_address_mode = 3;
}

}  // namespace uart_driver

}  // namespace serial
