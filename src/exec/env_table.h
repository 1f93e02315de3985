// The environment for child programs: an editable copy of the program's DOS environment,
// built on first use, one slot per NAME=value string (an empty slot is a removed variable).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/pstring.h"

namespace exec {

struct EnvTable {
  bool built = false;
  // Entries are kept at full length: a host PATH or LS_COLORS is often longer than 255
  // characters, and a child must get it whole.
  std::vector<std::unique_ptr<std::string>> slots;
  std::size_t count() const { return slots.size(); }
};
extern EnvTable env_table;

// Builds env_table from the program's environment when it does not exist yet.
void build_env_table();
// The value of a variable (exact name): from env_table when it exists, else from the
// program's environment; empty when absent. get_env cuts at 255 characters; env_value does
// not (PATH search).
PString get_env(std::string_view name);
std::string env_value(std::string_view name);
// Sets NAME=value (the name upper-cased), or removes NAME with "NAME=".
void set_env(const PString& entry);
// The non-empty entries, in table order (the child's environment block).
std::vector<std::string> env_block();
// Forgets the table (module initialisation).
void clear_env_table();

}  // namespace exec
