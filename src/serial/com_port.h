// One open serial port (ComPort), the program-wide table of the 29 driver operations
// (ComPortOps) that the UART driver or the FOSSIL driver fills, and the open-port table with
// its exit-time closer. All serial input and output goes through these or the port layer.
#pragma once

#include <cstdint>

#include "pc/io.h"
#include "serial/port_status.h"

namespace serial {

// Port options (ComPort::options).
enum PortOption : std::uint16_t {
  opt_partial_strings = 0x0001,    // string reads accept a partial string
  opt_keep_terminator = 0x0002,    // string reads keep the terminator
  opt_write_unchecked = 0x0004,    // writes go ahead without checking that the block fits
  opt_ignore_case = 0x0008,        // terminators and wait-for patterns compare without case
  opt_restore_uart = 0x0010,       // closing restores the saved UART registers
  opt_drop_on_close = 0x0020,      // closing drops DTR and RTS
  opt_raise_on_open = 0x0040,      // opening with line settings raises DTR and RTS
  opt_second_pic = 0x1000,         // internal: the IRQ is on the slave controller
  opt_fossil_wait_put = 0x2000,    // FOSSIL: put_char waits until the driver takes the byte
  opt_fossil_exact_free = 0x4000,  // FOSSIL: buffer_counts reports the free space unchanged
  opt_fossil_spare_slot = 0x8000,  // FOSSIL: the driver keeps one output slot unusable
};
constexpr std::uint16_t default_port_options = 0x0077;
constexpr std::uint16_t fossil_port_options = 0xA077;
constexpr std::uint16_t protected_port_options = 0x1000;

// The UART registers as they were when the port was opened (an opaque record of the UART
// driver; 12 bytes on the PC).
struct SavedUartState {
  std::uint8_t ier = 0, mcr = 0, lcr = 0, dll = 0, dlm = 0;
  std::uint8_t fifo = 0;                 // IIR, read only on a 16550A
  pc::InterruptVector vector = nullptr;  // the vector installed for the port's row
};

struct ComPort;
using ClosePortProc = void (*)(ComPort*& port);
using AbortCheck = bool (*)();

struct ComPort {
  std::uint16_t base_address;
  std::uint16_t options;
  std::uint16_t in_size, in_count, out_size, out_count;
  std::uint16_t overflow_count;
  std::uint16_t sw_full_mark, sw_resume_mark, hw_full_mark, hw_resume_mark;
  std::int32_t baud;
  std::uint8_t *in_buffer, *in_head, *in_tail, *in_end;
  std::uint8_t *out_buffer, *out_head, *out_tail, *out_end;
  std::uint8_t port_number;
  std::uint8_t int_vector;
  std::uint8_t irq;
  std::uint8_t table_index;  // 1..36
  std::uint8_t int_slot;     // 1..8 (UART driver)
  std::uint8_t modem_status, modem_control, line_status, line_control;
  std::uint8_t sw_flow;  // bit 0 send XOFF/XON, bit 1 obey the remote's XOFF/XON
  bool remote_xoff, xoff_sent;
  std::uint8_t xon_char, xoff_char;
  bool tx_idle, buffered_output, thre_enabled, buffered_input, early_8250;
  std::uint8_t parity, data_bits, stop_bits;
  std::uint8_t tx_hold;  // 0 not held, 1 hardware flow, 2 remote XOFF
  std::uint8_t hw_tx_levels, hw_tx_mask;
  std::uint8_t hw_rx_levels, hw_rx_lines;
  bool rx_held;
  bool reduce_codes;
  ClosePortProc close_proc;
  AbortCheck abort_check;
  SavedUartState saved_uart;
};

// The driver operations, in slot order.
struct ComPortOps {
  /* 0*/ void (*open_port)(ComPort*& port, std::uint8_t port_number, std::int32_t baud,
                           std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits,
                           std::uint16_t in_size, std::uint16_t out_size, std::uint16_t options);
  /* 1*/ void (*open_port_keep_line)(ComPort*& port, std::uint8_t port_number,
                                     std::uint16_t in_size, std::uint16_t out_size);
  /* 2*/ void (*close_port)(ComPort*& port);
  /* 3*/ void (*set_line)(ComPort* port, std::int32_t baud, std::uint8_t parity,
                          std::uint8_t data_bits, std::uint8_t stop_bits);
  /* 4*/ void (*get_line)(ComPort* port, std::int32_t& baud, std::uint8_t& parity,
                          std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_device);
  /* 5*/ void (*set_modem_lines)(ComPort* port, bool dtr, bool rts);
  /* 6*/ void (*get_modem_lines)(ComPort* port, bool& dtr, bool& rts);
  /* 7*/ void (*get_char)(ComPort* port, std::uint8_t& byte);
  /* 8*/ void (*peek_char)(ComPort* port, std::uint8_t& byte, std::uint16_t position);
  /* 9*/ void (*put_char)(ComPort* port, std::uint8_t byte);
  /*10*/ void (*start_transmit)(ComPort* port);
  /*11*/ bool (*char_ready)(ComPort* port);
  /*12*/ bool (*transmit_ready)(ComPort* port);
  /*13*/ void (*send_break)(ComPort* port);
  /*14*/ void (*activate_port)(ComPort* port, bool hook_vector);
  /*15*/ void (*deactivate_port)(ComPort* port, bool restore_vector);
  /*16*/ void (*save_uart_state)(ComPort* port, SavedUartState& state);
  /*17*/ void (*restore_uart_state)(ComPort* port, const SavedUartState& state);
  /*18*/ void (*report_error)(ComPort* port, std::uint16_t code);
  /*19*/ std::uint8_t (*read_line_status)(ComPort* port);
  /*20*/ std::uint8_t (*read_modem_status)(ComPort* port);
  /*21*/ void (*set_hw_flow)(ComPort* port, bool enable, std::uint16_t full_mark,
                             std::uint16_t resume_mark, std::uint16_t flow_options);
  /*22*/ std::uint8_t (*hw_flow_state)(ComPort* port);
  /*23*/ void (*set_sw_flow)(ComPort* port, bool enable, std::uint16_t full_mark,
                             std::uint16_t resume_mark, std::uint16_t flow_options);
  /*24*/ std::uint8_t (*sw_flow_state)(ComPort* port);
  /*25*/ void (*set_flow_chars)(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool release);
  /*26*/ void (*buffer_counts)(ComPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                               std::uint16_t& in_used, std::uint16_t& out_used);
  /*27*/ void (*flush_buffers)(ComPort* port, bool flush_input, bool flush_output);
  /*28*/ void (*set_port_address)(std::uint8_t port_number, std::uint16_t base_address,
                                  std::uint8_t irq, std::uint8_t vector);
};

extern ComPortOps com_port_ops;

// The open-port table, entries 1..36 (entry 0 unused). UART ports take indices from 1,
// FOSSIL ports from 9.
constexpr int open_port_table_size = 36;
extern ComPort* open_ports[open_port_table_size + 1];

// Module start: every slot gets its stub (status not_available), the open-port table is cleared and
// the exit-time closer is chained into the run-time's exit procedures.
void init_port_stubs();
// The exit-time closer: closes every port still in the open-port table.
void close_all_ports();

// The shared report_error: port_status := code, reduced modulo 10000 while reduce_codes is set.
void report_port_error(ComPort* port, std::uint16_t code);
// The default abort check: never aborts.
bool never_abort();

// The slots under their own names, so callers write put_char(port, c).
inline void open_port(ComPort*& port, std::uint8_t n, std::int32_t baud, std::uint8_t parity,
                      std::uint8_t data_bits, std::uint8_t stop_bits, std::uint16_t in_size,
                      std::uint16_t out_size, std::uint16_t options) {
  com_port_ops.open_port(port, n, baud, parity, data_bits, stop_bits, in_size, out_size, options);
}
inline void open_port_keep_line(ComPort*& port, std::uint8_t n, std::uint16_t in_size,
                                std::uint16_t out_size) {
  com_port_ops.open_port_keep_line(port, n, in_size, out_size);
}
inline void close_port(ComPort*& port) {
  com_port_ops.close_port(port);
}
inline void set_line(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
                     std::uint8_t stop_bits) {
  com_port_ops.set_line(port, baud, parity, data_bits, stop_bits);
}
inline void get_line(ComPort* port, std::int32_t& baud, std::uint8_t& parity,
                     std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_device) {
  com_port_ops.get_line(port, baud, parity, data_bits, stop_bits, from_device);
}
inline void set_modem_lines(ComPort* port, bool dtr, bool rts) {
  com_port_ops.set_modem_lines(port, dtr, rts);
}
inline void get_modem_lines(ComPort* port, bool& dtr, bool& rts) {
  com_port_ops.get_modem_lines(port, dtr, rts);
}
inline void get_char(ComPort* port, std::uint8_t& byte) {
  com_port_ops.get_char(port, byte);
}
inline void peek_char(ComPort* port, std::uint8_t& byte, std::uint16_t position) {
  com_port_ops.peek_char(port, byte, position);
}
inline void put_char(ComPort* port, std::uint8_t byte) {
  com_port_ops.put_char(port, byte);
}
inline void start_transmit(ComPort* port) {
  com_port_ops.start_transmit(port);
}
inline bool char_ready(ComPort* port) {
  return com_port_ops.char_ready(port);
}
inline bool transmit_ready(ComPort* port) {
  return com_port_ops.transmit_ready(port);
}
inline void send_break(ComPort* port) {
  com_port_ops.send_break(port);
}
inline void activate_port(ComPort* port, bool hook_vector) {
  com_port_ops.activate_port(port, hook_vector);
}
inline void deactivate_port(ComPort* port, bool restore_vector) {
  com_port_ops.deactivate_port(port, restore_vector);
}
inline void save_uart_state(ComPort* port, SavedUartState& state) {
  com_port_ops.save_uart_state(port, state);
}
inline void restore_uart_state(ComPort* port, const SavedUartState& state) {
  com_port_ops.restore_uart_state(port, state);
}
inline void report_error(ComPort* port, std::uint16_t code) {
  com_port_ops.report_error(port, code);
}
inline std::uint8_t read_line_status(ComPort* port) {
  return com_port_ops.read_line_status(port);
}
inline std::uint8_t read_modem_status(ComPort* port) {
  return com_port_ops.read_modem_status(port);
}
inline void set_hw_flow(ComPort* port, bool enable, std::uint16_t full_mark,
                        std::uint16_t resume_mark, std::uint16_t flow_options) {
  com_port_ops.set_hw_flow(port, enable, full_mark, resume_mark, flow_options);
}
inline std::uint8_t hw_flow_state(ComPort* port) {
  return com_port_ops.hw_flow_state(port);
}
inline void set_sw_flow(ComPort* port, bool enable, std::uint16_t full_mark,
                        std::uint16_t resume_mark, std::uint16_t flow_options) {
  com_port_ops.set_sw_flow(port, enable, full_mark, resume_mark, flow_options);
}
inline std::uint8_t sw_flow_state(ComPort* port) {
  return com_port_ops.sw_flow_state(port);
}
inline void set_flow_chars(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool release) {
  com_port_ops.set_flow_chars(port, xon, xoff, release);
}
inline void buffer_counts(ComPort* port, std::uint16_t& in_free, std::uint16_t& out_free,
                          std::uint16_t& in_used, std::uint16_t& out_used) {
  com_port_ops.buffer_counts(port, in_free, out_free, in_used, out_used);
}
inline void flush_buffers(ComPort* port, bool flush_input, bool flush_output) {
  com_port_ops.flush_buffers(port, flush_input, flush_output);
}
inline void set_port_address(std::uint8_t n, std::uint16_t base, std::uint8_t irq,
                             std::uint8_t vector) {
  com_port_ops.set_port_address(n, base, irq, vector);
}

}  // namespace serial
