// The environment table for child programs.
#include "exec/env_table.h"

#include <cctype>

#include "pc/dos.h"

namespace exec {

// Keeps an editable copy of the program's environment to pass to child programs. The first set_env
// call, or build_env_table itself, copies it into shared slots; until then lookups read the
// program's own environment and env_block returns nothing. Removing a variable empties its slot,
// so every walk over the table has to skip null slots. clear_env_table drops all edits and returns
// to the unbuilt state.
EnvTable env_table;

namespace {

// The name of an entry (text before the first '='), or npos when it has none.
std::size_t name_end(const std::string& entry) {
  return entry.find('=');
}

bool same_name_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

void build_env_table() {
  if (env_table.built) return;
  env_table.slots.clear();
  for (const std::string& e : pc::dos::environment())
    env_table.slots.push_back(std::make_unique<std::string>(e));
  env_table.built = true;
}

void clear_env_table() {
  env_table = EnvTable{};
}

// Case matters here, unlike in set_env, and an entry without "=" is passed over.
std::string env_value(std::string_view name) {
  if (!env_table.built) return pc::dos::get_env(name);
  for (const auto& slot : env_table.slots) {
    if (!slot) continue;
    std::size_t eq = name_end(*slot);
    if (eq != std::string::npos && std::string_view(*slot).substr(0, eq) == name)
      return slot->substr(eq + 1);
  }
  return {};
}

PString get_env(std::string_view name) {
  return PString(env_value(name));
}

void set_env(const PString& entry) {
  build_env_table();
  std::string e = entry.str();
  std::size_t eq = e.find('=');
  if (eq == std::string::npos) return;
  // Only the name is upper-cased, so "Temp=c:\Work" is stored as "TEMP=c:\Work".
  for (std::size_t i = 0; i <= eq; ++i)
    e[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(e[i])));
  std::string_view name(e.data(), eq);
  // "TEMP=" has its "=" at index 4 and size 5, so it has no value and means removal.
  bool has_value = eq + 1 < e.size();
  for (auto& slot : env_table.slots) {
    if (!slot) continue;
    std::size_t seq = name_end(*slot);
    if (seq == std::string::npos || !same_name_nocase(std::string_view(*slot).substr(0, seq), name))
      continue;
    // Replaces the first match in its own slot, which keeps the table order; with no value the
    // slot stays empty.
    slot.reset();
    if (has_value) slot = std::make_unique<std::string>(e);
    return;
  }
  if (has_value) env_table.slots.push_back(std::make_unique<std::string>(e));
}

std::vector<std::string> env_block() {
  std::vector<std::string> out;
  for (const auto& slot : env_table.slots)
    if (slot && !slot->empty()) out.push_back(*slot);
  return out;
}

}  // namespace exec
