// Find-first/find-next with DOS's wildcard rules and attribute selection.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "pc/dos.h"
#include "pc/dos_internal.h"

namespace pc::dos {
namespace {

// Name and extension as DOS sees them: the extension follows the last dot; a leading dot (a
// hidden host file) belongs to the name.
void split_ext(std::string_view name, std::string_view& base, std::string_view& ext) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    base = name;
    ext = {};
  } else {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

// One field of an 8.3 pattern: '*' matches the rest of the field (what follows it in the
// pattern is ignored, as in DOS); '?' matches one character or the blank padding after the
// end.
bool match_field(std::string_view pat, std::string_view s) {
  std::size_t i = 0;
  for (char p : pat) {
    if (p == '*') return true;
    if (p == '?') {
      if (i < s.size()) ++i;
      continue;
    }
    if (i >= s.size() || std::toupper(static_cast<unsigned char>(p)) !=
                             std::toupper(static_cast<unsigned char>(s[i])))
      return false;
    ++i;
  }
  return i == s.size();
}

std::uint8_t attributes_of(const std::string& path, const std::string& name,
                           const struct stat& st) {
  std::uint8_t a = S_ISDIR(st.st_mode) ? attr_directory : attr_archive;
  if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) a |= attr_read_only;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= attr_hidden;
  return a;
}

std::uint32_t packed_mtime(const struct stat& st) {
  std::tm tm;
  time_t t = st.st_mtime;
  ::localtime_r(&t, &tm);
  return pack_time(DateTime{
      static_cast<std::uint16_t>(tm.tm_year + 1900), static_cast<std::uint16_t>(tm.tm_mon + 1),
      static_cast<std::uint16_t>(tm.tm_mday), static_cast<std::uint16_t>(tm.tm_hour),
      static_cast<std::uint16_t>(tm.tm_min), static_cast<std::uint16_t>(tm.tm_sec)});
}

// Hidden, system and directory entries only come when asked for.
bool wanted(std::uint8_t entry_attrs, std::uint8_t asked) {
  std::uint8_t special = entry_attrs & (attr_hidden | attr_system | attr_directory);
  return (special & ~asked) == 0;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  std::string_view pbase, pext, nbase, next;
  std::size_t dot = pattern.rfind('.');
  if (dot == std::string_view::npos) {
    pbase = pattern;
    pext = {};
  } else {
    pbase = pattern.substr(0, dot);
    pext = pattern.substr(dot + 1);
  }
  if (pattern == "." || pattern == "..") return pattern == name;
  split_ext(name, nbase, next);
  return match_field(pbase, nbase) && match_field(pext, next);
}

int find_first(std::string_view dos_pattern, std::uint8_t attributes, SearchRec& rec) {
  rec = SearchRec{};
  std::string pattern(dos_pattern);
  std::size_t cut = pattern.find_last_of("\\/");
  std::string dir;
  if (cut != std::string::npos) {
    dir = pattern.substr(0, cut + 1);
    pattern.erase(0, cut + 1);
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    dir = pattern.substr(0, 2);
    pattern.erase(0, 2);
  }
  rec.dos_dir = dir;
  rec.pattern = pattern;
  rec.wanted = attributes;
  if (attributes == attr_volume) return no_more_files;  // host folders have no volume label
  rec.host_dir = dir.empty() ? std::string(".") : host_path(dir);
  if (rec.host_dir.empty()) return path_not_found;
  if (pattern.empty()) return no_more_files;
  DIR* d = ::opendir(rec.host_dir.c_str());
  if (d == nullptr) return path_not_found;
  bool is_root = false;
  {
    struct stat here, parent;
    std::string up = rec.host_dir + "/..";
    is_root = ::stat(rec.host_dir.c_str(), &here) == 0 && ::stat(up.c_str(), &parent) == 0 &&
              here.st_ino == parent.st_ino && here.st_dev == parent.st_dev;
    for (int i = 0; i < 26 && !is_root; ++i) {
      std::string folder = detail::drive_folder(static_cast<char>('A' + i));
      struct stat f;
      if (!folder.empty() && ::stat(folder.c_str(), &f) == 0 && f.st_ino == here.st_ino &&
          f.st_dev == here.st_dev)
        is_root = true;  // a drive's root has no "." and ".." either
    }
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if ((name == "." || name == "..") && (is_root || !(attributes & attr_directory))) continue;
    if (wildcard_match(pattern, name)) rec.entries.push_back(name);
  }
  ::closedir(d);
  std::sort(rec.entries.begin(), rec.entries.end());
  return find_next(rec);
}

int find_next(SearchRec& rec) {
  while (rec.next < rec.entries.size()) {
    const std::string& name = rec.entries[rec.next++];
    std::string path = rec.host_dir;
    if (path.back() != '/') path += '/';
    path += name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;  // gone since the search began
    std::uint8_t a = attributes_of(path, name, st);
    if (!wanted(a, rec.wanted)) continue;
    rec.attributes = a;
    rec.time = packed_mtime(st);
    rec.size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
    rec.name = name;
    return ok;
  }
  return no_more_files;
}

}  // namespace pc::dos
