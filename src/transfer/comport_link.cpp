// The sender keeps its own statuses in port_status between the port calls of a step, so the
// calls that succeed leave it as they found it; a failure still shows.
#include "transfer/comport_link.h"

#include <algorithm>

#include "serial/line_options.h"
#include "serial/port_layer.h"
#include "transfer/zmodem.h"

namespace transfer {

namespace {

class KeepStatus {
 public:
  KeepStatus() : saved_(serial::port_status) {}
  ~KeepStatus() {
    if (serial::port_status == 0) serial::port_status = saved_;
  }

 private:
  std::uint16_t saved_;
};

// How long queued output gets to leave before the line's translation changes (2 s).
constexpr std::uint16_t transparent_drain_ticks = 36;

}  // namespace

bool ComPortLink::char_ready() {
  return serial::char_ready(port_);
}

std::uint8_t ComPortLink::get_char() {
  // Line errors and overruns come back as damaged frames, which the CRCs catch.
  std::uint16_t saved = serial::port_status;
  std::uint8_t byte = 0;
  serial::get_char(port_, byte);
  serial::port_status = saved;
  return byte;
}

void ComPortLink::flush_input() {
  serial::flush_input(port_);
}
std::uint16_t ComPortLink::output_count() {
  return serial::output_count(port_);
}
std::uint16_t ComPortLink::output_free() {
  return serial::output_free(port_);
}

std::uint16_t ComPortLink::put_block_direct(const std::uint8_t* bytes, std::uint16_t length) {
  if (length == 0) return 0;
  KeepStatus keep;
  std::uint16_t room = serial::output_free(port_);
  std::uint16_t n = std::min(length, room);
  if (n == 0) return 0;
  std::uint16_t written = 0;
  serial::put_block_direct(port_, bytes, n, written);
  return written;
}

void ComPortLink::put_string(const PString& text) {
  KeepStatus keep;
  serial::put_string(port_, text);
}

void ComPortLink::flush_output() {
  serial::flush_output(port_);
}

void ComPortLink::drain_output(std::uint16_t ticks) {
  KeepStatus keep;
  serial::drain_output(port_, ticks);
  if (serial::status::base(serial::port_status) == serial::status::timed_out)
    serial::port_status = 0;  // what did not leave in time stays queued
}

void ComPortLink::send_break() {
  KeepStatus keep;
  serial::send_break(port_);
}

bool ComPortLink::carrier() {
  KeepStatus keep;
  return serial::carrier_detect(port_);
}

bool ComPortLink::abort_check() {
  return port_->abort_check != nullptr && port_->abort_check();
}
void ComPortLink::report_error(std::uint16_t code) {
  serial::report_error(port_, code);
}
void ComPortLink::set_reduce_codes(bool on) {
  port_->reduce_codes = on;
}
bool ComPortLink::buffered_input() {
  return port_->buffered_input;
}
std::uint16_t ComPortLink::out_size() {
  return port_->out_size;
}
std::int32_t ComPortLink::baud() {
  return port_->baud;
}

void zmodem_create(TransferProtocol*& protocol, serial::ComPort* port) {
  auto* link = new (std::nothrow) ComPortLink(port);
  if (link == nullptr) {
    serial::report_error(port, serial::status::no_memory);
    protocol = nullptr;
    return;
  }
  zmodem_create(protocol, link);
  if (protocol == nullptr) {
    delete link;
    return;
  }
  protocol->owned_port = link;
}

void ComPortLink::set_transparent(bool on) {
  // The bytes already queued were meant for the mode they were written in.
  drain_output(transparent_drain_ticks);
  serial::set_line_translation(port_, !on);
}

}  // namespace transfer
