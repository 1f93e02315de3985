/*
 * Drives a Hayes modem over a serial port: finds a command in a byte table, sends it slowly, then
 * reads and classifies the answer. modem_command builds the text and passes it to modem_transact,
 * which sends it and, while await_response is set, goes on to modem_await_response. Steps report
 * through the shared serial::port_status, and a nonzero value there generally ends the sequence
 * early. After an answer it holds 0 for OK or the status of the reply kind, while the details stay
 * in the HayesModem.
 */
#include "modem/modem.h"

#include <cstdlib>
#include <new>

#include "pc/io.h"
#include "serial/memory.h"
#include "serial/port_layer.h"
#include "serial/timers.h"

namespace modem {

namespace status = serial::status;

namespace {

constexpr std::uint16_t char_pause_ms = 10;  // between two characters of a command
constexpr std::int32_t dtr_drop_ticks = 8;   // DTR low when hanging up
constexpr std::int32_t guard_ticks = 27;     // silence around the escape sequence
constexpr std::size_t reply_limit = 30;      // a verbal reply is cut to this length

PString upper_copy(const PString& s) {
  PString r = s;
  // Only ASCII letters change, which is enough to compare with the capital texts of the response
  // table.
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<char>(r[i] - 32);
  return r;
}

// A whole text as a signed number; false when it is not one.
bool to_number(const PString& text, std::int64_t low, std::int64_t high, std::int64_t& out) {
  if (text.empty()) return false;
  std::string s = text.str();
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // The number must fill the whole text: "2400" passes, "2400 X" does not. On overflow strtoll
  // returns its own limit, which the callers' 16-bit and 32-bit ranges then refuse.
  if (end == s.c_str() || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

// A line that holds only the carriage return (and its line end when the port keeps
// terminators) is the blank line some modems put before the reply.
bool blank_line(const HayesModem* m, const PString& line) {
  return line == PString::of(m->response_end) || line == PString::of(m->response_end) + m->line_end;
}

}  // namespace

// Bytes up to 32 count as blank, so CR and LF go as well as spaces. copy() counts from 1, hence
// first + 1; a text of blanks alone comes back empty.
PString trim_blanks(const PString& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && text.byte(first) <= 32) ++first;
  while (last > first && text.byte(last - 1) <= 32) --last;
  return text.copy(first + 1, last - first);
}

void modem_create(HayesModem*& modem, serial::ComPort* port) {
  serial::port_status = 0;
  modem = nullptr;
  void* memory = nullptr;
  if (!serial::allocate(memory, sizeof(HayesModem))) {
    serial::report_error(port, status::no_memory);
    return;
  }
  // Built in place in memory from serial::allocate, so modem_destroy has to run the destructor
  // itself and release the same size. Fields not assigned below, such as error_correction_marker,
  // keep their initial state.
  HayesModem* m = new (memory) HayesModem{};
  m->port = port;
  m->verbal_response = false;
  m->await_response = true;
  m->response_end = '\r';
  m->line_end = '\n';
  m->speed_delimiter = '/';
  m->response_timeout = 182;
  m->long_response_timeout = 1092;
  m->command_pause = 2;
  m->command_prefix = "AT";
  m->command_terminator = '\r';
  m->command_flags = 0;
  m->result_code = -1;
  m->error_correction = false;
  m->command_table = hayes_commands.area;
  m->command_table_size = hayes_commands.size;
  m->response_table = hayes_responses.area;
  m->response_table_size = hayes_responses.size;
  m->result_code_table = hayes_codes.area;
  m->result_code_table_size = hayes_codes.size;
  m->connect_speed = 0;
  modem = m;
}

// The port is not closed or freed here; the modem only points to it.
void modem_destroy(HayesModem*& modem) {
  if (modem == nullptr) return;
  modem->~HayesModem();
  serial::release(modem, sizeof(HayesModem));
}

// Returns the offset of the entry's length byte, or -1. The length does not count itself, so the
// identifier sits at at + len and the next entry one byte further: "H" is stored as 3, 3, 'H', 7,
// with the 7 at offset 3 and the next entry at 4.
int find_command(const HayesModem* m, std::uint8_t identifier) {
  std::size_t at = 0;
  while (at < m->command_table_size && m->command_table[at] != 0) {
    std::uint8_t len = m->command_table[at];
    // An entry that would run past the table ends the search before its identifier is read.
    if (at + len >= m->command_table_size) break;
    if (m->command_table[at + len] == identifier) return static_cast<int>(at);
    at += len + 1u;
  }
  return -1;
}

// Looks for each table text anywhere in the reply, and the longest one found wins; on equal length
// the earlier entry stays. "CONNECT 2400" gives result_connect through its first seven letters,
// and a reply with no known text gives result_unknown.
std::uint8_t match_response(const HayesModem* m, const PString& reply) {
  PString up = upper_copy(reply);
  std::uint8_t best = result_unknown;
  std::size_t best_len = 0;
  std::size_t at = 0;
  while (at < m->response_table_size && m->response_table[at] != 0) {
    std::uint8_t len = m->response_table[at];
    if (at + len >= m->response_table_size) break;
    std::string_view text(reinterpret_cast<const char*>(m->response_table + at + 1), len - 1u);
    if (up.view().find(text) != std::string_view::npos) {
      if (text.size() > best_len) {
        best_len = text.size();
        best = m->response_table[at + len];
      }
      if (text.size() == up.size()) break;  // an exact match ends the walk
    }
    at += len + 1u;
  }
  return best;
}

// Entries are four bytes wide: code, value high, value low, type. Code 5 yields value 8 and
// result_connect, which speed_of_result_value turns into 1200.
std::uint8_t find_result_code(const HayesModem* m, std::uint8_t code, std::uint16_t& value) {
  value = 0;
  for (std::size_t at = 0; at + 4 <= m->result_code_table_size; at += 4) {
    const std::uint8_t* e = m->result_code_table + at;
    if (at > 0 && e[0] == 0) break;  // only the first entry can carry code 0
    if (e[0] == code) {
      value = static_cast<std::uint16_t>((e[1] << 8) | e[2]);
      return e[3];
    }
  }
  return result_unknown;
}

std::int32_t connect_speed_of(const HayesModem* m, const PString& reply) {
  PString up = upper_copy(reply);
  std::size_t at = up.pos(std::string_view("CONNECT"));
  if (at == 0) return 0;
  PString rest;
  // pos() counts from 1, so at - 1 + 7 is the index just after "CONNECT". From "CONNECT 2400/ARQ"
  // the loop collects " 2400" and stops at the delimiter, giving 2400; a bare "CONNECT" leaves
  // nothing and gives 0.
  for (std::size_t i = at - 1 + 7; i < up.size(); ++i) {
    char c = up[i];
    if (c == m->response_end || c == m->speed_delimiter) break;
    rest.push_back(c);
  }
  std::int64_t speed;
  return to_number(trim_blanks(rest), INT32_MIN, INT32_MAX, speed)
             ? static_cast<std::int32_t>(speed)
             : 0;
}

std::int32_t speed_of_result_value(std::uint16_t value) {
  // The mask drops bit 0, which modem_await_response reads as the error correction flag, so 8 and
  // 9 both mean 1200. A value with no speed of its own, like the 2 of result code 1, gives 0.
  switch (value & 0x3FE) {
    case 4:
      return 600;
    case 8:
      return 1200;
    case 16:
      return 2400;
    case 32:
      return 4800;
    case 64:
      return 7200;
    case 128:
      return 9600;
    case 256:
      return 12000;
    case 512:
      return 14400;
    default:
      return 0;
  }
}

void modem_send_text(HayesModem* m, const PString& text) {
  if (m->command_pause != 0) {
    serial::Timer timer;
    serial::timer_start(timer, m->command_pause);
    while (!serial::timed_out_or_aborted(m->port, timer)) pc::idle();
    // An abort during the pause leaves before anything is sent.
    if (serial::port_status == status::aborted) {
      serial::report_error(m->port, status::warning(status::aborted));
      return;
    }
    serial::port_status = 0;  // the pause ran out as it should
  }
  PString out = text;
  // Flag 2 asks for the terminator. It is left off when the text already holds a carriage return
  // or has no room below 255 bytes; "+++" has flags 0 and so goes out bare.
  if ((m->command_flags & 2) && !out.contains('\r') && out.size() < 255)
    out.push_back(m->command_terminator);
  for (std::size_t i = 0; i < out.size(); ++i) {
    serial::delay_ms(char_pause_ms);
    serial::put_char(m->port, out.byte(i));
    // A failed character stops the sending, with the rest of the command unsent.
    if (serial::port_status != 0) return;
  }
}

void modem_transact(HayesModem* m, const PString& text) {
  // Bytes left over from before would otherwise be taken for the answer to this command.
  serial::flush_input(m->port);
  modem_send_text(m, text);
  if (serial::port_status != 0) return;
  if (m->await_response)
    modem_await_response(m,
                         (m->command_flags & 4) ? m->long_response_timeout : m->response_timeout);
  // With no flags left, a text later passed here directly gets no terminator and the shorter
  // time-out.
  m->command_flags = 0;
}

void modem_command(HayesModem* m, std::uint8_t identifier, std::int16_t argument) {
  serial::port_status = 0;
  int at = find_command(m, identifier);
  if (at < 0) {
    serial::report_error(m->port, status::unknown_modem_command);
    return;
  }
  const std::uint8_t* e = m->command_table + at;
  std::uint8_t len = e[0];
  // The flags must be set before modem_transact, which uses them for the terminator and the
  // time-out.
  m->command_flags = e[1];
  m->command_text.assign(std::string_view(reinterpret_cast<const char*>(e + 2), len - 2u));
  if (m->command_flags & 1) m->command_text = m->command_prefix + m->command_text;
  // A negative argument is left out. cmd_hook with 0 becomes "ATH0", while cmd_dial with -1
  // becomes plain "ATD".
  if (argument >= 0) m->command_text.append(std::to_string(argument));
  // A copy, because reading the answer puts the modem's echo into command_text.
  PString text = m->command_text;
  modem_transact(m, text);
}

// Fills either text or code, and verbal_response tells which. On failure text stays empty and code
// stays -1, with the reason in port_status. The time-out applies to each wait separately, so the
// whole call can take longer.
void modem_read_response(HayesModem* m, PString& text, std::int16_t& code, std::uint16_t timeout) {
  text.clear();
  code = -1;
  serial::drain_output(m->port, timeout);
  if (serial::port_status != 0) return;
  const serial::CharSet end_of_response{static_cast<std::uint8_t>(m->response_end)};
  const serial::CharSet end_of_line{static_cast<std::uint8_t>(m->line_end)};
  for (;;) {
    std::uint8_t c;
    // The first byte is only looked at, since it decides how the rest is read: the prefix's first
    // letter means an echo, response_end a verbal reply, a digit a numeric one.
    serial::peek_char_timed(m->port, c, 1, timeout);
    if (serial::port_status != 0) return;
    if (!m->command_prefix.empty() && c == m->command_prefix.byte(0)) {
      // The modem's echo of the command: skip it.
      serial::get_string_timed(m->port, m->command_text, 0, end_of_response, timeout);
      if (serial::port_status != 0) return;
      // Back to the top to judge the byte after the echo, which starts the real answer.
      continue;
    }
    if (c == static_cast<std::uint8_t>(m->response_end)) {
      m->verbal_response = true;
      PString line;
      serial::get_string_timed(m->port, line, 0, end_of_line,
                               timeout);  // the CR LF before the reply
      if (serial::port_status != 0) return;
      // For "\r\nOK\r\n" the first read took the leading "\r\n" and this one takes "OK\r\n". If it
      // finds another blank line, one more read follows.
      serial::get_string_timed(m->port, line, 0, end_of_line, timeout);
      if (serial::port_status != 0) return;
      if (blank_line(m, line)) {
        serial::get_string_timed(m->port, line, 0, end_of_line, timeout);
        if (serial::port_status != 0) return;
      }
      text = trim_blanks(line);
      return;
    }
    if (c >= '0' && c <= '9') {
      m->verbal_response = false;
      PString line;
      serial::get_string_timed(m->port, line, 0, end_of_response, timeout);
      if (serial::port_status != 0) return;
      std::int64_t n;
      if (!to_number(trim_blanks(line), INT16_MIN, INT16_MAX, n)) {
        serial::report_error(m->port, status::warning(status::modem_unrecognised));
        return;
      }
      code = static_cast<std::int16_t>(n);
      return;
    }
    serial::report_error(m->port, status::warning(status::modem_unrecognised));
    // The rest of the unknown answer is thrown away so that it does not run into the next one.
    serial::flush_input(m->port);
    return;
  }
}

void modem_await_response(HayesModem* m, std::uint16_t timeout) {
  m->response_text.clear();
  m->result_code = -1;
  PString reply;
  std::int16_t code;
  modem_read_response(m, reply, code, timeout);
  // Without an answer, connect_speed and error_correction keep the values of the last connection.
  if (serial::port_status != 0) return;
  std::uint8_t type;
  if (m->verbal_response) {
    // Cut before it is classified, so a speed or an error correction marker beyond the limit has
    // no effect.
    reply = reply.copy(1, reply_limit);
    type = match_response(m, reply);
    if (type == result_connect) {
      m->connect_speed = connect_speed_of(m, reply);
      // An empty marker means verbal replies never report error correction.
      m->error_correction =
          !m->error_correction_marker.empty() && reply.pos(m->error_correction_marker.view()) != 0;
    }
    m->response_text = trim_blanks(reply);
  } else {
    m->result_code = code;
    std::uint16_t value;
    type = find_result_code(m, static_cast<std::uint8_t>(code & 0xFF), value);
    if (type == result_connect) {
      m->connect_speed = speed_of_result_value(value);
      m->error_correction = (value & 1) != 0;
    }
  }
  // This variable does not hide the namespace alias of the same name: before :: the compiler
  // ignores variables.
  std::uint16_t status;
  switch (type) {
    case result_ok:
      status = 0;
      break;
    case result_connect:
      status = status::modem_connect;
      break;
    case result_ring:
      status = status::modem_ring;
      break;
    case result_no_carrier:
      status = status::modem_no_carrier;
      break;
    case result_error:
      status = status::modem_error;
      break;
    case result_no_dial_tone:
      status = status::modem_no_dial_tone;
      break;
    case result_busy:
      status = status::modem_busy;
      break;
    case result_no_answer:
      status = status::modem_no_answer;
      break;
    default:
      status = status::modem_unrecognised;
      serial::report_error(m->port, status::warning(status::modem_unrecognised));
      break;
  }
  serial::port_status = status;
  // Failures are also reported as warnings. Connect and ring are left for the caller to read from
  // port_status, and an unrecognised answer was reported above.
  switch (status) {
    case status::modem_error:
    case status::modem_busy:
    case status::modem_no_dial_tone:
    case status::modem_no_carrier:
    case status::modem_no_answer:
      serial::report_error(m->port, status::warning(status));
      break;
    default:
      break;
  }
}

void modem_escape(HayesModem* m) {
  bool awaited = m->await_response;
  // Switched off so that modem_transact only sends: the answer is read further down, after the
  // second guard time. Both ways out restore the caller's setting.
  m->await_response = false;
  int at = find_command(m, cmd_escape);
  if (at < 0) {
    serial::report_error(m->port, status::unknown_modem_command);
    m->await_response = awaited;
    return;
  }
  m->command_flags = m->command_table[at + 1];
  m->command_text = "+++";
  // The modem takes "+++" as an escape only with silence on both sides; without it the characters
  // pass as data.
  serial::delay_ticks(guard_ticks);
  PString text = m->command_text;
  modem_transact(m, text);
  serial::delay_ticks(guard_ticks);
  // Takes the echo of "+++" out of the input first. modem_read_response skips only echoes that
  // begin like the command prefix and would call this one unrecognised.
  serial::wait_for_string(m->port, "+++", m->command_pause);
  modem_await_response(m, m->command_pause);
  m->await_response = awaited;
}

// Either drops DTR for a moment or returns the modem to command mode and sends the hook command,
// with 0 as argument giving "ATH0".
void modem_hang_up(HayesModem* m, std::int16_t hook_argument, bool by_dtr) {
  serial::port_status = 0;
  if (by_dtr) {
    serial::set_dtr(m->port, false);
    serial::delay_ticks(dtr_drop_ticks);
    serial::set_dtr(m->port, true);
  } else {
    modem_escape(m);
    // modem_command clears port_status on entry, so the hook command is tried even when the escape
    // got no answer.
    modem_command(m, cmd_hook, hook_argument);
  }
  // Cleared on both paths, whatever port_status says about the hang-up.
  m->connect_speed = 0;
}

}  // namespace modem
