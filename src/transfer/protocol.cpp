// The transfer framework: the protocol record, its statistics and status calls, and the
// sending side's default file handling through DOS.
#include "transfer/protocol.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "serial/calendar.h"
#include "serial/crc.h"
#include "serial/memory.h"
#include "serial/paths.h"
#include "serial/port_status.h"

namespace transfer {

namespace status = serial::status;

namespace {

// Day number that unix_time_of subtracts from a file's date. init_time_base replaces this starting
// value with the calendar's own answer, so both dates are then counted from the same day.
serial::DayNumber day_1970 = 25567;

// With a port the code passes through report_error, which may reduce it; without one it is stored
// unchanged.
void report(TransferProtocol& protocol, std::uint16_t code) {
  if (protocol.port != nullptr) {
    protocol.port->report_error(code);
  } else {
    serial::port_status = code;
  }
}

}  // namespace

void init_time_base() {
  day_1970 = serial::date_to_day_number(1, 1, 1970);
}

// On success port_status is 0. Both failure paths leave the pointer null, and zmodem_create tests
// the pointer as well as the status.
void protocol_create(TransferProtocol*& protocol, PortLink* port, std::uint16_t options) {
  serial::port_status = 0;
  protocol = new (std::nothrow) TransferProtocol;
  if (protocol == nullptr) {
    if (port != nullptr)
      port->report_error(status::no_memory);
    else
      serial::port_status = status::no_memory;
    return;
  }
  protocol->port = port;
  protocol->protocol_options = options;
  // The engine reaches file handling only through these pointers, so a caller may put its own
  // functions here before sending starts.
  protocol->next_file_hook = find_next_file;
  protocol->open_file_hook = open_send_file;
  protocol->read_block_hook = read_send_block;
  if (!serial::allocate(protocol->read_buffer, read_buffer_size)) {
    // Plain delete is enough: no file is open yet and there is no buffer to release.
    delete protocol;
    protocol = nullptr;
    if (port != nullptr)
      port->report_error(status::no_memory);
    else
      serial::port_status = status::no_memory;
  }
}

// Only owned_port is deleted, so a port the caller passed in survives. The engine pointer is not
// freed here, which is why zmodem_destroy releases the engine first.
void protocol_destroy(TransferProtocol*& protocol) {
  if (protocol == nullptr) return;
  close_send_file(*protocol);
  serial::release(protocol->read_buffer, read_buffer_size);
  delete protocol->owned_port;
  delete protocol;
  protocol = nullptr;
}

void set_status_hook(TransferProtocol& protocol, StatusHook hook) {
  protocol.status_hook = hook;
}

void set_file_mask(TransferProtocol& protocol, const PString& mask) {
  protocol.file_mask = mask;
}

PString get_file_name(const TransferProtocol& protocol) {
  return serial::name_part(PString(protocol.file_name));
}
std::int32_t get_file_size(const TransferProtocol& protocol) {
  return protocol.file_size;
}

std::int32_t get_bytes_transferred(const TransferProtocol& protocol) {
  // Data still in the output ring has not reached the caller: leave it out, less the framing
  // that accompanies each whole block in the queue.
  std::int32_t n = protocol.port != nullptr ? protocol.port->output_count() : 0;
  // Also guards the division below. Less than one block in the queue counts as already delivered.
  if (protocol.block_size == 0 || n < protocol.block_size) return protocol.bytes_transferred;
  // With blocks of 1024, an overhead of 20 and 2100 bytes queued, two whole blocks are waiting:
  // 2100 - 40 = 2060 data bytes are held back from the total.
  std::int32_t queued_data = n - (n / protocol.block_size) * protocol.block_overhead;
  std::int32_t done = protocol.bytes_transferred - queued_data;
  return done > 0 ? done : 0;
}

std::int32_t get_bytes_remaining(const TransferProtocol& protocol) {
  // Derived from the delivered count rather than the bytes_remaining field, so queued data still
  // counts as to be sent.
  std::int32_t left = protocol.file_size - get_bytes_transferred(protocol);
  return left > 0 ? left : 0;
}
std::int32_t get_elapsed_ticks(const TransferProtocol& protocol) {
  return protocol.elapsed_ticks;
}
std::uint16_t get_total_errors(const TransferProtocol& protocol) {
  return protocol.total_errors;
}
std::int32_t get_initial_offset(const TransferProtocol& protocol) {
  return protocol.initial_offset;
}

// port_status is put back after the hook, so nothing the display does can change the outcome the
// engine acts on.
void call_status_hook(TransferProtocol& protocol, bool starting, bool ending) {
  std::uint16_t saved = serial::port_status;
  // the engine's internal codes, which a status hook never sees
  if (serial::port_status == status::header_received ||
      serial::port_status == status::no_header_yet) {
    serial::port_status = 0;
  }
  if (protocol.status_hook != nullptr) protocol.status_hook(protocol, starting, ending);
  serial::port_status = saved;
}

void begin_status(TransferProtocol& protocol) {
  // The hook runs before the count rises, so only the outermost begin_status reports a start;
  // end_status mirrors this by lowering the count first.
  call_status_hook(protocol, protocol.status_nesting == 0, false);
  ++protocol.status_nesting;
}

void end_status(TransferProtocol& protocol) {
  // on_finish and zmodem_send_files both end the status; the second call stops here and the hook
  // sees one ending.
  if (protocol.status_nesting == 0) return;
  --protocol.status_nesting;
  call_status_hook(protocol, false, protocol.status_nesting == 0);
}

void reset_statistics(TransferProtocol& protocol) {
  // Inside a begin_status/end_status pair the current file's size is kept.
  if (protocol.status_nesting == 0) {
    protocol.file_size = 0;
    protocol.bytes_remaining = 0;
  }
  protocol.bytes_transferred = 0;
  protocol.elapsed_ticks = 0;
  protocol.retries = 0;
  protocol.total_errors = 0;
}

std::uint32_t file_crc32(TransferProtocol& protocol, const PString& file_name,
                         std::uint32_t limit) {
  std::uint8_t* work = nullptr;
  if (!serial::allocate(work, read_buffer_size)) {
    report(protocol, status::warning(status::no_memory));
    return 0;
  }
  std::uint32_t crc = 0xFFFFFFFFu;
  pc::dos::File file;
  file.assign(file_name.view());
  std::uint8_t saved_mode = pc::dos::file_mode();
  // The open mode is shared by later opens too, so it is restored before the result is tested, on
  // success and failure alike.
  pc::dos::set_file_mode(serial::send_file_open_mode());
  int rc = file.reset(1);
  pc::dos::set_file_mode(saved_mode);
  if (rc != 0) {
    report(protocol, status::warning(rc));
    serial::release(work, read_buffer_size);
    return crc;
  }
  std::uint32_t total = 0;
  for (;;) {
    std::uint16_t want = read_buffer_size;
    if (limit != 0) {
      if (total >= limit) break;
      // A limit of 10000 reads 8192 bytes, then 1808, and the test above ends the loop.
      want = static_cast<std::uint16_t>(std::min<std::uint32_t>(want, limit - total));
    }
    std::uint16_t got = 0;
    if (file.read(work, want, &got) != 0 || got == 0) break;
    for (std::uint16_t i = 0; i < got; ++i) crc = serial::crc32_update(crc, work[i]);
    total += got;
  }
  file.close();
  serial::release(work, read_buffer_size);
  return crc;
}

bool find_next_file(TransferProtocol& protocol, ShortString<79>& name) {
  serial::port_status = 0;
  name = ShortString<79>();
  if (protocol.file_mask.size() == 0) {
    report(protocol, status::no_file_mask);
    // report may have stored the code reduced; the full code is put back.
    serial::port_status = status::no_file_mask;
    return false;
  }
  int rc;
  if (protocol.first_search) {
    rc = pc::dos::find_first(protocol.file_mask.view(),
                             pc::dos::attr_read_only | pc::dos::attr_hidden | pc::dos::attr_system |
                                 pc::dos::attr_archive,
                             protocol.search_state);
    if (rc == pc::dos::no_more_files) {
      // Only an empty first search is an error. When find_next runs out, port_status stays 0 and
      // the sender closes the session normally.
      report(protocol, status::no_file);
      return false;
    }
    protocol.first_search = false;
  } else {
    rc = pc::dos::find_next(protocol.search_state);
  }
  if (rc != 0) {
    if (rc == pc::dos::path_not_found) report(protocol, status::directory_not_found);
    return false;
  }
  // The search yields a bare name, so the mask's directory goes in front: C:\UP\*.ZIP with A.ZIP
  // gives C:\UP\A.ZIP.
  name = serial::add_backslash(serial::directory_part(PString(protocol.file_mask))) +
         std::string_view(protocol.search_state.name);
  return true;
}

// Success shows only as port_status 0, which on_next_file tests; a file that is already open
// counts as success.
void open_send_file(TransferProtocol& protocol) {
  serial::port_status = 0;
  if (protocol.file_open) return;
  if (protocol.file_name.size() == 0) {
    report(protocol, pc::dos::file_not_found);
    return;
  }
  protocol.saved_file_mode = pc::dos::file_mode();
  pc::dos::set_file_mode(serial::send_file_open_mode());
  protocol.file_var.assign(protocol.file_name.view());
  int rc = protocol.file_var.reset(1);
  pc::dos::set_file_mode(protocol.saved_file_mode);
  if (rc != 0) {
    report(protocol, static_cast<std::uint16_t>(rc));
    return;
  }
  std::uint32_t size = 0;
  protocol.file_var.size(size);
  protocol.file_size = static_cast<std::int32_t>(size);
  protocol.bytes_remaining = protocol.file_size;
  call_status_hook(protocol, false, false);
  std::uint32_t packed = 0;
  if (pc::dos::get_file_time(protocol.file_var.handle(), packed) == 0)
    protocol.file_time = packed;
  else
    protocol.file_time = 0;
  // An empty window at 0 makes the first read_send_block go to the disk, wherever the receiver
  // asks to start.
  protocol.buffer_start = 0;
  protocol.buffer_end = 0;
  protocol.last_read = 0;
  protocol.end_in_buffer = false;
  protocol.file_open = true;
}

// Serves blocks from a window of the file, buffer_start to buffer_end. count comes in as the size
// wanted, at most read_buffer_size, and goes out as the real data bytes; destination needs room
// for the full size, as filler is copied too. True means the end of the file or an error, so
// port_status must be checked first.
bool read_send_block(TransferProtocol& protocol, std::uint8_t* destination, std::uint16_t& count) {
  serial::port_status = 0;
  const std::int32_t p = protocol.send_position;
  const std::int32_t k = count;
  // A jump forward or a step back starts the buffer afresh at p.
  if (p > protocol.buffer_end || p < protocol.last_read) protocol.buffer_end = p;
  if (p + k > protocol.buffer_end) {
    // With the end of the file in the buffer only the bytes before it are still valid: behind
    // it lies the SUB filler, which a larger block reaching past the buffer must not take for
    // data (the file goes on being read where its data ended).
    if (protocol.end_in_buffer && protocol.data_end < protocol.buffer_end)
      protocol.buffer_end = std::max(protocol.data_end, p);
    // With a window of 0 to 8192, a 1024-byte block at 7680 keeps the last 512 bytes, moves them
    // to the front and reads 7680 more from 8192.
    std::int32_t keep = protocol.buffer_end - p;
    if (keep > 0) {
      std::memmove(protocol.read_buffer, protocol.read_buffer + (p - protocol.buffer_start),
                   static_cast<std::size_t>(keep));
    } else {
      keep = 0;
    }
    std::uint16_t want = static_cast<std::uint16_t>(read_buffer_size - keep);
    std::uint16_t got = 0;
    // The seek is needed because a restart can move buffer_end away from where the last read
    // stopped.
    int rc = protocol.file_var.seek(static_cast<std::uint32_t>(protocol.buffer_end));
    if (rc == 0) rc = protocol.file_var.read(protocol.read_buffer + keep, want, &got);
    if (rc != 0) {
      report(protocol, static_cast<std::uint16_t>(rc));
      count = 0;
      return true;
    }
    protocol.buffer_start = p;
    // The window counts as full even after a short read; data_end marks where real data stops.
    protocol.buffer_end = p + read_buffer_size;
    if (got < want) {
      protocol.data_end = p + keep + got;
      std::memset(protocol.read_buffer + keep + got, fill_byte_sub,
                  static_cast<std::size_t>(want - got));
      protocol.end_in_buffer = true;
    } else {
      // A file ending exactly at the window's end is not noticed yet: its last full block returns
      // false, and the next call returns true with count 0.
      protocol.end_in_buffer = false;
    }
  }
  std::memcpy(destination, protocol.read_buffer + (p - protocol.buffer_start),
              static_cast<std::size_t>(k));
  protocol.last_read = p;
  if (protocol.end_in_buffer && p + k >= protocol.data_end) {
    // In a 10000-byte file, a 1024-byte block at 9216 leaves 784 bytes.
    std::int32_t left = protocol.data_end - p;
    count = static_cast<std::uint16_t>(left > 0 ? left : 0);
    return true;
  }
  return false;
}

void close_send_file(TransferProtocol& protocol) {
  // The flag lets the skip, abort and destroy paths all call this while the file is closed only
  // once.
  if (protocol.file_open) protocol.file_var.close();
  protocol.file_open = false;
}

std::uint32_t unix_time_of(std::uint32_t dos_time) {
  pc::dos::DateTime dt = pc::dos::unpack_time(dos_time);
  serial::DayNumber day = serial::date_to_day_number(static_cast<std::uint8_t>(dt.day),
                                                     static_cast<std::uint8_t>(dt.month), dt.year);
  std::int32_t seconds =
      serial::time_to_seconds(static_cast<std::uint8_t>(dt.hour), static_cast<std::uint8_t>(dt.min),
                              static_cast<std::uint8_t>(dt.sec));
  std::int32_t days = static_cast<std::int32_t>(day) - day_1970;
  seconds -= time_zone_hours * 3600;
  // Borrows a day when the zone offset crosses midnight: 00:30 in zone 1 gives -1800, which
  // becomes 84600 on the day before.
  while (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // An invalid date, or one before 1970, gives 0.
  if (day == serial::no_date || days < 0) return 0;
  return static_cast<std::uint32_t>(days) * 86400u + static_cast<std::uint32_t>(seconds);
}

PString octal_text(std::uint32_t value) {
  char digits[12];
  // Filled from the right, three bits a digit. Twelve digits hold 36 bits, so a 32-bit value fits:
  // 8 becomes 000000000010.
  for (int i = 11; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  return PString(std::string_view(digits, 12));
}

}  // namespace transfer
