// The codes that port_status holds after a port, timer, transfer or modem operation. A code
// with 10000 added (warning()) is the same condition reported as a warning; base() takes the
// offset off again, which is how callers compare a code that may carry it. The door's exit
// code after a failed open is the low byte of the code, so the values are part of what the
// host BBS sees.
#pragma once

#include <cstdint>

namespace serial::status {

constexpr std::uint16_t warning_offset = 10000;

constexpr std::uint16_t warning(std::uint16_t code) {
  return static_cast<std::uint16_t>(code + warning_offset);
}
constexpr std::uint16_t base(std::uint16_t code) {
  return static_cast<std::uint16_t>(code % warning_offset);
}

constexpr std::uint16_t ok = 0;
constexpr std::uint16_t no_memory = 8;  // the port record, a ring or a work buffer

// The port layer and the drivers; the 29xx codes are mostly reported as warnings.
constexpr std::uint16_t no_free_port = 2900;  // no open-port table entry or interrupt slot left
constexpr std::uint16_t receive_overrun = 2901;
constexpr std::uint16_t receive_parity_error = 2902;
constexpr std::uint16_t receive_framing_error = 2903;
constexpr std::uint16_t buffer_full = 2921;      // no room to send, or input lost to a full ring
constexpr std::uint16_t nothing_waiting = 2922;  // no byte to read
constexpr std::uint16_t timed_out = 2923;
constexpr std::uint16_t string_cut_short = 2924;  // a string read ran out of waiting bytes
constexpr std::uint16_t string_too_long = 2925;   // more than 255 characters
constexpr std::uint16_t aborted = 2926;           // the port's abort check fired
constexpr std::uint16_t no_fossil_driver = 2950;
constexpr std::uint16_t fossil_line_refused = 8900;  // the FOSSIL driver ignored the settings
constexpr std::uint16_t bad_buffer_size = 8901;      // a ring size outside 10..65521
constexpr std::uint16_t fossil_rate_not_offered = 8903;
constexpr std::uint16_t fossil_flow_needs_rts_cts = 8904;
constexpr std::uint16_t not_available = 8905;              // the slot's driver does not offer it
constexpr std::uint16_t no_uart = 8906;                    // nothing answers at the port's address
constexpr std::uint16_t fossil_parity_not_offered = 8907;  // only None, Odd and Even
constexpr std::uint16_t flow_marks_out_of_range = 18901;
constexpr std::uint16_t rate_out_of_range = 18903;  // outside 10..115200 bits per second
constexpr std::uint16_t bad_argument = 18904;       // zero length, missing options, bad position
constexpr std::uint16_t no_input_ring = 18910;      // a line test on a port without one
constexpr std::uint16_t not_supported_by_fossil = 18911;

// The transfer framework and the ZMODEM sender.
constexpr std::uint16_t cancelled = 9902;
constexpr std::uint16_t directory_not_found = 9905;
constexpr std::uint16_t no_file = 9906;  // nothing (more) matched the mask
constexpr std::uint16_t bad_header_crc = 9915;
constexpr std::uint16_t no_file_mask = 9916;
constexpr std::uint16_t frame_end_crce = 9925;  // a frame end where a header byte belongs
constexpr std::uint16_t frame_end_crcw = 9926;
constexpr std::uint16_t frame_end_crcq = 9927;
constexpr std::uint16_t frame_end_crcg = 9928;
constexpr std::uint16_t file_skipped = 9930;            // the receiver answered ZSKIP
constexpr std::uint16_t receiver_silent = 9934;         // no ZRINIT after every retry of ZRQINIT
constexpr std::uint16_t output_ring_too_small = 19936;  // below 2078 bytes for ZMODEM
constexpr std::uint16_t header_received = 9937;         // internal to a sender step
constexpr std::uint16_t no_header_yet = 9938;           // internal to a sender step

// The modem layer: a response's status, and a command that is not in the table.
constexpr std::uint16_t modem_unrecognised = 9940;
constexpr std::uint16_t modem_connect = 9941;
constexpr std::uint16_t modem_ring = 9942;
constexpr std::uint16_t modem_no_carrier = 9943;
constexpr std::uint16_t modem_no_dial_tone = 9944;
constexpr std::uint16_t modem_busy = 9945;
constexpr std::uint16_t modem_no_answer = 9947;
constexpr std::uint16_t modem_error = 9950;
constexpr std::uint16_t unknown_modem_command = 12931;

}  // namespace serial::status
