// DOS names on the host: the drive map, both separators, case-insensitive matching of every
// component that does not exist as written, and the current directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "pc/dos.h"
#include "pc/dos_internal.h"

namespace pc::dos {
namespace {

struct Drive {
  std::string folder;  // as configured, without a trailing '/'
  std::string real;    // canonical form, for recognising the current directory
};
std::array<Drive, 26> drives;

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string host_cwd() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

bool within(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

// The entry of dir whose name equals want without regard to case, empty when none.
std::string find_nocase(const std::string& dir, const std::string& want) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (detail::equal_nocase(e->d_name, want)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Matches every component that does not exist as written against its folder without regard
// to case; from the first component that matches nothing on, the rest stays as written.
std::string resolve_case(const std::string& path) {
  if (path.empty() || path_exists(path)) return path;
  std::string built = path[0] == '/' ? "/" : "";
  bool missing = false;
  std::size_t i = 0;
  bool first = true;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) break;
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string comp = path.substr(i, j - i);
    i = j;
    if (!first && built.back() != '/') built += '/';
    first = false;
    std::string candidate = built + comp;
    if (missing || comp == "." || comp == ".." || path_exists(candidate)) {
      built = candidate;
      continue;
    }
    std::string match = find_nocase(built, comp);
    if (match.empty()) {
      missing = true;
      built = candidate;
    } else {
      built += match;
    }
  }
  if (path.back() == '/' && !built.empty() && built.back() != '/') built += '/';
  return built;
}

int name_error(const std::string& host) {
  int err = errno;
  if (err == ENOENT) {
    std::string folder, last;
    detail::split_last(host, folder, last);
    if (!folder.empty() && !path_exists(folder)) return path_not_found;
  }
  return detail::dos_error(err);
}

}  // namespace

namespace detail {

int dos_error(int err) {
  switch (err) {
    case 0:
      return ok;
    case ENOENT:
      return file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return path_not_found;
    case EMFILE:
    case ENFILE:
      return too_many_open_files;
    case EBADF:
      return invalid_handle;
    case EINVAL:
      return invalid_access_code;
    default:
      return access_denied;  // EACCES, EPERM, EROFS, EISDIR, EEXIST, ETXTBSY...
  }
}

void split_last(std::string_view path, std::string& folder, std::string& last) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names b
  std::size_t slash = path.substr(0, end).rfind('/');
  if (slash == std::string_view::npos) {
    folder.clear();
    last = std::string(path.substr(0, end));
  } else {
    folder = std::string(path.substr(0, slash + 1));
    last = std::string(path.substr(slash + 1, end - slash - 1));
  }
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string drive_folder(char letter) {
  int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (i < 0 || i >= 26) return {};
  return drives[i].folder;
}

void reset_names() {
  for (auto& d : drives) d = Drive{};
}

}  // namespace detail

void map_drive(char letter, const std::string& host_folder) {
  int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (i < 0 || i >= 26) return;
  std::string folder = host_folder;
  // Kept absolute, so a later change of the current directory does not move the drive.
  if (!folder.empty() && folder[0] != '/') folder = host_cwd() + "/" + folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  drives[i].folder = folder;
  char buf[PATH_MAX];
  drives[i].real = (!folder.empty() && ::realpath(folder.c_str(), buf)) ? buf : folder;
}

// NUL is a device in every folder, with any extension.
static bool is_nul_device(const std::string& name) {
  std::size_t cut = name.rfind('/');
  std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  std::size_t dot = last.find('.');
  return detail::equal_nocase(last.substr(0, dot), "NUL");
}

std::string host_path(std::string_view dos_name) {
  std::string name(dos_name);
  for (char& c : name)
    if (c == '\\') c = '/';
  if (is_nul_device(name)) return detail::null_device_path;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    const Drive& drive = drives[std::toupper(static_cast<unsigned char>(name[0])) - 'A'];
    if (drive.folder.empty()) return {};  // a drive that is not there
    std::string rest = name.substr(2);
    std::string base;
    if (!rest.empty() && rest[0] == '/') {
      base = drive.folder == "/" ? "" : drive.folder;
    } else {
      // Relative to the drive's current directory: the process's own when it lies on the
      // drive, else the drive's root.
      std::string cwd = host_cwd();
      base = within(cwd, drive.real) ? cwd : drive.folder;
      if (!rest.empty() && base != "/") base += '/';
      if (rest.empty() && base == "") base = "/";
    }
    name = base + rest;
    if (name.empty()) name = "/";
  }
  return resolve_case(name);
}

bool exists(std::string_view dos_name) {
  std::string host = host_path(dos_name);
  struct stat st;
  if (host.empty() || ::stat(host.c_str(), &st) != 0) return false;
  // A FIFO, a socket or a device is no file (reading one fails as "not found"); NUL is there.
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || detail::is_null_device(host);
}

int get_current_dir(std::string& dos_dir) {
  std::string cwd = host_cwd();
  int best = -1;
  for (int i = 0; i < 26; ++i)
    if (within(cwd, drives[i].real) &&
        (best < 0 || drives[i].real.size() > drives[best].real.size()))
      best = i;
  if (best < 0) {
    dos_dir = cwd;
    return ok;
  }
  std::string rest = drives[best].real == "/" ? cwd : cwd.substr(drives[best].real.size());
  for (char& c : rest)
    if (c == '/') c = '\\';
  if (rest.empty() || rest[0] != '\\') rest.insert(rest.begin(), '\\');
  dos_dir = std::string(1, static_cast<char>('A' + best)) + ":" + rest;
  return ok;
}

int change_dir(std::string_view dos_dir) {
  std::string host = host_path(dos_dir);
  if (host.empty()) return path_not_found;
  if (::chdir(host.c_str()) != 0)
    return errno == ENOENT ? path_not_found : detail::dos_error(errno);
  return ok;
}

int make_dir(std::string_view dos_dir) {
  std::string host = host_path(dos_dir);
  if (host.empty()) return path_not_found;
  if (::mkdir(host.c_str(), 0777) != 0)
    return errno == ENOENT ? path_not_found : detail::dos_error(errno);
  return ok;
}

int delete_file(std::string_view dos_name) {
  std::string host = host_path(dos_name);
  if (host.empty()) return path_not_found;
  struct stat st;
  if (::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return access_denied;
  if (::unlink(host.c_str()) != 0) return name_error(host);
  return ok;
}

int rename_file(std::string_view from, std::string_view to) {
  std::string src = host_path(from), dst = host_path(to);
  if (src.empty() || dst.empty()) return path_not_found;
  if (!path_exists(src)) {
    errno = ENOENT;
    return name_error(src);
  }
  // DOS does not replace an existing file (unless it is the same one in another spelling).
  if (path_exists(dst) && src != dst) return access_denied;
  if (::rename(src.c_str(), dst.c_str()) != 0) return name_error(dst);
  return ok;
}

int get_attributes(std::string_view dos_name, std::uint8_t& attributes) {
  std::string host = host_path(dos_name);
  if (host.empty()) return path_not_found;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return name_error(host);
  std::string folder, last;
  detail::split_last(host, folder, last);
  attributes = 0;
  if (S_ISDIR(st.st_mode))
    attributes |= attr_directory;
  else
    attributes |= attr_archive;
  // Read-only: no write permission bits at all (what root sees too), or none for us.
  if ((st.st_mode & 0222) == 0 || ::access(host.c_str(), W_OK) != 0) attributes |= attr_read_only;
  if (last.size() > 1 && last[0] == '.' && last != "..") attributes |= attr_hidden;
  return ok;
}

}  // namespace pc::dos
