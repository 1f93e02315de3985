// What the output path reads from the program above it: the caller's port, local mode, the
// carrier check, ANSI, quiet mode and the three translation switches. The door keeps these in
// its run state (which extends this record) and installs that record at start; until then
// output works from a record of its own with the same defaults.
#pragma once

namespace serial {
struct ComPort;
}

namespace output {

struct OutputSettings {
  bool expand_macros = true;
  bool expand_pipe_codes = true;
  bool expand_colour_codes = true;
  bool ansi_enabled = false;
  bool local_mode = true;
  bool carrier_check = true;
  bool quiet_mode = false;
  serial::ComPort* port = nullptr;
};

// The record in force; read on every text, so it is one pointer away.
extern OutputSettings* active_output_settings;
inline OutputSettings& output_settings() {
  return *active_output_settings;
}

// Makes `settings` the record output reads from now on; it must outlive every output call.
void install_output_settings(OutputSettings& settings);
// Program start: output's own record, at its defaults, is the one in force.
void init_output_settings();

}  // namespace output
