// The Hayes modem layer: AT commands built from a command table, sent with pacing, the
// modem's answer read (verbal or numeric, with or without the command echo) and classified,
// and the speed of the last connection kept. Hang-up by dropping DTR or by the escape
// sequence and the hook-on command.
#pragma once

#include <cstdint>

#include "pc/pstring.h"
#include "serial/com_port.h"

namespace modem {

// Kinds of modem answer.
enum ResultType : std::uint8_t {
  result_ok = 0,
  result_connect = 1,
  result_ring = 2,
  result_no_carrier = 3,
  result_error = 4,
  result_no_dial_tone = 6,
  result_busy = 7,
  result_no_answer = 8,
  result_voice = 9,
  result_unknown = 99,
};

// Command identifiers of the command table.
enum ModemCommand : std::uint8_t {
  cmd_answer = 1,
  cmd_repeat = 2,
  cmd_carrier = 3,
  cmd_dial = 4,
  cmd_echo = 5,
  cmd_duplex = 6,
  cmd_hook = 7,
  cmd_speaker = 8,
  cmd_online = 9,
  cmd_quiet = 10,
  cmd_register = 11,
  cmd_register_query = 12,
  cmd_pulse = 13,
  cmd_verbal = 14,
  cmd_result_set = 15,
  cmd_reset = 16,
  cmd_tone = 17,
  cmd_dcd_mode = 19,
  cmd_dtr_mode = 20,
  cmd_escape = 21,
};

struct HayesModem {
  serial::ComPort* port;
  PString command_text;
  bool verbal_response;
  bool await_response;
  char response_end;
  char line_end;
  char speed_delimiter;
  std::uint16_t response_timeout;
  std::uint16_t long_response_timeout;
  std::uint16_t command_pause;
  ShortString<10> command_prefix;
  char command_terminator;
  std::uint16_t command_flags;
  PString response_text;
  std::int16_t result_code;
  ShortString<10> error_correction_marker;
  bool error_correction;
  const std::uint8_t* command_table;
  std::uint16_t command_table_size;
  const std::uint8_t* response_table;
  std::uint16_t response_table_size;
  const std::uint8_t* result_code_table;
  std::uint16_t result_code_table_size;
  std::int32_t connect_speed;
};

void modem_create(HayesModem*& modem, serial::ComPort* port);
void modem_destroy(HayesModem*& modem);
void modem_hang_up(HayesModem* modem, std::int16_t hook_argument, bool by_dtr);
void modem_escape(HayesModem* modem);
void modem_command(HayesModem* modem, std::uint8_t identifier, std::int16_t argument);
void modem_transact(HayesModem* modem, const PString& text);
void modem_send_text(HayesModem* modem, const PString& text);
void modem_await_response(HayesModem* modem, std::uint16_t timeout);
void modem_read_response(HayesModem* modem, PString& text, std::int16_t& code,
                         std::uint16_t timeout);

int find_command(const HayesModem* modem, std::uint8_t identifier);
std::uint8_t match_response(const HayesModem* modem, const PString& reply);
std::uint8_t find_result_code(const HayesModem* modem, std::uint8_t code, std::uint16_t& value);
std::int32_t connect_speed_of(const HayesModem* modem, const PString& reply);
std::int32_t speed_of_result_value(std::uint16_t value);
PString trim_blanks(const PString& text);

// The three constant tables, each stored behind its name.
struct ModemTable {
  const char* name;
  const std::uint8_t* area;
  std::uint16_t size;
};
extern const ModemTable hayes_commands, hayes_responses, hayes_codes;

}  // namespace modem
