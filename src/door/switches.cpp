/*
 * Reads the door's command-line switches into the shared door state and prints the start-up
 * reports that end the program. parse_switches walks the same parameters once per pass, and each
 * switch letter takes effect in just one of them. The help and both error reports finish in halt,
 * so nothing after a call to them runs.
 */
#include "door/switches.h"

#include <cctype>
#include <string>

#include "door/door_state.h"
#include "pc/console.h"
#include "pc/runtime.h"

namespace kit {

SwitchState switch_state;

void init_switches() {
  switch_state = SwitchState();
}

namespace {

void out(std::string_view text) {
  pc::console::stdout_write(text);
}
void out_line(std::string_view text = {}) {
  std::string line(text);
  line += '\n';
  out(line);
}

}  // namespace

void parse_switches(SwitchPass pass) {
  int count = pc::runtime::param_count();
  // Parameters before first_switch_index are not looked at.
  for (int i = door.first_switch_index; i <= count; ++i) {
    std::string argument = pc::runtime::param_str(i);
    // A lone "-" or a word without '/' or '-' in front ends the program with code 1.
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-'))
      command_line_error(1, {});
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
    // A letter without a case in this pass is passed over without a report, since it may belong to
    // the other one.
    if (pass == SwitchPass::first) {
      switch (letter) {
        case '?':
          // Does not return, so control cannot fall into the case for 'D'.
          show_switch_help();
        case 'D':
          switch_state.direct_video = false;
          break;
        case 'N':
          set_node_from_switch(argument);
          break;
        case 'Q':
          door.quiet_mode = true;
          break;
        default:
          break;
      }
    } else {
      switch (letter) {
        case 'A':
          door.ansi_enabled = false;
          break;
        case 'C':
          door.carrier_check = false;
          break;
        case 'L':
          door.local_mode = true;
          break;
        case 'T':
          door.time_limit_enforced = false;
          break;
        default:
          break;
      }
    }
  }
}

void set_node_from_switch(std::string_view argument) {
  if (argument.size() > 3) command_line_error(2, {});
  std::uint8_t node = 0;
  if (argument.size() == 3 && argument[2] >= '0' && argument[2] <= '9')
    node = static_cast<std::uint8_t>(argument[2] - '0');
  door.node_number = node;
}

void show_switch_help() {
  out_line();
  out_line(" Valid command line switches for all doors written with DROVAN Version 2.66");
  out_line();
  out_line(" -A  Force no ANSI color switch");
  out_line(" -C  Force no carrier checking switch");
  out_line(" -D  Force no direct screen writes switch");
  out_line(" -L  Force local mode switch");
  out_line(" -N  Node number switch");
  out_line(" -T  Time limit override switch");
  out_line(" -Q  Local quiet mode switch");
  out_line(" -?  This help screen switch");
  out_line();
  const std::string credit = "[ DROVAN 2.66 door kit ]";
  // Centres the credit in an 80-column rule: its 24 characters leave 28 on each side. With an odd
  // length the right side takes the extra character.
  std::size_t left = (80 - credit.size()) / 2;
  std::string rule(left, '\xC4');
  rule += credit;
  rule.append(80 - left - credit.size(), '\xC4');
  out_line(rule);
  pc::runtime::halt(0);
}

// The code is both printed and used as the exit code. Codes 1 and 2 bring their own message, which
// follows the caller's text if there is any.
void command_line_error(int code, std::string_view text) {
  out_line();
  out_line("DROVAN 2.66: Abnormal termination.");
  std::string report = "ERROR #" + std::to_string(code) + " ";
  if (!text.empty()) {
    report += text;
    report += '\n';
  }
  if (code == 1) report += "Unknown or incorrect argument on command line.";
  if (code == 2) report += "Invalid or missing value in -N:x. \"x\" should be 0..9";
  out_line(report);
  out_line();
  out_line("Use /? or -? for help with command line switches...");
  out_line();
  pc::runtime::halt(code);
}

// Character 0x07 sounds the bell, and the code becomes the exit code.
void startup_error(int code, std::string_view text) {
  std::string report = "\n";
  report += text;
  report += "\x07\n";
  report += "Error code: " + std::to_string(code) + "\n";
  out(report);
  pc::runtime::halt(code);
}

}  // namespace kit
