// The protocol-independent half of a file transfer: the TransferProtocol record that a
// protocol engine (the ZMODEM sender) extends, with the port, the current file and its
// statistics, the hooks through which the door watches and steers a transfer, and the default
// file handling of the sending side (next file of a wildcard mask, open, read-ahead blocks,
// close). Also the accessors a status display reads, the CRC-32 of a whole file and DOS file
// times as seconds since 1970.
#pragma once

#include <cstdint>

#include "pc/dos.h"
#include "pc/pstring.h"
#include "serial/timers.h"
#include "transfer/port_link.h"

namespace transfer {

struct TransferProtocol;

using StatusHook = void (*)(TransferProtocol& protocol, bool starting, bool ending);
using NextFileHook = bool (*)(TransferProtocol& protocol, ShortString<79>& name);
using LogHook = void (*)(TransferProtocol& protocol, std::uint16_t event);
using IdleHook = void (*)(TransferProtocol& protocol);
using OpenFileHook = void (*)(TransferProtocol& protocol);
using ReadBlockHook = bool (*)(TransferProtocol& protocol, std::uint8_t* destination,
                               std::uint16_t& count);

// Events given to log_hook.
constexpr std::uint16_t log_file_begins = 4, log_file_received = 5, log_file_aborted = 6,
                        log_file_skipped = 7;

constexpr std::uint16_t read_buffer_size = 8192;
constexpr std::uint8_t fill_byte_sub = 26;
constexpr std::int32_t time_zone_hours = 0;

struct TransferProtocol {
  PortLink* port = nullptr;
  std::int32_t file_size = 0;
  std::uint32_t file_time = 0;  // DOS packed date and time; 0 = none
  StatusHook status_hook = nullptr;
  std::uint32_t crc_register = 0;
  std::uint16_t reply_timeout = 182;
  std::uint16_t retry_limit = 10;
  std::uint16_t block_size = 128;
  std::uint16_t protocol_options = 0;  // bit 0: send the full path
  std::uint16_t data_timeout = 1092;
  std::int32_t initial_offset = 0;
  ShortString<79> file_name;
  NextFileHook next_file_hook = nullptr;
  pc::dos::SearchRec search_state;
  ShortString<79> file_mask;
  bool first_search = true;
  LogHook log_hook = nullptr;
  IdleHook idle_hook = nullptr;
  std::int32_t bytes_remaining = 0;
  std::int32_t bytes_transferred = 0;
  std::uint16_t retries = 0;
  std::uint16_t total_errors = 0;
  serial::Timer file_clock;
  std::int32_t elapsed_ticks = 0;
  std::uint8_t status_nesting = 0;
  std::uint16_t block_overhead = 0;
  serial::Timer status_timer;
  bool status_due = false;
  std::uint16_t status_interval = 91;
  OpenFileHook open_file_hook = nullptr;
  ReadBlockHook read_block_hook = nullptr;
  pc::dos::File file_var;
  std::uint8_t* read_buffer = nullptr;
  std::int32_t buffer_start = 0;
  std::int32_t buffer_end = 0;
  std::int32_t last_read = 0;
  std::int32_t send_position = 0;
  std::int32_t data_end = 0;
  bool end_in_buffer = false;
  bool file_open = false;
  std::uint8_t saved_file_mode = 0;

  // The engine that extends this record (the ZMODEM sender), and a port link the record owns
  // when it was created for a serial port.
  void* engine = nullptr;
  PortLink* owned_port = nullptr;
};

// Creation and teardown. protocol stays null (status 8) when memory runs out.
void protocol_create(TransferProtocol*& protocol, PortLink* port, std::uint16_t options);
void protocol_destroy(TransferProtocol*& protocol);

void set_status_hook(TransferProtocol& protocol, StatusHook hook);
void set_file_mask(TransferProtocol& protocol, const PString& mask);

// For a status display.
PString get_file_name(const TransferProtocol& protocol);
std::int32_t get_file_size(const TransferProtocol& protocol);
std::int32_t get_bytes_transferred(const TransferProtocol& protocol);
std::int32_t get_bytes_remaining(const TransferProtocol& protocol);
std::int32_t get_elapsed_ticks(const TransferProtocol& protocol);
std::uint16_t get_total_errors(const TransferProtocol& protocol);
std::int32_t get_initial_offset(const TransferProtocol& protocol);

void begin_status(TransferProtocol& protocol);
void end_status(TransferProtocol& protocol);
void call_status_hook(TransferProtocol& protocol, bool starting, bool ending);
void reset_statistics(TransferProtocol& protocol);

// CRC-32 of a file (limit 0: the whole file); the register without the final complement.
std::uint32_t file_crc32(TransferProtocol& protocol, const PString& file_name, std::uint32_t limit);

// Default hooks.
bool find_next_file(TransferProtocol& protocol, ShortString<79>& name);
void open_send_file(TransferProtocol& protocol);
bool read_send_block(TransferProtocol& protocol, std::uint8_t* destination, std::uint16_t& count);
void close_send_file(TransferProtocol& protocol);

// DOS packed date and time -> seconds since 1 January 1970 00:00.
std::uint32_t unix_time_of(std::uint32_t dos_time);
// Exactly 12 octal digits, leading zeros.
PString octal_text(std::uint32_t value);
void init_time_base();

}  // namespace transfer
