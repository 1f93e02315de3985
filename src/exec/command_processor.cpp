// Locating the command processor.
#include "exec/command_processor.h"

#include <cctype>
#include <string>

#include "exec/env_table.h"
#include "exec/find_program.h"

namespace exec {

PString comspec_path;
PString comspec_args;

namespace {

bool delimiter(char c, bool slash_delimits) {
  if (c == '/') return slash_delimits;
  return std::string_view(";,=\"[]|<> \t+").find(c) != std::string_view::npos;
}

// Splits a COMSPEC-style value into the program and the arguments that precede every
// command tail, then looks the program up. True when it was found (or named a bad name,
// which ends the search as well).
bool try_setting(const std::string& value) {
  std::size_t start = value.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  std::string v = value.substr(start);
  // "/" separates DOS switches ("C:\DOS\COMMAND.COM/E:1024"), but in a host path such as
  // "/bin/sh -e" it is the folder separator.
  bool host_style = v[0] == '/' || v[0] == '.' ||
                    (v.find('\\') == std::string::npos && !(v.size() >= 2 && v[1] == ':'));
  std::size_t cut = 0;
  while (cut < v.size() && !delimiter(v[cut], !host_style)) ++cut;
  comspec_path = PString(v.substr(0, cut));
  comspec_args.clear();
  if (cut < v.size()) {
    std::string rest = v.substr(cut, 128);
    std::size_t r = rest.find_first_not_of(" \t");
    rest = r == std::string::npos ? std::string() : rest.substr(r);
    if (!rest.empty()) comspec_args = PString(rest + " ");
  }
  if (comspec_path.empty()) return false;
  return find_program(comspec_path) != kind_not_found;
}

std::string upper_tail(const PString& s) {
  std::string u = s.str();
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::size_t cut = u.find_last_of("\\/");
  return cut == std::string::npos ? u : u.substr(cut + 1);
}

}  // namespace

void locate_command_processor() {
  if (!comspec_path.empty()) return;
  if (try_setting(env_value("COMSPEC"))) return;
  if (try_setting(env_value("SHELL"))) return;
  // sh along PATH only: a file called sh in the current folder is not the command processor.
  comspec_args.clear();
  comspec_path.clear();
  for (const std::string& entry : path_folders('/')) {
    PString candidate(entry + "sh");
    if (find_program(candidate) == kind_program) {
      comspec_path = candidate;
      return;
    }
  }
}

bool command_processor_is_unix_shell() {
  std::string tail = upper_tail(comspec_path);
  return tail != "COMMAND.COM" && tail != "CMD.EXE";
}

PString command_switch() {
  return command_processor_is_unix_shell() ? "-c" : "/c";
}

void clear_command_processor() {
  comspec_path.clear();
  comspec_args.clear();
}

}  // namespace exec
