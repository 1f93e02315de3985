// What a transfer needs of the caller's port: the port layer's buffer counts, reads of the
// bytes already waiting, block writes into the output ring, flushes, the abort check and the
// status word's reduce flag. The door's transfers run on a serial ComPort (comport_link.h);
// tests can put a line of their own behind the same operations.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace transfer {

class PortLink {
 public:
  virtual ~PortLink() = default;

  // Input side.
  virtual bool char_ready() = 0;
  virtual std::uint8_t get_char() = 0;
  virtual void flush_input() = 0;

  // Output side. put_block_direct queues the bytes in one piece and returns how many it took.
  virtual std::uint16_t output_count() = 0;
  virtual std::uint16_t output_free() = 0;
  virtual std::uint16_t put_block_direct(const std::uint8_t* bytes, std::uint16_t length) = 0;
  virtual void put_string(const pc::PString& text) = 0;
  virtual void flush_output() = 0;
  // Gives queued output up to `ticks` to leave (the port layer's drain_output).
  virtual void drain_output(std::uint16_t ticks) = 0;
  virtual void send_break() = 0;

  // Whether the line has carrier: a caller who hangs up takes it away.
  virtual bool carrier() = 0;

  // The port's abort check (set_abort_check); false when none is installed.
  virtual bool abort_check() = 0;
  // The driver's report_error: port_status := code, reduced modulo 10000 while reduce_codes.
  virtual void report_error(std::uint16_t code) = 0;
  virtual void set_reduce_codes(bool on) = 0;

  // Ring-buffered ports and the size of their output ring.
  virtual bool buffered_input() = 0;
  virtual std::uint16_t out_size() = 0;
  // Bit rate of the line, for status displays.
  virtual std::int32_t baud() = 0;

  // On for the length of a transfer: the line carries the bytes as they are, without the
  // character translation it may do for the caller. What was queued before goes out first.
  virtual void set_transparent(bool on) { (void)on; }
};

}  // namespace transfer
