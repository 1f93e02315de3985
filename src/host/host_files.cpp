/*
 * Reads a small file whole, and replaces a file in one step. Reading opens first and then checks
 * the open descriptor, so type and size belong to the very file that is read. Replacing writes a
 * temporary file in the target's directory, sets its mode, syncs and closes it, and only then
 * renames it over the target, so a failure before the rename leaves the old content in place.
 */
#include "host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The directory part of a path ("." when it has none), for the temporary file.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// write() may take fewer bytes than asked, so the view shrinks by what was taken until nothing is
// left; a call interrupted by a signal is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool read_small_file(const std::string& path, std::size_t max_size, std::string& bytes,
                     std::string& error) {
  // O_NONBLOCK so that a FIFO in the drop file's place cannot hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = reason("cannot open", path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = reason("cannot examine", path);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    ::close(fd);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_size) {
    error = path + " is " + std::to_string(st.st_size) + " bytes; more than " +
            std::to_string(max_size) + " is not a file of this kind";
    ::close(fd);
    return false;
  }
  bytes.clear();
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = reason("cannot read", path);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // The file may grow while it is read; the bound holds all the same.
    if (bytes.size() + static_cast<std::size_t>(n) > max_size) {
      error = path + " is more than " + std::to_string(max_size) + " bytes";
      ::close(fd);
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool replace_file(const std::string& path, std::string_view bytes, std::string& error) {
  // Write through a symbolic link to the file it names, so the link stays.
  std::string target = path;
  char resolved[4096];
  struct stat link_st {};
  if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    // readlink() adds no closing null, so one byte is kept free for it.
    ssize_t n = ::readlink(path.c_str(), resolved, sizeof resolved - 1);
    if (n > 0) {
      resolved[n] = '\0';
      // A relative link counts from the link's own directory: /bbs/a pointing to cfg/b gives
      // /bbs/cfg/b.
      target = resolved[0] == '/' ? std::string(resolved)
                                  : directory_of(path) + "/" + std::string(resolved);
    }
  }
  mode_t mode = 0666;
  struct stat st {};
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) {
    if (!S_ISREG(st.st_mode)) {
      error = path + " is not a regular file";
      return false;
    }
    mode = st.st_mode & 07777;
  }
  // rename() works only within one file system, hence a temporary file beside the target.
  std::string temp = directory_of(target) + "/.drovan-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = reason("cannot create a file beside", path);
    return false;
  }
  bool ok = write_all(fd, bytes);
  if (ok) {
    // mkostemp() gives access to the owner alone, so the mode has to be set in both cases.
    if (existed) {
      ok = ::fchmod(fd, mode) == 0;
    } else {
      // umask() tells the old mask only by setting a new one, so it is put back at once; 022 turns
      // 0666 into 0644.
      mode_t mask = ::umask(0);
      ::umask(mask);
      ok = ::fchmod(fd, 0666 & ~mask) == 0;
    }
  }
  if (ok) ok = ::fsync(fd) == 0;
  // close() can report a late write error, which must also stop the rename.
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    error = reason("cannot write", path);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace host
