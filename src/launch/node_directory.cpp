#include "launch/node_directory.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/drop_file_lines.h"

namespace launch {

namespace fs = std::filesystem;

namespace {

// The kit keeps the host directory in 79 characters, with a separator and a 10-character
// record name after it.
constexpr std::size_t max_directory_length = 60;
constexpr const char* directory_prefix = "drovan-node";

// The process id in a node directory's name "drovan-node<N>-<pid>-XXXXXX", or 0.
pid_t owner_pid(const std::string& name) {
  if (name.rfind(directory_prefix, 0) != 0) return 0;
  const std::size_t first = name.find('-', std::strlen(directory_prefix));
  const std::size_t second = first == std::string::npos ? first : name.find('-', first + 1);
  if (second == std::string::npos || name.size() != second + 7) return 0;
  long pid = 0;
  for (std::size_t i = first + 1; i < second; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid_t(pid);
}

}  // namespace

void remove_abandoned_node_directories(const std::string& parent) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(parent, ec)) {
    const pid_t pid = owner_pid(e.path().filename().string());
    if (pid <= 0 || pid == ::getpid()) continue;
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      continue;
    // Only a directory whose launcher is gone: a killed run could not remove its own.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    fs::remove_all(e.path(), ec);
  }
}

bool is_node_record_name(const std::string& name) {
  const std::string upper = host::upper_ascii(name);
  auto record = [&](const std::string& stem) {
    return upper.size() == stem.size() + 1 && upper.compare(0, stem.size(), stem) == 0;
  };
  return record("TDLDOOR.DA") || record("TIDAL.CF");
}

bool NodeDirectory::create(const std::string& parent, const std::string& shared_dir,
                           const host::DropFile& drop, const host::RecordOptions& options,
                           int node_digit, std::string& error) {
  remove();
  digit_ = node_digit;
  std::string base = parent.empty() ? "/tmp" : parent;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The launcher's process id in the name lets a later run clear what a killed one left.
  const std::string stem = "/" + std::string(directory_prefix) + std::to_string(drop.node_number) +
                           "-" + std::to_string(::getpid()) + "-XXXXXX";
  if (base.size() + stem.size() > max_directory_length) base = "/tmp";
  std::string templ = base + stem;
  if (::mkdtemp(templ.data()) == nullptr) {
    error = "cannot make a node directory in " + base + ": " + std::strerror(errno);
    return false;
  }
  path_ = templ;

  std::error_code ec;
  const fs::path shared = fs::absolute(shared_dir.empty() ? "." : shared_dir, ec);
  if (ec || !fs::is_directory(shared, ec)) {
    error = "the door's directory " + shared.string() + " is not a directory";
    remove();
    return false;
  }
  for (const fs::directory_entry& e : fs::directory_iterator(shared, ec)) {
    const std::string name = e.path().filename().string();
    if (is_node_record_name(name)) continue;
    fs::create_symlink(e.path(), fs::path(path_) / name, ec);
    if (ec) {
      error = "cannot link " + e.path().string() + " into " + path_ + ": " + ec.message();
      remove();
      return false;
    }
  }
  if (ec) {
    error = "cannot read the door's directory " + shared.string() + ": " + ec.message();
    remove();
    return false;
  }
  // The sysop's own node configuration, copied so the record builder takes it as its base.
  for (const fs::directory_entry& e : fs::directory_iterator(shared, ec)) {
    const std::string name = e.path().filename().string();
    if (host::upper_ascii(name) == "TIDAL.CF" + std::to_string(node_digit) && e.is_regular_file()) {
      fs::copy_file(e.path(), host::bbs_config_path(path_, node_digit), ec);
      break;
    }
  }
  if (!host::write_host_records(drop, options, path_, node_digit, error)) {
    remove();
    return false;
  }
  return true;
}

void NodeDirectory::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);  // removes the links themselves, not their targets
  path_.clear();
}

std::string NodeDirectory::door_file() const {
  return host::door_file_path(path_, digit_);
}

}  // namespace launch
