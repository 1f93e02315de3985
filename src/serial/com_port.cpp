#include "serial/com_port.h"

#include <type_traits>

#include "pc/runtime.h"

namespace serial {

ComPortOps com_port_ops{};
ComPort* open_ports[open_port_table_size + 1] = {};

namespace {

pc::runtime::ExitProcedure previous_exit = nullptr;

// A slot that no driver fills: reports "operation not available" and returns false or 0.
template <class F>
struct Stub;
template <class R, class... A>
struct Stub<R (*)(A...)> {
  static R fn(A...) {
    port_status = status::not_available;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
template <class F>
void stub(F& slot) {
  slot = &Stub<F>::fn;
}

void exit_closer() {
  pc::runtime::set_exit_procedure(previous_exit);
  close_all_ports();
}

}  // namespace

void report_port_error(ComPort* port, std::uint16_t code) {
  port_status = code;
  if (port != nullptr && port->reduce_codes) port_status = status::base(port_status);
}

bool never_abort() {
  return false;
}

// Before a long wait: an open port's empty ring holds nothing that matters, and its pages go
// back until bytes pass through it again (after a screen, the transmit ring is all written).
void release_empty_rings() {
  for (ComPort* port : open_ports) {
    if (port == nullptr) continue;
    if (port->in_buffer != nullptr && port->in_count == 0)
      pc::runtime::release_pages_inside(port->in_buffer, port->in_size);
    if (port->out_buffer != nullptr && port->out_count == 0)
      pc::runtime::release_pages_inside(port->out_buffer, port->out_size);
  }
}

void init_port_stubs() {
  ComPortOps& o = com_port_ops;
  stub(o.open_port);
  stub(o.open_port_keep_line);
  stub(o.close_port);
  stub(o.set_line);
  stub(o.get_line);
  stub(o.set_modem_lines);
  stub(o.get_modem_lines);
  stub(o.get_char);
  stub(o.peek_char);
  stub(o.put_char);
  stub(o.start_transmit);
  stub(o.char_ready);
  stub(o.transmit_ready);
  stub(o.send_break);
  stub(o.activate_port);
  stub(o.deactivate_port);
  stub(o.save_uart_state);
  stub(o.restore_uart_state);
  stub(o.read_line_status);
  stub(o.read_modem_status);
  stub(o.set_hw_flow);
  stub(o.hw_flow_state);
  stub(o.set_sw_flow);
  stub(o.sw_flow_state);
  stub(o.set_flow_chars);
  stub(o.buffer_counts);
  stub(o.flush_buffers);
  stub(o.set_port_address);
  // report_error has no stub of its own; the shared one keeps a call through the table from
  // jumping nowhere before a driver is installed.
  o.report_error = report_port_error;
  for (auto& entry : open_ports) entry = nullptr;
  pc::runtime::add_memory_release(release_empty_rings);
  // Chained once: a second start (tests) must not make the closer its own successor.
  if (pc::runtime::exit_procedure() != exit_closer) {
    previous_exit = pc::runtime::exit_procedure();
    pc::runtime::set_exit_procedure(exit_closer);
  }
}

void close_all_ports() {
  for (int i = 1; i <= open_port_table_size; ++i) {
    // The entry itself is the reference: close_proc sets it to null.
    if (open_ports[i] != nullptr && open_ports[i]->close_proc != nullptr)
      open_ports[i]->close_proc(open_ports[i]);
    open_ports[i] = nullptr;
  }
}

}  // namespace serial
