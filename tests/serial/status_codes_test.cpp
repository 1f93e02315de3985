// The status codes are seen outside the program (the low byte is the door's exit code after a
// failed open, zsend and the sysop read them), and every other test names them, so their
// numbers are pinned here once.
#include "serial/status_codes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace st = serial::status;

TEST(StatusCodes, KeepTheirNumbers) {
  struct Row {
    std::uint16_t code, number;
  };
  const Row rows[] = {
      {st::no_memory, 8},
      {st::no_free_port, 2900},
      {st::receive_overrun, 2901},
      {st::receive_parity_error, 2902},
      {st::receive_framing_error, 2903},
      {st::buffer_full, 2921},
      {st::nothing_waiting, 2922},
      {st::timed_out, 2923},
      {st::string_cut_short, 2924},
      {st::string_too_long, 2925},
      {st::aborted, 2926},
      {st::no_fossil_driver, 2950},
      {st::fossil_line_refused, 8900},
      {st::bad_buffer_size, 8901},
      {st::fossil_rate_not_offered, 8903},
      {st::fossil_flow_needs_rts_cts, 8904},
      {st::not_available, 8905},
      {st::no_uart, 8906},
      {st::fossil_parity_not_offered, 8907},
      {st::flow_marks_out_of_range, 18901},
      {st::rate_out_of_range, 18903},
      {st::bad_argument, 18904},
      {st::no_input_ring, 18910},
      {st::not_supported_by_fossil, 18911},
      {st::cancelled, 9902},
      {st::directory_not_found, 9905},
      {st::no_file, 9906},
      {st::bad_header_crc, 9915},
      {st::no_file_mask, 9916},
      {st::frame_end_crce, 9925},
      {st::frame_end_crcw, 9926},
      {st::frame_end_crcq, 9927},
      {st::frame_end_crcg, 9928},
      {st::file_skipped, 9930},
      {st::receiver_silent, 9934},
      {st::output_ring_too_small, 19936},
      {st::header_received, 9937},
      {st::no_header_yet, 9938},
      {st::modem_unrecognised, 9940},
      {st::modem_connect, 9941},
      {st::modem_ring, 9942},
      {st::modem_no_carrier, 9943},
      {st::modem_no_dial_tone, 9944},
      {st::modem_busy, 9945},
      {st::modem_no_answer, 9947},
      {st::modem_error, 9950},
      {st::unknown_modem_command, 12931},
  };
  for (const Row& r : rows) EXPECT_EQ(r.code, r.number);
  // What a host sees as the exit code when the port cannot be opened.
  EXPECT_EQ(st::no_uart & 0xFF, 202);
  EXPECT_EQ(st::no_fossil_driver & 0xFF, 134);
}

TEST(StatusCodes, WarningFormAddsTenThousandAndBaseTakesItOff) {
  static_assert(st::warning(st::timed_out) == 12923);
  static_assert(st::base(st::warning(st::timed_out)) == st::timed_out);
  static_assert(st::base(st::timed_out) == st::timed_out);
  static_assert(st::base(st::bad_argument) == 8904);  // the warning-only codes have a base too
  EXPECT_EQ(st::warning(st::modem_busy), 19945);
  EXPECT_EQ(st::warning(st::no_memory), 10008);
}
