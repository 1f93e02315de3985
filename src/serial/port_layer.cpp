/*
 * Builds timed reads, strings, blocks and pattern waits out of the drivers' single-byte
 * operations. Results travel through the shared port_status: the transfer routines clear it on
 * entry, failures go through report_error, and callers test it afterwards. Waits poll against a
 * Timer and the port's abort check. Ports with buffered_input set can be scanned ahead before any
 * byte is taken; the others are read byte by byte from the driver.
 */
#include "serial/port_layer.h"

#include <cstring>

#include "pc/io.h"

namespace serial {

namespace {

bool option(const ComPort* port, std::uint16_t bit) {
  return (port->options & bit) != 0;
}

std::uint8_t upper(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c;
}

// Polls `ready` until it holds, the timer expires or the abort check fires, idling between
// polls so a wait costs no CPU. Returns 0, timed_out or aborted.
template <class Ready>
std::uint16_t wait_until(ComPort* port, const Timer& timer, Ready ready) {
  for (;;) {
    if (ready()) return 0;
    if (timed_out_or_aborted(port, timer)) return port_status;
    pc::idle();
  }
}

PString bytes_to_string(const std::uint8_t* bytes, std::size_t n) {
  return PString(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

}  // namespace

void init_port_layer() {}

// Adds the other case of each letter in the set. Both passes reach slightly past the letters, so
// '[' (91) also brings in '{' (123); control characters such as CR are unaffected.
CharSet fold_case(const CharSet& set) {
  CharSet r = set;
  for (int c = 64; c <= 96; ++c)
    if (r.has(static_cast<std::uint8_t>(c))) r.add(static_cast<std::uint8_t>(c + 32));
  for (int c = 96; c <= 128; ++c)
    if (r.has(static_cast<std::uint8_t>(c))) r.add(static_cast<std::uint8_t>(c - 32));
  return r;
}

void flush_input(ComPort* port) {
  flush_buffers(port, true, false);
}
void flush_output(ComPort* port) {
  flush_buffers(port, false, true);
}

std::uint16_t input_count(ComPort* port) {
  std::uint16_t in_free, out_free, in_used, out_used;
  buffer_counts(port, in_free, out_free, in_used, out_used);
  return in_used;
}

std::uint16_t output_count(ComPort* port) {
  std::uint16_t in_free, out_free, in_used, out_used;
  buffer_counts(port, in_free, out_free, in_used, out_used);
  return out_used;
}

std::uint16_t output_free(ComPort* port) {
  std::uint16_t in_free, out_free, in_used, out_used;
  buffer_counts(port, in_free, out_free, in_used, out_used);
  return out_free;
}

// Watches the ring's count only; whether the UART has finished sending the last byte is for
// transmitter_empty to tell.
void drain_output(ComPort* port, std::uint16_t ticks) {
  port_status = 0;
  Timer timer;
  timer_start(timer, ticks);
  while (port_status == 0 && port->out_count != 0) {
    if (timed_out_or_aborted(port, timer)) {
      report_error(port, status::warning(port_status));
      return;
    }
    pc::idle();
  }
}

void enable_hw_flow(ComPort* port, std::uint16_t full_mark, std::uint16_t resume_mark,
                    std::uint16_t flow_options) {
  set_hw_flow(port, true, full_mark, resume_mark, flow_options);
}

// set_modem_lines sets both lines at once, so the other one is passed as modem_control last
// recorded it: bit 0 DTR, bit 1 RTS.
void set_dtr(ComPort* port, bool on) {
  set_modem_lines(port, on, (port->modem_control & 0x02) != 0);
}

void set_rts(ComPort* port, bool on) {
  set_modem_lines(port, (port->modem_control & 0x01) != 0, on);
}

// Returns the full status just read but leaves only the keep_mask bits stored: reading 0xB1 with
// mask 0x0F returns 0xB1 and stores 0x01. The guards keep an interrupt from changing the field in
// the middle of an update.
std::uint8_t modem_status(ComPort* port, std::uint8_t keep_mask) {
  std::uint8_t value;
  {
    pc::InterruptGuard guard;
    port->modem_status = read_modem_status(port);
    value = port->modem_status;
  }
  {
    pc::InterruptGuard guard;
    port->modem_status &= keep_mask;
  }
  return value;
}

bool carrier_detect(ComPort* port) {
  return (modem_status(port, 0xFF) & 0x80) != 0;
}

bool transmitter_empty(ComPort* port) {
  port->line_status = read_line_status(port);
  return (port->line_status & 0x40) != 0;
}

// Leaves the plain code in port_status; callers turn it into a warning and report it. Expiry is
// tested first, so it wins when both hold.
bool timed_out_or_aborted(ComPort* port, const Timer& timer) {
  if (timer_expired(timer)) {
    port_status = status::timed_out;
    return true;
  }
  if (port->abort_check != nullptr && port->abort_check()) {
    port_status = status::aborted;
    return true;
  }
  return false;
}

void get_char_timed(ComPort* port, std::uint8_t& byte, std::uint16_t ticks) {
  port_status = 0;
  byte = 255;
  // A byte already waiting is delivered before the timer or the abort check is looked at, so even
  // a wait of 0 ticks can succeed.
  if (char_ready(port)) {
    get_char(port, byte);
    return;
  }
  Timer timer;
  timer_start(timer, ticks);
  std::uint16_t code = wait_until(port, timer, [&] { return char_ready(port); });
  if (code != 0) {
    report_error(port, status::warning(code));
    byte = 255;
    return;
  }
  get_char(port, byte);
}

void peek_char_timed(ComPort* port, std::uint8_t& byte, std::uint16_t position,
                     std::uint16_t ticks) {
  port_status = 0;
  byte = 255;
  // Position 1 needs just one waiting byte, which char_ready can answer; deeper positions need
  // that many bytes counted.
  auto ready = [&] { return position == 1 ? char_ready(port) : input_count(port) >= position; };
  if (ready()) {
    peek_char(port, byte, position);
    return;
  }
  Timer timer;
  timer_start(timer, ticks);
  std::uint16_t code = wait_until(port, timer, ready);
  if (code != 0) {
    report_error(port, status::warning(code));
    return;
  }
  peek_char(port, byte, position);
}

bool line_ready(ComPort* port, std::uint8_t max_length, const CharSet& terminators) {
  if (!port->buffered_input) {
    report_error(port, status::no_input_ring);
    return false;
  }
  std::uint16_t n = input_count(port);
  // The length test needs no scan and so comes first; a max_length of 0 means no limit and leaves
  // only a terminator to complete the line. Bytes are peeked, never taken.
  if (max_length > 0 && max_length <= n) return true;
  if (terminators.empty()) return false;
  CharSet set = option(port, opt_ignore_case) ? fold_case(terminators) : terminators;
  for (std::uint16_t i = 1; i <= n; ++i) {
    std::uint8_t c;
    peek_char(port, c, i);
    if (set.has(c)) return true;
  }
  return false;
}

namespace {

// Collects bytes from fetch until a terminator, max_length bytes (0: no limit) or 255 bytes
// (string_too_long). fetch(i, byte) gives the i-th byte, or sets the status and returns false;
// the bytes before it are then the text.
template <typename Fetch>
void collect_string(ComPort* port, PString& s, std::uint8_t max_length, const CharSet& set,
                    Fetch fetch) {
  std::uint8_t buf[256];
  std::size_t i = 1;
  bool on_terminator = false;
  for (;;) {
    std::uint8_t c = 0;
    if (!fetch(i, c)) {
      s = bytes_to_string(buf, i - 1);
      return;
    }
    buf[i - 1] = c;
    on_terminator = set.has(c);
    if (on_terminator || (max_length > 0 && i >= max_length)) break;
    // The limit is checked before the next fetch, so a 256th byte stays in the port for a later
    // read.
    if (++i > 255) {
      report_error(port, status::warning(status::string_too_long));
      s = bytes_to_string(buf, 255);
      return;
    }
  }
  // The terminator is counted in i: O, K, CR stops at i = 3, and the text is the first 2 bytes
  // unless opt_keep_terminator is set.
  if (on_terminator && !option(port, opt_keep_terminator)) --i;
  s = bytes_to_string(buf, i);
}

}  // namespace

void get_string(ComPort* port, PString& s, std::uint8_t max_length, const CharSet& terminators) {
  port_status = 0;
  s.clear();
  if (max_length == 0 && terminators.empty()) {
    report_error(port, status::bad_argument);
    return;
  }
  CharSet set = option(port, opt_ignore_case) ? fold_case(terminators) : terminators;
  // Without opt_partial_strings a ring port must hold the complete string before any byte is
  // taken, so an unfinished line stays in the ring for a later call.
  if (!option(port, opt_partial_strings) && port->buffered_input &&
      !line_ready(port, max_length, set)) {
    report_error(port, status::warning(status::nothing_waiting));
    return;
  }
  collect_string(port, s, max_length, set, [port](std::size_t i, std::uint8_t& c) {
    if (!char_ready(port)) {
      // At i = 1 nothing has been taken; later, the bytes already collected are returned as a
      // shortened text.
      report_error(port, i == 1 ? status::warning(status::nothing_waiting)
                                : status::warning(status::string_cut_short));
      return false;
    }
    get_char(port, c);
    return port_status == 0;
  });
}

void get_string_timed(ComPort* port, PString& s, std::uint8_t max_length,
                      const CharSet& terminators, std::uint16_t ticks) {
  port_status = 0;
  s.clear();
  Timer timer;
  timer_start(timer, ticks);
  CharSet set = option(port, opt_ignore_case) ? fold_case(terminators) : terminators;
  if (port->buffered_input) {
    // Here the time-out covers the whole string. If it passes without opt_partial_strings, s stays
    // empty and the ring keeps its bytes; with it, whatever has arrived is still collected.
    std::uint16_t code = wait_until(port, timer, [&] { return line_ready(port, max_length, set); });
    if (code != 0 && !option(port, opt_partial_strings)) {
      report_error(port, status::warning(code));
      return;
    }
    get_string(port, s, max_length, set);
    // get_string has cleared the status, so the wait's code is put back when the read succeeded or
    // merely ran short. Other errors, such as string_too_long, stand.
    std::uint16_t plain_code = status::base(port_status);
    if (code != 0 && (port_status == 0 || plain_code == status::nothing_waiting ||
                      plain_code == status::string_cut_short))
      report_error(port, status::warning(code));
    return;
  }
  // Without an input ring every byte is fetched from the driver with the full time-out.
  collect_string(port, s, max_length, set, [port, ticks](std::size_t, std::uint8_t& c) {
    get_char_timed(port, c, ticks);
    if (port_status == 0) return true;
    if (status::base(port_status) == status::nothing_waiting)
      report_error(port, status::warning(status::string_cut_short));
    return false;
  });
}

void put_string(ComPort* port, const PString& s) {
  port_status = 0;
  // Room for the whole string is checked before the first byte, so a full buffer refuses all of it
  // instead of cutting it.
  if (!option(port, opt_write_unchecked) && output_free(port) < s.size()) {
    report_error(port, status::warning(status::buffer_full));
    return;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    put_char(port, s.byte(i));
    if (port_status != 0) return;
  }
}

void put_block(ComPort* port, const std::uint8_t* bytes, std::uint16_t length,
               std::uint16_t& written) {
  port_status = 0;
  written = 0;
  if (length == 0) {
    report_error(port, status::bad_argument);
    return;
  }
  if (!option(port, opt_write_unchecked) && output_free(port) < length) {
    report_error(port, status::warning(status::buffer_full));
    return;
  }
  for (std::uint16_t i = 0; i < length; ++i) {
    put_char(port, bytes[i]);
    if (port_status != 0) return;
    // Counts accepted bytes only, so after a failure the caller knows where to resume.
    ++written;
  }
}

void put_block_direct(ComPort* port, const std::uint8_t* bytes, std::uint16_t length,
                      std::uint16_t& written) {
  port_status = 0;
  written = 0;
  if (length == 0) {
    report_error(port, status::bad_argument);
    return;
  }
  if (!port->buffered_input) {
    put_block(port, bytes, length, written);
    return;
  }
  std::uint16_t free = output_free(port);
  if (free < length) {
    if (!option(port, opt_write_unchecked)) {
      report_error(port, status::warning(status::buffer_full));
      return;
    }
    // An unchecked write is cut to the free space so that it cannot overwrite unsent bytes;
    // written then tells how much went in.
    length = free;
  }
  {
    // The transmit interrupt works on the same ring, so the copy, head, count and start are done
    // as one step.
    pc::InterruptGuard guard;
    std::size_t room_to_end = static_cast<std::size_t>(port->out_end - port->out_head);
    // The copy splits only when it runs past the end. In a 100-byte ring with head at 90 and tail
    // at 40, 25 bytes go as 10 at 90 to 99 and 15 at the start, leaving head at 15. With head
    // below tail the free space is one run.
    if (port->out_head >= port->out_tail && room_to_end < length) {
      std::memcpy(port->out_head, bytes, room_to_end);
      std::memcpy(port->out_buffer, bytes + room_to_end, length - room_to_end);
      port->out_head = port->out_buffer + (length - room_to_end);
    } else {
      std::memcpy(port->out_head, bytes, length);
      port->out_head += length;
    }
    port->out_count = static_cast<std::uint16_t>(port->out_count + length);
    // A block ending exactly at out_end takes the unsplit branch, so the head is wrapped here.
    if (port->out_head == port->out_end) port->out_head = port->out_buffer;
    start_transmit(port);
  }
  written = length;
}

void wait_for_string(ComPort* port, const PString& pattern, std::uint16_t ticks) {
  port_status = 0;
  bool fold = option(port, opt_ignore_case);
  PString pat = pattern;
  if (fold)
    for (std::size_t i = 0; i < pat.size(); ++i) pat[i] = static_cast<char>(upper(pat.byte(i)));
  Timer timer;
  timer_start(timer, ticks);
  // m counts the pattern bytes matched so far. For pattern AAB the input AAAB is not recognised:
  // the third A sets m back to 1, and B then meets the second A. An empty pattern never matches,
  // so input is discarded until the time-out or an abort.
  std::size_t m = 0;
  for (;;) {
    if (char_ready(port)) {
      std::uint8_t c;
      get_char(port, c);
      if (port_status != 0) return;
      if (fold) c = upper(c);
      ++m;
      if (m <= pat.size() && c == pat.byte(m - 1)) {
        if (m == pat.size()) return;
      } else {
        // No back-tracking: a failed partial match restarts from the failing byte only.
        m = (!pat.empty() && c == pat.byte(0)) ? 1 : 0;
      }
      // A steady stream of other bytes must not hold off the time-out.
      if (timed_out_or_aborted(port, timer)) break;
      continue;
    }
    if (timed_out_or_aborted(port, timer)) break;
    pc::idle();
  }
  report_error(port, status::warning(port_status));
}

void set_abort_check(ComPort* port, AbortCheck check) {
  port->abort_check = check;
}

// Protected bits are masked out of the request here and in clear_port_options, so neither can
// change them.
void set_port_options(ComPort* port, std::uint16_t bits) {
  port->options = static_cast<std::uint16_t>(port->options | (bits & ~protected_port_options));
}

void clear_port_options(ComPort* port, std::uint16_t bits) {
  port->options = static_cast<std::uint16_t>(port->options & ~(bits & ~protected_port_options));
}

// True only when all the given bits are set, protected ones included.
bool port_options_set(ComPort* port, std::uint16_t bits) {
  return (port->options & bits) == bits;
}

}  // namespace serial
