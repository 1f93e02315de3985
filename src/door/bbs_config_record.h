// The host's per-node configuration record, TIDAL.CFn: one 15211-byte record at offset 0, kept
// as raw bytes. The door reads its texts and never changes them (except the default colour
// sequences filled in when the file is missing).
// Global: `bbs_config` (defined in door_state.cpp).
#pragma once

#include <cstdint>

#include "door/door_record.h"

namespace kit {

struct BbsConfigRecord {
  static constexpr std::size_t size = 15211;
  static constexpr std::size_t computer_type_offset = 1232;
  static constexpr std::size_t computer_type_room = 16;
  // Names fit between 1232 and the display directory at 1798.
  static constexpr std::size_t computer_type_count = 35;
  std::uint8_t bytes[size] = {};

  DROVAN_TEXT_FIELD(board_name, 501, 31)
  DROVAN_TEXT_FIELD(sysop_name, 532, 256)
  DROVAN_TEXT_FIELD(display_directory, 1798, 122)
  DROVAN_TEXT_FIELD(host_colour_1, 1920, 11)
  DROVAN_TEXT_FIELD(host_colour_2, 1931, 11)
  DROVAN_TEXT_FIELD(host_colour_3, 1942, 11)
  DROVAN_TEXT_FIELD(host_colour_4, 1953, 11)
  DROVAN_TEXT_FIELD(chat_colour_sysop, 3662, 11)
  DROVAN_TEXT_FIELD(chat_colour_user, 3673, 11)
  DROVAN_U8_FIELD(uart_irq, 5053)
  DROVAN_U16_FIELD(uart_base, 5054)
  DROVAN_TEXT_FIELD(bbs_location, 5271, 256)

  // Computer-type name k (from 0); an index past the table gives an empty text.
  PString computer_type_name(std::size_t k) const {
    if (k >= computer_type_count) return PString();
    return record_bytes::get_text(bytes, computer_type_offset + computer_type_room * k,
                                  computer_type_room);
  }
  void set_computer_type_name(std::size_t k, std::string_view v) {
    if (k >= computer_type_count) return;
    record_bytes::put_text(bytes, computer_type_offset + computer_type_room * k, computer_type_room,
                           v);
  }
};
static_assert(sizeof(BbsConfigRecord) == 15211);

extern BbsConfigRecord bbs_config;

}  // namespace kit
