// The transfer's port operations on an open serial ComPort, through the port layer.
#pragma once

#include "serial/com_port.h"
#include "transfer/port_link.h"

namespace transfer {

// The link borrows port_ and never closes or frees it, so the port must outlive the link.
// Accessors such as baud() dereference it unchecked, so it must not be null.
class ComPortLink : public PortLink {
 public:
  explicit ComPortLink(serial::ComPort* port) : port_(port) {}

  bool char_ready() override;
  std::uint8_t get_char() override;
  void flush_input() override;
  std::uint16_t output_count() override;
  std::uint16_t output_free() override;
  // Queues no more than the free output space and returns the count written, so the caller must
  // offer the rest again.
  std::uint16_t put_block_direct(const std::uint8_t* bytes, std::uint16_t length) override;
  void put_string(const PString& text) override;
  void flush_output() override;
  void drain_output(std::uint16_t ticks) override;
  void send_break() override;
  bool carrier() override;
  bool abort_check() override;
  void report_error(std::uint16_t code) override;
  void set_reduce_codes(bool on) override;
  bool buffered_input() override;
  std::uint16_t out_size() override;
  std::int32_t baud() override;
  void set_transparent(bool on) override;

 private:
  serial::ComPort* port_;
};

}  // namespace transfer
