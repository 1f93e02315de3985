/*
 * Gives the fields of the two host records names, and converts each between its bytes and readable
 * text. record_fields picks the table for a record kind, find_record_field searches it by name,
 * and the entry found (offset, kind and room) steers both format_record_field and
 * set_record_field. Text uses the same \xNN escapes in both directions, so what the one writes the
 * other reads back to the same bytes. Bytes that no entry covers are neither shown nor changed.
 */
#include "door/record_fields.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

#include "door/bbs_config_record.h"
#include "door/door_file_record.h"
#include "door/door_record.h"

namespace kit {

namespace {

using K = FieldKind;

// Offset and room are in bytes and must match the record's layout. The room of a text includes its
// length byte: user_name takes bytes 0 to 30, so location starts at 31 and, with room 47,
// phone_number at 78. Not every byte of the record has an entry, so the offsets jump in places.
constexpr RecordField door_file_fields[] = {
    {"user_name", 0, K::text, 31},
    {"location", 31, K::text, 47},
    {"phone_number", 78, K::text, 16},
    {"last_time", 94, K::text, 9},
    {"last_date", 103, K::text, 9},
    {"first_date", 112, K::text, 9},
    {"birth_date", 121, K::text, 256},
    {"messages_posted", 1139, K::u16, 2},
    {"messages_received", 1141, K::u16, 2},
    {"security_level", 1143, K::u16, 2},
    {"last_conference", 1145, K::u16, 2},
    {"calls", 1147, K::u16, 2},
    {"uploads", 1149, K::u16, 2},
    {"downloads", 1151, K::u16, 2},
    {"ratio", 1153, K::u16, 2},
    {"ratio_type", 1155, K::u16, 2},
    {"page_length", 1157, K::u16, 2},
    {"computer_type", 1159, K::u16, 2},
    {"time_per_day", 1161, K::u16, 2},
    {"download_bytes_today", 1165, K::i32, 4},
    {"upload_bytes", 1173, K::i32, 4},
    {"download_bytes", 1177, K::i32, 4},
    {"kill_user", 1184, K::boolean, 1},
    {"vip_user", 1193, K::boolean, 1},
    {"comment", 1205, K::text, 46},
    {"upload_bytes_week", 1251, K::i32, 4},
    {"download_bytes_week", 1255, K::i32, 4},
    {"top_upload_cps", 1260, K::u16, 2},
    {"top_download_cps", 1262, K::u16, 2},
    {"byte_credit", 1264, K::i32, 4},
    {"file_credit", 1268, K::i16, 2},
    {"upload_bytes_month", 1272, K::i32, 4},
    {"download_bytes_month", 1276, K::i32, 4},
    {"chat_requested", 1285, K::boolean, 1},
    {"com_port", 1306, K::u8, 1},
    {"baud_rate", 1307, K::i32, 4},
    {"lock_rate", 1311, K::i32, 4},
    {"conference", 1315, K::u8, 1},
    {"node", 1316, K::u8, 1},
    {"time_left", 1317, K::i16, 2},
    {"ansi", 1319, K::boolean, 1},
    {"local", 1383, K::boolean, 1},
    {"port_driver", 1384, K::u8, 1},
    {"language", 1437, K::u8, 1},
};

// The fixed fields, then the computer-type names as computer_type_names.0 .. .34.
std::vector<RecordField> make_config_fields() {
  // The entries point at the characters of these strings, so the strings must outlive this call
  // and never move. A static array of fixed size ensures both; a growing vector of strings could
  // move them and leave the names dangling.
  static std::array<std::string, BbsConfigRecord::computer_type_count> names;
  std::vector<RecordField> fields = {
      {"board_name", 501, K::text, 31},
      {"sysop_name", 532, K::text, 256},
  };
  for (std::size_t k = 0; k < BbsConfigRecord::computer_type_count; ++k) {
    names[k] = "computer_type_names." + std::to_string(k);
    // The name has to be stored in its final place before its pointer is taken. Entry k lies k
    // rooms after the first name.
    fields.push_back({names[k].c_str(),
                      static_cast<std::uint32_t>(BbsConfigRecord::computer_type_offset +
                                                 BbsConfigRecord::computer_type_room * k),
                      K::text, BbsConfigRecord::computer_type_room});
  }
  const RecordField rest[] = {
      {"display_directory", 1798, K::text, 122},
      {"host_colour_1", 1920, K::text, 11},
      {"host_colour_2", 1931, K::text, 11},
      {"host_colour_3", 1942, K::text, 11},
      {"host_colour_4", 1953, K::text, 11},
      {"chat_colour_sysop", 3662, K::text, 11},
      {"chat_colour_user", 3673, K::text, 11},
      {"uart_irq", 5053, K::u8, 1},
      {"uart_base", 5054, K::u16, 2},
      {"bbs_location", 5271, K::text, 256},
  };
  fields.insert(fields.end(), std::begin(rest), std::end(rest));
  return fields;
}

// Built on first use and kept until the program ends, so the spans and field pointers handed out
// stay valid.
const std::vector<RecordField>& config_fields() {
  static const std::vector<RecordField> fields = make_config_fields();
  return fields;
}

// Escapes use upper-case digits only, so a path such as c:\bbs\xfer\ stays as it is written.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Expects a character is_hex has accepted; 'F' gives 70 - 65 + 10 = 15.
int hex_value(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Takes decimal or 0x notation, so "0x2F8" gives 760. A bare "0x" keeps base 10 and fails at the
// x; a leading plus sign or space fails too. Since value may be written even when the result is
// out of range, use it only after true.
bool parse_integer(std::string_view text, std::int64_t low, std::int64_t high,
                   std::int64_t& value) {
  if (text.empty()) return false;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars stops at the first character that is no digit, so the end is compared as well:
  // "12a" is refused rather than read as 12. A number too large for 64 bits comes back as an error
  // code.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

std::span<const RecordField> record_fields(RecordKind kind) {
  if (kind == RecordKind::door_file) return door_file_fields;
  return config_fields();
}

// The format and set functions get a bare pointer and check no length, so the caller's buffer must
// hold this many bytes and the field must come from the same kind's table.
std::size_t record_size(RecordKind kind) {
  return kind == RecordKind::door_file ? DoorFileRecord::size : BbsConfigRecord::size;
}

// The match is exact, including case. The result points into the table and is not the caller's to
// free; null means there is no such name.
const RecordField* find_record_field(RecordKind kind, std::string_view name) {
  for (const RecordField& field : record_fields(kind))
    if (name == field.name) return &field;
  return nullptr;
}

std::string format_record_field(const std::uint8_t* record, const RecordField& field) {
  using namespace record_bytes;
  switch (field.kind) {
    case K::u8:
      return std::to_string(get_u8(record, field.offset));
    case K::u16:
      return std::to_string(get_u16(record, field.offset));
    case K::i16:
      return std::to_string(get_i16(record, field.offset));
    case K::i32:
      return std::to_string(get_i32(record, field.offset));
    case K::boolean:
      return get_bool(record, field.offset) ? "true" : "false";
    case K::text:
      break;
  }
  PString text = get_text(record, field.offset, field.room);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text.byte(i);
    // A backslash is escaped only where it would read back as an escape: the four stored
    // characters \x41 come out as \x5Cx41, which set_record_field turns into the same four
    // characters and not into "A". Other backslashes stay plain, which keeps paths readable.
    bool reads_as_escape = c == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                           is_hex(text[i + 2]) && is_hex(text[i + 3]);
    if (c < 0x20 || c >= 0x7F || reads_as_escape) {
      // Room for the backslash, the x, two digits and the closing zero. c is unsigned, so bytes
      // from 80 hex up also print as exactly two digits.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The value is checked in full before anything is written, so on false the record is unchanged and
// error holds the reason. On success error is left as it was.
bool set_record_field(std::uint8_t* record, const RecordField& field, std::string_view value,
                      std::string& error) {
  using namespace record_bytes;
  std::int64_t n = 0;
  // Leaves the parsed number in n for the casts below, which lose nothing because the bounds
  // passed in are those of the field's type.
  auto range = [&](std::int64_t low, std::int64_t high) {
    if (parse_integer(value, low, high, n)) return true;
    error = std::string(field.name) + ": \"" + std::string(value) + "\" is not a number in " +
            std::to_string(low) + ".." + std::to_string(high);
    return false;
  };
  switch (field.kind) {
    case K::u8:
      if (!range(0, 255)) return false;
      put_u8(record, field.offset, static_cast<std::uint8_t>(n));
      return true;
    case K::u16:
      if (!range(0, 65535)) return false;
      put_u16(record, field.offset, static_cast<std::uint16_t>(n));
      return true;
    case K::i16:
      if (!range(-32768, 32767)) return false;
      put_i16(record, field.offset, static_cast<std::int16_t>(n));
      return true;
    case K::i32:
      if (!range(INT32_MIN, INT32_MAX)) return false;
      put_i32(record, field.offset, static_cast<std::int32_t>(n));
      return true;
    case K::boolean:
      // The words are compared exactly, so "True" is refused.
      if (value == "true" || value == "yes" || value == "1") {
        put_bool(record, field.offset, true);
      } else if (value == "false" || value == "no" || value == "0") {
        put_bool(record, field.offset, false);
      } else {
        error = std::string(field.name) + ": \"" + std::string(value) + "\" is not true or false";
        return false;
      }
      return true;
    case K::text:
      break;
  }
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x' && is_hex(value[i + 2]) &&
        is_hex(value[i + 3])) {
      // \x9B gives 9 * 16 + 11 = 155. The skip of 3 and the loop's own step together pass the four
      // characters of the escape.
      bytes += static_cast<char>(hex_value(value[i + 2]) * 16 + hex_value(value[i + 3]));
      i += 3;
    } else {
      bytes += value[i];
    }
  }
  // One byte of the room is the length, which itself cannot exceed 255: room 31 allows 30
  // characters, room 256 allows 255. The count is taken after decoding, so an escape counts as one
  // character, and text that is too long is refused, not cut.
  std::size_t most = std::min<std::size_t>(field.room - 1u, 255);
  if (bytes.size() > most) {
    error = std::string(field.name) + ": text of " + std::to_string(bytes.size()) +
            " characters does not fit in " + std::to_string(most);
    return false;
  }
  put_text(record, field.offset, field.room, bytes);
  return true;
}

}  // namespace kit
