// The port layer: driver-independent operations over ComPortOps -- timed and string reads,
// block writes, waiting for a string, modem-line helpers and the port options. Timed
// operations count BIOS ticks and report a time-out or an abort in the warning form.
#pragma once

#include <cstdint>

#include "pc/pstring.h"
#include "serial/com_port.h"
#include "serial/timers.h"

namespace serial {

// A set of byte values (256 bits; bit c mod 8 of byte c div 8 stands for value c). The empty
// set means there is no terminator.
struct CharSet {
  std::uint8_t bits[32] = {};

  CharSet() = default;
  CharSet(std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values) add(v);
  }
  void add(std::uint8_t c) { bits[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7)); }
  bool has(std::uint8_t c) const { return (bits[c >> 3] >> (c & 7)) & 1; }
  bool empty() const {
    for (std::uint8_t b : bits)
      if (b != 0) return false;
    return true;
  }
};

// Letters match in either case (and the pairs 64/96, 91/123 .. 96/128 are folded too).
CharSet fold_case(const CharSet& set);

void flush_input(ComPort* port);
void flush_output(ComPort* port);
std::uint16_t input_count(ComPort* port);
std::uint16_t output_count(ComPort* port);
std::uint16_t output_free(ComPort* port);
void drain_output(ComPort* port, std::uint16_t ticks);
void enable_hw_flow(ComPort* port, std::uint16_t full_mark, std::uint16_t resume_mark,
                    std::uint16_t flow_options);
void set_dtr(ComPort* port, bool on);
void set_rts(ComPort* port, bool on);
std::uint8_t modem_status(ComPort* port, std::uint8_t keep_mask);
bool carrier_detect(ComPort* port);
bool transmitter_empty(ComPort* port);
bool timed_out_or_aborted(ComPort* port, const Timer& timer);
void get_char_timed(ComPort* port, std::uint8_t& byte, std::uint16_t ticks);
void peek_char_timed(ComPort* port, std::uint8_t& byte, std::uint16_t position,
                     std::uint16_t ticks);
bool line_ready(ComPort* port, std::uint8_t max_length, const CharSet& terminators);
void get_string(ComPort* port, PString& s, std::uint8_t max_length, const CharSet& terminators);
void get_string_timed(ComPort* port, PString& s, std::uint8_t max_length,
                      const CharSet& terminators, std::uint16_t ticks);
void put_string(ComPort* port, const PString& s);
void put_block(ComPort* port, const std::uint8_t* bytes, std::uint16_t length,
               std::uint16_t& written);
void put_block_direct(ComPort* port, const std::uint8_t* bytes, std::uint16_t length,
                      std::uint16_t& written);
void wait_for_string(ComPort* port, const PString& pattern, std::uint16_t ticks);
void set_abort_check(ComPort* port, AbortCheck check);
void set_port_options(ComPort* port, std::uint16_t bits);
void clear_port_options(ComPort* port, std::uint16_t bits);
bool port_options_set(ComPort* port, std::uint16_t bits);

// Module start of the port layer (nothing to set up; kept for the start-up order).
void init_port_layer();

}  // namespace serial
