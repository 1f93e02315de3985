// The door's command-line switches and the start-up reports on standard output.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// The two passes over the parameters: the first before the drop files are read (-?, -D, -N,
// -Q), the second after them, so -A, -C, -L and -T override what the door file says.
enum class SwitchPass { first, second };

// What the switches set beyond the run state: local console output through the video BIOS
// instead of direct video writes (-D).
struct SwitchState {
  bool direct_video = true;
};
extern SwitchState switch_state;
// Program start: direct video writes.
void init_switches();

void parse_switches(SwitchPass pass);
void set_node_from_switch(std::string_view argument);

[[noreturn]] void show_switch_help();
[[noreturn]] void command_line_error(int code, std::string_view text);
[[noreturn]] void startup_error(int code, std::string_view text);

}  // namespace kit
