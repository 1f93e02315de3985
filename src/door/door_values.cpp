/*
 * Turns macro names into their current values and connects the door to the output path.
 * init_door_output installs the run state, the DoorValues object and the key reader; output's
 * requests then reach macro_value through DoorValues. Values come from the global host records at
 * the moment of the call, except that the conference name and the call counters are read from disk
 * each time. The records must be filled before any text is expanded, or they yield zeros and empty
 * texts.
 */
#include "door/door_values.h"

#include <string>

#include "door/conference.h"
#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/screen_ops.h"
#include "output/display_file.h"
#include "output/host_values.h"
#include "output/output_settings.h"
#include "output/text_format.h"
#include "pc/dos.h"
#include "pc/runtime.h"

namespace kit {

namespace {

constexpr int open_attempts = 101;
constexpr std::uint16_t bbs_dat_record = 131;

PString decimal(std::int64_t v) {
  return PString(std::to_string(v));
}

PString ratio_type_text(std::uint16_t type) {
  switch (type) {
    case 0:
      return "files+bytes";
    case 1:
      return "files only";
    case 2:
      return "bytes only";
    case 3:
      return "disabled";
    default:
      return "unknown";
  }
}

// Opens BBS.DAT anew on every call, so a screen that shows both counters reads the file twice.
PString call_counter(bool total) {
  std::int32_t total_calls = 0;
  std::uint16_t today_calls = 0;
  // Without BBS.DAT the counters read 0, so a screen built around them keeps its layout.
  if (!read_call_counters(total_calls, today_calls)) return "0";
  return total ? decimal(total_calls) : decimal(today_calls);
}

}  // namespace

// The arguments are written only on success; after false they still hold what the caller put
// there. Only a failed open gives false: a read or close error goes to io_check instead.
bool read_call_counters(std::int32_t& total_calls, std::uint16_t& today_calls) {
  pc::dos::File file;
  file.assign((door.bbs_directory + "BBS.DAT").view());
  int result = -1;
  // Starting `result` at -1 lets the first try run. Any open error is retried, a missing file
  // included, and the loop itself does not pause between tries.
  for (int attempt = 0; attempt < open_attempts && result != 0; ++attempt)
    result = file.reset(bbs_dat_record);
  if (result != 0) return false;
  std::uint8_t record[bbs_dat_record] = {};
  pc::runtime::io_check(file.read(record, 1));
  pc::runtime::io_check(file.close());
  total_calls = record_bytes::get_i32(record, 0);
  today_calls = record_bytes::get_u16(record, 17);
  return true;
}

// Names match exactly, in capitals and with the closing @. True means the name is known, even when
// its value is empty; false leaves `value` empty too.
bool macro_value(std::string_view name, PString& value) {
  const DoorFileRecord& u = door_file;
  value.clear();
  if (name == "USERNAME@")
    value = u.user_name();
  else if (name == "LOCATION@")
    value = u.location();
  else if (name == "BOARDNAME@")
    value = bbs_config.board_name();
  else if (name == "SYSOP@")
    value = bbs_config.sysop_name();
  else if (name == "BBSLOCATION@")
    value = bbs_config.bbs_location();
  else if (name == "KITVERSION@")
    value = kit_version;
  else if (name == "SECLEVELS@")
    value = decimal(u.security_level());
  else if (name == "PHONENR@")
    value = u.phone_number();
  else if (name == "LASTTIME@")
    value = u.last_time();
  else if (name == "LASTDATE@")
    value = u.last_date();
  else if (name == "LASTCONF@")
    value = decimal(u.last_conference());
  else if (name == "MPOSTED@")
    value = decimal(u.messages_posted());
  else if (name == "MRECIVED@")
    value = decimal(u.messages_received());
  else if (name == "UPS@")
    value = decimal(u.uploads());
  else if (name == "DOWNS@")
    value = decimal(u.downloads());
  else if (name == "RATIO@")
    value = decimal(u.ratio());
  else if (name == "RATIOTYPE@")
    value = ratio_type_text(u.ratio_type());
  else if (name == "COMPUTERTYPE@")
    value = bbs_config.computer_type_name(u.computer_type());
  else if (name == "TIMEDAY@")
    value = decimal(u.time_per_day());
  else if (name == "TOPUPCPS@")
    value = decimal(u.top_upload_cps());
  else if (name == "TOPDOWNCPS@")
    value = decimal(u.top_download_cps());
  else if (name == "DOWNBDAY@")
    value = decimal(u.download_bytes_today());
  else if (name == "UPK@")
    value = decimal(u.upload_bytes());
  else if (name == "DOWNK@")
    value = decimal(u.download_bytes());
  else if (name == "CONFNAME@") {
    // The lookup also affects shared state: it can replace current_conference and
    // door.message_base_directory, not just supply the name.
    look_up_conference(u.conference());
    value = current_conference.conference_name();
  } else if (name == "CALLS@")
    value = decimal(u.calls());
  else if (name == "TIMELEFT@")
    value = decimal(u.time_left());
  else if (name == "DATE@")
    value = output::date_text('M');
  else if (name == "TIME@")
    value = output::time_text('H');
  else if (name == "NODENR@")
    value = decimal(u.node());
  else if (name == "TOTALSCALLS@")
    value = call_counter(true);
  else if (name == "TODAYCALLS@")
    value = call_counter(false);
  else if (name == "BAUD@")
    value = door.local_mode ? PString("Local") : decimal(u.baud_rate());
  else if (name == "MOREOFF@" || name == "MOREON@") {
    // Removed: paging is chosen by the caller of display_file.
  } else if (name == "CLS@") {
    // This name acts instead of giving text: the screen is cleared and `value` stays empty.
    clear_screen();
  } else {
    return false;
  }
  return true;
}

namespace {

class DoorValues : public output::HostValues {
 public:
  bool macro_value(std::string_view name, PString& value) const override {
    // The kit:: prefix is needed: without it the call would find this member function itself and
    // recurse without end.
    return kit::macro_value(name, value);
  }
  PString host_colour(int n) const override {
    switch (n) {
      case 1:
        return PString(bbs_config.host_colour_1());
      case 2:
        return PString(bbs_config.host_colour_2());
      case 3:
        return PString(bbs_config.host_colour_3());
      // Any number other than 1 to 3 gets the fourth colour, so 0 and 7 both do.
      default:
        return PString(bbs_config.host_colour_4());
    }
  }
  std::uint16_t page_length() const override { return door_file.page_length(); }
};

// Lives for the whole run, so it outlasts init_door_output, which hands it to the output path.
const DoorValues door_values;

}  // namespace

void init_door_output() {
  output::install_output_settings(door);
  output::install_host_values(door_values);
  output::set_more_key_reader(&get_key);
}

}  // namespace kit
