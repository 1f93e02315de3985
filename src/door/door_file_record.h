// The host's per-node caller record, TDLDOOR.DAn: one 1704-byte record at offset 0, kept as
// its raw bytes so the write-back at exit returns every byte the door did not change.
// Global: `door_file` (defined in door_state.cpp).
#pragma once

#include <cstdint>

#include "door/door_record.h"

namespace kit {

struct DoorFileRecord {
  static constexpr std::size_t size = 1704;
  std::uint8_t bytes[size] = {};

  DROVAN_TEXT_FIELD(user_name, 0, 31)
  DROVAN_TEXT_FIELD(location, 31, 47)
  DROVAN_TEXT_FIELD(phone_number, 78, 16)
  DROVAN_TEXT_FIELD(last_time, 94, 9)
  DROVAN_TEXT_FIELD(last_date, 103, 9)
  DROVAN_TEXT_FIELD(first_date, 112, 9)
  DROVAN_TEXT_FIELD(birth_date, 121, 256)  // the next interpreted field is far beyond 255
  DROVAN_U16_FIELD(messages_posted, 1139)
  DROVAN_U16_FIELD(messages_received, 1141)
  DROVAN_U16_FIELD(security_level, 1143)
  DROVAN_U16_FIELD(last_conference, 1145)
  DROVAN_U16_FIELD(calls, 1147)
  DROVAN_U16_FIELD(uploads, 1149)
  DROVAN_U16_FIELD(downloads, 1151)
  DROVAN_U16_FIELD(ratio, 1153)
  DROVAN_U16_FIELD(ratio_type, 1155)
  DROVAN_U16_FIELD(page_length, 1157)
  DROVAN_U16_FIELD(computer_type, 1159)
  DROVAN_U16_FIELD(time_per_day, 1161)
  DROVAN_I32_FIELD(download_bytes_today, 1165)
  DROVAN_I32_FIELD(upload_bytes, 1173)
  DROVAN_I32_FIELD(download_bytes, 1177)
  DROVAN_BOOL_FIELD(kill_user, 1184)
  DROVAN_BOOL_FIELD(vip_user, 1193)
  DROVAN_TEXT_FIELD(comment, 1205, 46)
  DROVAN_I32_FIELD(upload_bytes_week, 1251)
  DROVAN_I32_FIELD(download_bytes_week, 1255)
  DROVAN_U16_FIELD(top_upload_cps, 1260)
  DROVAN_U16_FIELD(top_download_cps, 1262)
  DROVAN_I32_FIELD(byte_credit, 1264)
  DROVAN_I16_FIELD(file_credit, 1268)
  DROVAN_I32_FIELD(upload_bytes_month, 1272)
  DROVAN_I32_FIELD(download_bytes_month, 1276)
  DROVAN_BOOL_FIELD(chat_requested, 1285)
  DROVAN_U8_FIELD(com_port, 1306)
  DROVAN_I32_FIELD(baud_rate, 1307)
  DROVAN_I32_FIELD(lock_rate, 1311)
  DROVAN_U8_FIELD(conference, 1315)
  DROVAN_U8_FIELD(node, 1316)
  DROVAN_I16_FIELD(time_left, 1317)
  DROVAN_BOOL_FIELD(ansi, 1319)
  DROVAN_BOOL_FIELD(local, 1383)
  DROVAN_U8_FIELD(port_driver, 1384)
  DROVAN_U8_FIELD(language, 1437)
};
static_assert(sizeof(DoorFileRecord) == 1704);

extern DoorFileRecord door_file;

}  // namespace kit
