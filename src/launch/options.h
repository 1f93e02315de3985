// The launcher's command line:
//   drovan-door [--bbs DIR] [--line LINE] [--telnet] [--charset CS] [--log FILE] DROPFILE --
//   PROGRAM [SWITCHES...]
#pragma once

#include <string>
#include <vector>

namespace launch {

struct Options {
  std::string bbs_dir;   // the door's own files; empty: the current directory
  std::string line;      // a line of the machine configuration; empty: chosen from the drop file
  bool telnet = false;   // the handed-over socket still carries telnet
  std::string charset;   // the caller's terminal: utf8, cp437 or auto; empty: cp437
  std::string log_path;  // messages for the sysop; empty: standard error
  std::string drop_path;
  std::vector<std::string> program;  // PROGRAM and its switches
  bool help = false, version = false;
};

// False with a one-line reason for an unknown option, a missing value, a missing drop file
// name or program, or a second drop file name. --help and --version stop the parse.
bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error);

// The --help text: usage, the options, one example per BBS package.
const char* usage_text();
const char* version_text();

}  // namespace launch
