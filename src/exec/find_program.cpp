// find_program: NAME.COM, NAME.EXE, NAME.BAT, then NAME itself when the host can run it, in
// the named folder; a bare name also along PATH.
#include "exec/find_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "exec/command_processor.h"
#include "exec/env_table.h"
#include "exec/split_path.h"
#include "pc/dos.h"

namespace exec {

namespace {

bool is_file(const std::string& dos_name) {
  std::string host = pc::dos::host_path(dos_name);
  struct stat st;
  return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool host_executable(const std::string& dos_name) {
  std::string host = pc::dos::host_path(dos_name);
  return is_file(dos_name) && ::access(host.c_str(), X_OK) == 0;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Looks for one name where it stands: split and checked, then as given when it has an
// extension, else with each program extension and bare; sets given_place when the name had a
// drive or folder and leaf to its file name and extension.
std::int16_t find_here(PString& name, bool& given_place, std::string& leaf) {
  SplitName parts;
  std::int16_t flags = split_path(name, 1, parts);
  if (flags < 0) return flags;
  given_place = (flags & (split_drive | split_directory)) != 0;
  leaf = parts.file.str() + (parts.extension.empty() ? "" : "." + parts.extension.str());
  if ((flags & split_wildcard) || !(flags & split_file_name)) return split_malformed;
  if (flags & split_extension) {
    if (!(flags & split_found)) return kind_not_found;
    name = parts.full;
    return upper(parts.extension.str()) == "BAT" ? kind_batch : kind_program;
  }
  const std::string full = parts.full.str();
  static const struct {
    const char* ext;
    std::int16_t kind;
  } tries[] = {{".COM", kind_program}, {".EXE", kind_program}, {".BAT", kind_batch}};
  for (const auto& t : tries)
    if (is_file(full + t.ext)) {
      name = PString(full + t.ext);
      return t.kind;
    }
  // A host program (or a "#!" script with its execute bit) goes by its bare name.
  if (host_executable(full)) {
    name = parts.full;
    return kind_program;
  }
  return kind_not_found;
}

}  // namespace

std::int16_t find_program(PString& name) {
  if (name.empty()) return comspec_path.empty() ? no_command_processor : kind_command_processor;
  PString here = name;
  bool given_place = false;
  std::string file;  // what is looked for in each PATH folder
  std::int16_t kind = find_here(here, given_place, file);
  if (kind != kind_not_found) {
    if (kind > 0) name = here;
    return kind;
  }
  if (given_place) return kind_not_found;

  for (const std::string& entry : path_folders('\\')) {
    if (entry.size() + file.size() > 255) continue;
    PString candidate(entry + file);
    bool ignored;
    std::string ignored_leaf;
    std::int16_t k = find_here(candidate, ignored, ignored_leaf);
    if (k > 0) {
      name = candidate;
      return k;
    }
  }
  return kind_not_found;
}

std::vector<std::string> path_folders(char separator) {
  std::vector<std::string> folders;
  const std::string path = env_value("PATH");
  const char sep = path.find(';') != std::string::npos ? ';' : ':';
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find(sep, i);
    if (j == std::string::npos) j = path.size();
    std::string entry = path.substr(i, j - i);
    i = j + 1;
    if (entry.empty()) continue;
    if (entry.back() != '/' && entry.back() != '\\') entry += separator;
    folders.push_back(std::move(entry));
  }
  return folders;
}

}  // namespace exec
