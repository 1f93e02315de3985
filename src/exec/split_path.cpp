// split_path: names resolved against the drive map and the current directory, with "." and
// ".." folded lexically, and checked against the host's folders.
#include "exec/split_path.h"

#include <cctype>
#include <string>
#include <vector>

#include "pc/dos.h"

namespace exec {

namespace {

// True for "." and ".." too; callers that give those two a meaning must test for them first.
bool all_dots(const std::string& s) {
  return !s.empty() && s.find_first_not_of('.') == std::string::npos;
}

// Appends the components of a '/'-separated folder, folding "." and "..".
int fold(const std::string& folder, std::vector<std::string>& comps) {
  std::size_t i = 0;
  while (i < folder.size()) {
    std::size_t j = folder.find('/', i);
    if (j == std::string::npos) j = folder.size();
    std::string c = folder.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();  // ".." at the root stays at the root
      continue;
    }
    // Only three or more dots reach this test. The components before them stay in comps, so a
    // caller has to give up on the result.
    if (all_dots(c)) return split_malformed;
    comps.push_back(c);
  }
  return 0;
}

std::string slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

// Works in stages: trim, take off the drive, cut folder from file, resolve the folder to an
// absolute one, split the extension, then ask the file system. out is filled only at the very end,
// so after a negative result it is empty.
std::int16_t split_path(const PString& name, std::uint8_t mode, SplitName& out) {
  out = SplitName{};
  std::string s = name.str();
  std::size_t start = s.find_first_not_of(" \t");
  s = start == std::string::npos ? std::string() : s.substr(start);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();

  std::int16_t flags = 0;
  char drive = 0;
  if (s.size() >= 2 && s[1] == ':') {
    if (!std::isalpha(static_cast<unsigned char>(s[0]))) return split_invalid_drive;
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    // Asking for the drive's root tells whether the letter is mapped at all, before any folder is
    // looked at.
    if (pc::dos::host_path(std::string(1, drive) + ":\\").empty()) return split_drive_not_usable;
    flags |= split_drive;
    s.erase(0, 2);
  }
  s = slashed(s);
  // From here on only '/' separates. "\BBS\DOOR.EXE" gives the folder "/BBS/" and the file
  // "DOOR.EXE"; the folder keeps its last slash, so "\X" still counts as absolute.
  std::size_t cut = s.rfind('/');
  std::string folder = cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
  std::string file = cut == std::string::npos ? s : s.substr(cut + 1);
  // A final "." or ".." names a folder, so it moves over to be folded: "A\.." becomes the folder
  // "A/../" with no file.
  if (file == "." || file == "..") {
    folder += file + "/";
    file.clear();
  }
  if (!folder.empty()) flags |= split_directory;
  if (folder.find_first_of("*?") != std::string::npos) return split_malformed;

  // The directory it is relative to: the drive's current one, or the program's.
  std::string root;  // "C:" for DOS form, empty for host form
  std::vector<std::string> comps;
  bool absolute = !folder.empty() && folder[0] == '/';
  if (drive != 0) {
    root = std::string(1, drive) + ":";
    if (!absolute) {
      std::string cwd;
      pc::dos::get_current_dir(cwd);
      if (cwd.size() >= 2 && std::toupper(static_cast<unsigned char>(cwd[0])) == drive &&
          cwd[1] == ':')
        fold(slashed(cwd.substr(2)), comps);
    }
  } else if (!absolute) {
    std::string cwd;
    pc::dos::get_current_dir(cwd);
    // The form of the current directory decides the form of the result: with a drive letter it is
    // DOS form, otherwise host form.
    if (cwd.size() >= 2 && cwd[1] == ':') {
      root = cwd.substr(0, 2);
      fold(slashed(cwd.substr(2)), comps);
    } else {
      fold(cwd, comps);
    }
  }
  // The given folder is folded on top of the current directory's components, so a leading ".."
  // climbs out of that directory.
  if (fold(folder, comps) != 0) return split_malformed;
  const char sep = root.empty() ? '/' : '\\';
  std::string dir = root + sep;
  // With no components left this is just the root, "C:\" or "/", so dir ends in a separator in
  // either case.
  for (const auto& c : comps) dir += c + sep;

  std::string base = file, ext;
  if (!file.empty()) {
    if (all_dots(file)) return split_malformed;
    if (file.find_first_of("*?") != std::string::npos) flags |= split_wildcard;
    std::size_t dot = file.rfind('.');
    // A dot in first place starts no extension, so ".profile" is all base name. "A.TAR.GZ" splits
    // into "A.TAR" and "GZ", and "NAME." loses its dot because the extension is empty.
    if (dot != std::string::npos && dot > 0) {
      base = file.substr(0, dot);
      ext = file.substr(dot + 1);
    }
    flags |= split_file_name;
    if (!ext.empty()) flags |= split_extension;
  }
  std::string full = dir + base + (ext.empty() ? "" : "." + ext);
  if (full.size() > 255) return split_directory_too_long;

  // The directory must exist.
  std::uint8_t attrs = 0;
  // A missing directory is an error of its own, whereas a missing file only leaves split_found
  // unset.
  if (pc::dos::get_attributes(dir, attrs) != pc::dos::ok || !(attrs & pc::dos::attr_directory))
    return split_no_directory;
  if (file.empty()) {
    // The shift puts the attributes in the upper byte: the directory bit 0x10 becomes
    // split_attr_directory, 0x1000.
    flags |= split_found | static_cast<std::int16_t>(attrs << 8);  // a root counts too
  } else if (!(flags & split_wildcard) && pc::dos::get_attributes(full, attrs) == pc::dos::ok) {
    // In mode 1 a directory matches neither branch: the parts are still returned, but without
    // split_found.
    if (!(attrs & pc::dos::attr_directory)) {
      flags |= split_found | static_cast<std::int16_t>(attrs << 8);
    } else if (mode == 0) {
      // The whole name becomes the directory, so "C:\BBS" comes back as "C:\BBS\" with the file
      // name and extension flags cleared.
      dir = full + sep;
      full = dir;
      base.clear();
      ext.clear();
      flags = static_cast<std::int16_t>((flags & ~(split_file_name | split_extension)) |
                                        split_directory | split_found | (attrs << 8));
      // The added separator can take a name of exactly 255 characters past the limit checked
      // above.
      if (full.size() > 255) return split_directory_too_long;
    }
  }
  out.full = full;
  out.directory = dir;
  out.file = base;
  out.extension = ext;
  return flags;
}

}  // namespace exec
