// The door's program-wide run state and the host records it works from.
//
// Globals defined in door_state.cpp:
//   door                -- DoorState, the run state (also reachable as `door_state`)
//   door_file           -- DoorFileRecord, TDLDOOR.DAn as read (door_file_record.h)
//   bbs_config          -- BbsConfigRecord, TIDAL.CFn as read (bbs_config_record.h)
//   current_conference  -- ConferenceRecord, the last CONFER.CFG record read (conference.h)
// init_door_state() puts all four back to their values at program start (tests call it).
#pragma once

#include <cstdint>

#include "door/bbs_config_record.h"
#include "door/conference.h"
#include "door/door_file_record.h"
#include "output/output_settings.h"
#include "pc/pstring.h"

namespace modem {
struct HayesModem;
}

namespace kit {

// The output path's settings (the translation switches, ANSI, local mode, carrier checking,
// quiet mode and the port) are the run state's own fields, inherited so that `door.<field>`
// names each of them; the kit installs this record as output's settings at start.
struct DoorState : output::OutputSettings {
  std::uint8_t node_number = 0;
  std::uint8_t first_switch_index = 1;
  std::uint8_t bar_text_colour = 0;
  std::uint8_t bar_highlight_colour = 4;
  std::uint8_t bar_background = 15;
  std::uint8_t bar_page = 0;
  bool bar_shown = false;
  ShortString<79> bbs_directory;
  ShortString<79> message_base_directory;
  bool door_file_loaded = false;
  bool sysop_keys_disabled = false;
  bool config_loaded = false;
  bool time_limit_enforced = true;
  bool monochrome = false;
  bool waiting_for_key = false;
  bool error_screen_enabled = true;
  std::uint16_t inactivity_limit = 180;
  std::uint16_t inactivity_warning = 120;
  PString clear_screen_sequence = PString("\x1b[2J");
  std::int16_t minutes_at_start = 0;
  std::uint16_t start_hour = 0;
  std::uint16_t start_minute = 0;
  modem::HayesModem* modem = nullptr;
  bool internal_uart = false;
};

extern DoorState door;
inline DoorState& door_state = door;

void init_door_state();

}  // namespace kit
