#include "output/macros.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "door/conference.h"
#include "door/door_state.h"
#include "door/screen_ops.h"
#include "output/text_format.h"
#include "pc/dos.h"
#include "pc/runtime.h"

namespace {

constexpr std::size_t max_word =
    21;  // the longest name with its at sign is 13; the scan looks this far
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

PString call_counter(bool total) {
  std::int32_t total_calls = 0;
  std::uint16_t today_calls = 0;
  // Without BBS.DAT the counters read 0, so a screen built around them keeps its layout.
  if (!read_call_counters(total_calls, today_calls)) return "0";
  return total ? decimal(total_calls) : decimal(today_calls);
}

}  // namespace

bool read_call_counters(std::int32_t& total_calls, std::uint16_t& today_calls) {
  pc::dos::File file;
  file.assign((door.bbs_directory + "BBS.DAT").view());
  int result = -1;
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
    look_up_conference(u.conference());
    value = current_conference.conference_name();
  } else if (name == "CALLS@")
    value = decimal(u.calls());
  else if (name == "TIMELEFT@")
    value = decimal(u.time_left());
  else if (name == "DATE@")
    value = date_text('M');
  else if (name == "TIME@")
    value = time_text('H');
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
    clear_screen();
  } else {
    return false;
  }
  return true;
}

void translate_macros(PString& text) {
  std::size_t from = 0;  // 0-based: where the search for the next at sign starts
  for (;;) {
    std::string_view all = text.view();
    std::size_t p = all.find('@', from);
    if (p == std::string_view::npos) return;
    // The word after the at sign, up to and including the next at sign, at most 21 characters.
    std::string word;
    for (std::size_t i = p + 1; i < all.size() && word.size() < max_word; ++i) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(all[i])));
      if (all[i] == '@') break;
    }
    PString value;
    if (!macro_value(word, value)) return;  // not a macro: the rest stays as it is
    std::string joined(all.substr(0, p));
    joined.append(value.view());
    std::size_t after_value = joined.size();
    joined.append(all.substr(p + 1 + word.size()));
    text.assign(joined);
    // Each macro is expanded once: the value is not searched again.
    from = after_value;
    if (from >= text.size()) return;
  }
}
