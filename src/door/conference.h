// CONFER.CFG: the host's conference file, 718-byte records, one per conference.
// Global: `current_conference`, the last record read (zero-filled until the first lookup).
#pragma once

#include <cstdint>

#include "door/door_record.h"

namespace kit {

struct ConferenceRecord {
  static constexpr std::size_t size = 718;
  std::uint8_t bytes[size] = {};

  DROVAN_TEXT_FIELD(conference_name, 0, 17)
  DROVAN_TEXT_FIELD(conference_path, 17, 674)  // room past 255: the length byte limits it
  DROVAN_BOOL_FIELD(has_message_base, 691)
};
static_assert(sizeof(ConferenceRecord) == 718);

extern ConferenceRecord current_conference;

// Reads conference `number` from CONFER.CFG into `current_conference` and sets
// `door.message_base_directory`. Numbers above 200 change nothing.
void look_up_conference(std::uint8_t number);

}  // namespace kit
