/*
 * Maps a parsed drop file onto the door file and configuration records and writes them to the
 * node's directory. import_drop_file() reads and parses, then write_host_records() loads an
 * existing configuration as the base, builds both records in memory and replaces the two files. A
 * launcher's option, where set, wins over the drop file, and the drop file over the defaults. The
 * door file is written first, so when the configuration cannot be written the new door file is
 * already in place.
 */
#include "host/host_records.h"

#include <sys/stat.h>

#include <algorithm>

#include "host/host_files.h"
#include "output/colour_codes.h"

namespace host {

kit::DoorFileRecord build_door_file(const DropFile& drop, const RecordOptions& options) {
  kit::DoorFileRecord r;
  // The handle is taken unless the option asks for the real name or there is no handle; an empty
  // real name falls back to the handle in the step after.
  const std::string& name =
      options.use_real_name || drop.alias.empty() ? drop.real_name : drop.alias;
  r.set_user_name(name.empty() ? drop.alias : name);
  r.set_location(drop.location);
  r.set_phone_number(drop.phone);
  r.set_last_date(drop.last_date);
  r.set_last_time(drop.last_time);
  r.set_birth_date(drop.birth_date);
  r.set_comment(drop.comment);
  // The cast to 16 bits would wrap 65536 to 0, so the counts are held to 0..65535 first.
  r.set_calls(static_cast<std::uint16_t>(std::clamp<std::int32_t>(drop.calls, 0, UINT16_MAX)));
  r.set_uploads(static_cast<std::uint16_t>(std::clamp<std::int32_t>(drop.uploads, 0, UINT16_MAX)));
  r.set_downloads(
      static_cast<std::uint16_t>(std::clamp<std::int32_t>(drop.downloads, 0, UINT16_MAX)));

  r.set_security_level(drop.has_security_level ? drop.security_level : default_security_level);
  r.set_time_left(static_cast<std::int16_t>(std::clamp(drop.minutes_left, 0, max_minutes_left)));
  r.set_ansi(drop.ansi);
  std::uint16_t page = options.page_length != 0 ? options.page_length : drop.page_length;
  r.set_page_length(page != 0 ? page : default_page_length);
  std::int32_t node = options.node_number.value_or(drop.node_number);
  // Node 300 is written as 255; the bare cast would make it 44.
  r.set_node(static_cast<std::uint8_t>(std::clamp(node, 0, 255)));
  const bool local = options.local.value_or(drop.local);
  r.set_baud_rate(local ? 0 : drop.baud);
  // Both rates are 0 for a local caller; for a remote one, a lock rate of 0 is replaced by the
  // baud.
  r.set_lock_rate(local ? 0 : (drop.lock_rate != 0 ? drop.lock_rate : drop.baud));
  r.set_language(default_language);

  r.set_local(local);
  std::uint8_t port = options.com_port;
  // A port outside 1..8, such as a descriptor number 12 in that field, becomes COM1.
  if (port == 0) port = drop.com_port >= 1 && drop.com_port <= 8 ? drop.com_port : 1;
  r.set_com_port(local ? 0 : port);
  r.set_port_driver(options.fossil.value_or(drop.fossil) ? port_driver_fossil : port_driver_uart);
  return r;
}

kit::BbsConfigRecord build_bbs_config(const DropFile& drop, const kit::BbsConfigRecord* base) {
  kit::BbsConfigRecord c;
  if (base != nullptr) {
    // The old record is taken over whole; the names below overwrite it only where the drop file
    // has them.
    c = *base;
  } else {
    // The colour sequences the door fills in when the node has no configuration.
    auto sequence = [](std::uint8_t colour) { return output::colour_to_ansi(colour) + "m"; };
    c.set_host_colour_1(sequence(7).view());
    c.set_host_colour_2(sequence(9).view());
    c.set_host_colour_3(sequence(15).view());
    c.set_host_colour_4(sequence(1).view());
    c.set_chat_colour_sysop(sequence(14).view());
    c.set_chat_colour_user(sequence(11).view());
  }
  if (!drop.bbs_name.empty()) c.set_board_name(drop.bbs_name);
  if (!drop.sysop_name.empty()) c.set_sysop_name(drop.sysop_name);
  return c;
}

HostRecords build_host_records(const DropFile& drop, const RecordOptions& options,
                               const kit::BbsConfigRecord* base) {
  return HostRecords{build_door_file(drop, options), build_bbs_config(drop, base)};
}

std::string door_file_path(const std::string& dir, int node_digit) {
  std::string name = "TDLDOOR.DA" + std::to_string(node_digit);
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string bbs_config_path(const std::string& dir, int node_digit) {
  std::string name = "TIDAL.CF" + std::to_string(node_digit);
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool write_host_records(const DropFile& drop, const RecordOptions& options, const std::string& dir,
                        int node_digit, std::string& error) {
  // The digit ends both file names and must stay one character: 12 would give TDLDOOR.DA12.
  if (node_digit < 0 || node_digit > 9) {
    error = "node " + std::to_string(node_digit) + " is not a digit 0..9";
    return false;
  }
  struct stat st {};
  if (!dir.empty() && (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    error = dir + " is not a directory";
    return false;
  }
  std::string config_path = bbs_config_path(dir, node_digit);
  std::string existing, ignored;
  kit::BbsConfigRecord base;
  // A file that is missing, unreadable or shorter than a record gives no base, and the defaults
  // are used. That is not a failure here, so the reason is dropped.
  bool have_base = read_small_file(config_path, max_drop_file_size, existing, ignored) &&
                   existing.size() >= kit::BbsConfigRecord::size;
  // Bytes past the record size are not carried over.
  if (have_base) std::copy_n(existing.data(), kit::BbsConfigRecord::size, base.bytes);
  const HostRecords records = build_host_records(drop, options, have_base ? &base : nullptr);
  // The views point into records, which stays alive until both files are written.
  auto bytes_of = [](const std::uint8_t* b, std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(b), n);
  };
  if (!replace_file(door_file_path(dir, node_digit),
                    bytes_of(records.door_file.bytes, kit::DoorFileRecord::size), error))
    return false;
  return replace_file(config_path, bytes_of(records.bbs_config.bytes, kit::BbsConfigRecord::size),
                      error);
}

bool read_drop_file(const std::string& path, DropFile& out, std::string& error) {
  std::string bytes;
  if (!read_small_file(path, max_drop_file_size, bytes, error)) return false;
  return parse_drop_file(bytes, path, out, error);
}

bool import_drop_file(const std::string& drop_path, const std::string& dir, int node_digit,
                      const RecordOptions& options, std::string& error) {
  DropFile drop;
  if (!read_drop_file(drop_path, drop, error)) return false;
  return write_host_records(drop, options, dir, node_digit, error);
}

}  // namespace host
