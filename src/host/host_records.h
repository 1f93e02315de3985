// The node's host records (TDLDOOR.DAn, TIDAL.CFn) built from a drop file of today's BBS
// packages, and written where the door will look for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "door/bbs_config_record.h"
#include "door/door_file_record.h"
#include "host/drop_file.h"

namespace host {

// Choices a launcher may make instead of taking them from the drop file.
struct RecordOptions {
  // The door's caller name is the handle, or the real name when this is set.
  bool use_real_name = false;
  // Local or remote, where the launcher knows better than the drop file (Synchronet's stdio
  // doors and WWIV on Unix write comm type 0 for remote callers). Unset: the drop file's.
  std::optional<bool> local;
  // The COM port the door opens (1..8). 0: the drop file's port when it is 1..8, else COM1.
  std::uint8_t com_port = 0;
  // Serve the port through the FOSSIL driver. Unset: when the drop file asks for one.
  std::optional<bool> fossil;
  // Lines of the caller's screen. 0: the drop file's value, else default_page_length.
  std::uint16_t page_length = 0;
  // The node number written into the door file (the host's node, shown to the caller).
  // Unset: the drop file's node number (numbers past 255 are written as 255).
  std::optional<std::int32_t> node_number;
};

// Values for what a drop file does not carry.
constexpr std::uint16_t default_page_length = 24;
constexpr std::uint16_t default_security_level = 10;  // the DOORWAY form carries none
constexpr std::uint8_t default_language = 1;          // LANGUAGE.001
constexpr std::uint8_t port_driver_uart = 0;
constexpr std::uint8_t port_driver_fossil = 3;

struct HostRecords {
  kit::DoorFileRecord door_file;
  kit::BbsConfigRecord bbs_config;
};

// The caller's door file: name, location, level, time, ANSI, page length, node, rates, port,
// local or remote. Every field the drop file does not give is zero.
kit::DoorFileRecord build_door_file(const DropFile& drop, const RecordOptions& options = {});

// The node's configuration: the BBS and sysop names where the drop file has them, the default
// colour sequences, the drivers' default port address and IRQ. With `base` (the node's existing
// TIDAL.CFn) every other byte comes from it, so a sysop's own settings stay.
kit::BbsConfigRecord build_bbs_config(const DropFile& drop,
                                      const kit::BbsConfigRecord* base = nullptr);

HostRecords build_host_records(const DropFile& drop, const RecordOptions& options = {},
                               const kit::BbsConfigRecord* base = nullptr);

// "TDLDOOR.DA" / "TIDAL.CF" + the digit, under `dir` ("" = the current directory).
std::string door_file_path(const std::string& dir, int node_digit);
std::string bbs_config_path(const std::string& dir, int node_digit);

// Writes TDLDOOR.DA<digit> and TIDAL.CF<digit> into `dir` (which must exist), each replaced
// whole (a temporary file renamed over it). A TIDAL.CF<digit> already there with its full
// record is the base of the new one. node_digit 0..9: what the door is started with (-Nx).
bool write_host_records(const DropFile& drop, const RecordOptions& options, const std::string& dir,
                        int node_digit, std::string& error);

// Reads a drop file from the host (a regular file of at most max_drop_file_size bytes) and
// parses it; the file's name gives the format.
bool read_drop_file(const std::string& path, DropFile& out, std::string& error);

// Reads, parses and writes in one: `dropfile import`.
bool import_drop_file(const std::string& drop_path, const std::string& dir, int node_digit,
                      const RecordOptions& options, std::string& error);

}  // namespace host
