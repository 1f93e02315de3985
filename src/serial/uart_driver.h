// The UART driver: every ComPortOps slot for an 8250/16450/16550/16550A programmed through
// its registers, with an interrupt handler per slot that fills the input ring, drains the
// output ring and runs hardware and software flow control. Also the direct hardware routines
// the door start-up calls and the port address table.
#pragma once

#include <cstdint>

#include "serial/com_port.h"

namespace serial {

// One row of the port address table.
struct PortAddress {
  std::uint16_t base;
  std::uint8_t irq;
  std::uint8_t vector;
};
constexpr int port_address_rows = 8;
extern PortAddress port_address_table[port_address_rows];
// COM3/COM4 address mode: 0 PS/2 addresses, 1 the classic ones, 2 chosen by the machine,
// 3 (or anything else) the row as it stands.
extern std::uint8_t com34_address_mode;
// The table and mode back at their initial values.
void reset_port_addresses();

enum UartKind : std::uint8_t {
  uart_none = 0,
  uart_8250b = 1,
  uart_16450 = 2,
  uart_16550 = 3,
  uart_16550a = 4,
};
// "No UART", "8250B", "8250A/16450", "16550", "16550A".
const char* uart_kind_name(std::uint8_t kind);

std::uint8_t detect_uart(std::uint16_t base, bool check_presence);
bool fifo_enabled(std::uint16_t base);
void set_fifo(std::uint16_t base, bool enable, std::uint8_t trigger_level);
// The BIOS says this is a PS/2-class machine (model byte and system-configuration table).
bool ps2_class_machine();

// The driver's operations (as installed in ComPortOps).
namespace uart_driver {
void open_port(ComPort*& port, std::uint8_t n, std::int32_t baud, std::uint8_t parity,
               std::uint8_t data_bits, std::uint8_t stop_bits, std::uint16_t in_size,
               std::uint16_t out_size, std::uint16_t options);
void open_port_keep_line(ComPort*& port, std::uint8_t n, std::uint16_t in_size,
                         std::uint16_t out_size);
void close_port(ComPort*& port);
void set_line(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
              std::uint8_t stop_bits);
void get_line(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data_bits,
              std::uint8_t& stop_bits, bool from_device);
void set_modem_lines(ComPort* port, bool dtr, bool rts);
void get_modem_lines(ComPort* port, bool& dtr, bool& rts);
void get_char(ComPort* port, std::uint8_t& byte);
void peek_char(ComPort* port, std::uint8_t& byte, std::uint16_t position);
void put_char(ComPort* port, std::uint8_t byte);
void start_transmit(ComPort* port);
bool char_ready(ComPort* port);
bool transmit_ready(ComPort* port);
void send_break(ComPort* port);
void activate_port(ComPort* port, bool hook_vector);
void deactivate_port(ComPort* port, bool restore_vector);
void save_uart_state(ComPort* port, SavedUartState& state);
void restore_uart_state(ComPort* port, const SavedUartState& state);
std::uint8_t read_line_status(ComPort* port);
std::uint8_t read_modem_status(ComPort* port);
void set_hw_flow(ComPort* port, bool enable, std::uint16_t full_mark, std::uint16_t resume_mark,
                 std::uint16_t flow_options);
std::uint8_t hw_flow_state(ComPort* port);
void set_sw_flow(ComPort* port, bool enable, std::uint16_t full_mark, std::uint16_t resume_mark,
                 std::uint16_t flow_options);
std::uint8_t sw_flow_state(ComPort* port);
void set_flow_chars(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool release);
void buffer_counts(ComPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                   std::uint16_t& in_used, std::uint16_t& out_used);
void flush_buffers(ComPort* port, bool flush_input, bool flush_output);
void set_port_address(std::uint8_t n, std::uint16_t base, std::uint8_t irq, std::uint8_t vector);

// The transmit step, shared by start_transmit and the interrupt handler.
void transmit_step(ComPort* port);
// Writes a flow character straight to THR once the transmitter has room.
void send_now(ComPort* port, std::uint8_t byte);
// The interrupt handler of a slot (1..8), and the entry point installed as the vector.
void interrupt_handler(int slot);
pc::InterruptVector slot_entry(int slot);

// Interrupt slots 1..8.
constexpr int interrupt_slots = 8;
extern bool slot_in_use[interrupt_slots + 1];
}  // namespace uart_driver

}  // namespace serial
