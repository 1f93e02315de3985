// DOS handles over host descriptors, the Pascal FileMode and record files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include "pc/dos.h"
#include "pc/dos_internal.h"

namespace pc::dos {
namespace {

// Handles 0..4 are DOS's predefined ones (standard input, output, error, AUX, PRN); the
// first three stand for the host's standard descriptors, files get 5 and up.
constexpr int first_file_handle = 5;
std::vector<std::unique_ptr<detail::HandleEntry>> handles;
detail::HandleEntry standard[3] = {
    {0, -1, access_read, ""}, {1, -1, access_write, ""}, {2, -1, access_write, ""}};
std::uint8_t current_file_mode = access_read_write;

bool valid_mode(std::uint8_t mode) {
  std::uint8_t access = mode & 0x07, share = mode & 0x70;
  return access <= access_read_write && share <= share_deny_none && (mode & 0x88) == 0;
}

int host_flags(std::uint8_t mode) {
  switch (mode & 0x07) {
    case access_write:
      return O_WRONLY;
    case access_read_write:
      return O_RDWR;
    default:
      return O_RDONLY;
  }
}

int open_error(const std::string& host) {
  int err = errno;
  if (err == ENOENT) {
    std::string folder, last;
    detail::split_last(host, folder, last);
    struct stat st;
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0) return path_not_found;
  }
  return detail::dos_error(err);
}

// The second description that carries the sharing locks.
int open_lock_fd(const std::string& host) {
  int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  return fd;
}

int add_handle(int fd, int lock_fd, std::uint8_t mode, const std::string& host) {
  auto entry = std::make_unique<detail::HandleEntry>();
  entry->fd = fd;
  entry->lock_fd = lock_fd;
  entry->mode = mode;
  entry->host_name = host;
  for (std::size_t i = 0; i < handles.size(); ++i)
    if (!handles[i]) {
      handles[i] = std::move(entry);
      return static_cast<int>(i) + first_file_handle;
    }
  handles.push_back(std::move(entry));
  return static_cast<int>(handles.size()) - 1 + first_file_handle;
}

void close_fds(int fd, int lock_fd) {
  if (fd >= 0) ::close(fd);
  if (lock_fd >= 0) ::close(lock_fd);
}

// Opens host with the DOS mode's access and takes its sharing locks.
//
// Only a file can be opened: a FIFO, a socket or a device (but NUL) where a file is expected
// counts as missing when it is to be read, and as denied when it is only to be written or is
// being created (it is there, and it is not a file one can write). Every open is made without
// waiting, so a FIFO with nobody at its other end cannot hold the program in open(), in the
// first read or in a write, deaf to hang-ups and signals.
int open_shared_once(const std::string& host, int extra_flags, mode_t perms, std::uint8_t mode,
                     int& fd, int& lock_fd) {
  const bool reads = (mode & 0x07) != access_write && (extra_flags & O_CREAT) == 0;
  const int not_a_file = reads ? file_not_found : access_denied;
  fd = ::open(host.c_str(), host_flags(mode) | extra_flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
              perms);
  struct stat st;
  if (fd < 0) {
    // A socket cannot be opened at all, nor a FIFO without a reader for writing alone.
    int err = errno;
    if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
        !detail::is_null_device(host))
      return not_a_file;
    errno = err;
    return open_error(host);
  }
  if (::fstat(fd, &st) != 0) st.st_mode = S_IFREG;
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return access_denied;
  }
  if (!S_ISREG(st.st_mode) && !detail::is_null_device(host)) {
    ::close(fd);
    return not_a_file;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Sharing holds for files; a device (NUL, a tty, a pipe) is open to everybody.
  lock_fd = S_ISREG(st.st_mode) ? open_lock_fd(host) : -1;
  int r = detail::acquire_share(lock_fd, mode);
  if (r != ok) {
    close_fds(fd, lock_fd);
    fd = lock_fd = -1;
  }
  return r;
}

// Whether the name still stands for the file both descriptors hold. It may have been removed
// or replaced between the opens and the locks, by another node that held the file deny-all;
// an open that went on with the old file would write where nobody ever reads again.
bool still_named(const std::string& host, int fd, int lock_fd) {
  struct stat data, by_name, locks;
  if (::fstat(fd, &data) != 0) return false;
  if (!S_ISREG(data.st_mode)) return true;  // a device: nothing is shared
  if (::stat(host.c_str(), &by_name) != 0 || by_name.st_dev != data.st_dev ||
      by_name.st_ino != data.st_ino)
    return false;
  // The lock descriptor is opened by name too: when the name changed between the two opens,
  // it is another file's. (One that could not be opened at all leaves the file unshared.)
  if (lock_fd < 0) return true;
  return ::fstat(lock_fd, &locks) == 0 && locks.st_dev == data.st_dev &&
         locks.st_ino == data.st_ino;
}

// open_shared_once, again while the name changed under it (a removal gives file_not_found the
// next time, or a create makes the file anew).
int open_shared(const std::string& host, int extra_flags, mode_t perms, std::uint8_t mode, int& fd,
                int& lock_fd) {
  constexpr int attempts = 8;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int r = open_shared_once(host, extra_flags, perms, mode, fd, lock_fd);
    if (r != ok || still_named(host, fd, lock_fd)) return r;
    close_fds(fd, lock_fd);
    fd = lock_fd = -1;
  }
  return access_denied;
}

}  // namespace

namespace detail {

HandleEntry* handle_entry(int handle) {
  if (handle >= 0 && handle < 3) return &standard[handle];
  std::size_t i = static_cast<std::size_t>(handle - first_file_handle);
  if (handle < first_file_handle || i >= handles.size()) return nullptr;
  return handles[i].get();
}

void reset_handles() {
  for (auto& h : handles)
    if (h) close_fds(h->fd, h->lock_fd);
  handles.clear();
  current_file_mode = access_read_write;
}

}  // namespace detail

int open_handle(std::string_view dos_name, std::uint8_t mode, int& handle) {
  handle = -1;
  if (!valid_mode(mode)) return invalid_access_code;
  std::string host = host_path(dos_name);
  if (host.empty()) return path_not_found;
  int fd, lock_fd;
  int r = open_shared(host, 0, 0, mode, fd, lock_fd);
  if (r != ok) return r;
  handle = add_handle(fd, lock_fd, mode, host);
  return ok;
}

int create_handle(std::string_view dos_name, std::uint8_t attributes, int& handle) {
  handle = -1;
  std::string host = host_path(dos_name);
  if (host.empty()) return path_not_found;
  std::uint8_t mode = access_read_write | share_compat;
  int fd, lock_fd;
  // Created without truncation first, so a file another open denies writing to is refused
  // before its data is lost.
  int r = open_shared(host, O_CREAT, 0666, mode, fd, lock_fd);
  if (r != ok) return r;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    int e = detail::dos_error(errno);
    close_fds(fd, lock_fd);
    return e;
  }
  if (attributes & attr_read_only) ::fchmod(fd, 0444);  // the handle itself stays writable
  handle = add_handle(fd, lock_fd, mode, host);
  return ok;
}

int create_new_handle(std::string_view dos_name, std::uint8_t attributes, int& handle) {
  handle = -1;
  std::string host = host_path(dos_name);
  if (host.empty()) return path_not_found;
  int fd, lock_fd;
  int r = open_shared(host, O_CREAT | O_EXCL, 0666, access_read_write | share_compat, fd, lock_fd);
  if (r != ok) return ::access(host.c_str(), F_OK) == 0 ? file_exists_error : r;
  if (attributes & attr_read_only) ::fchmod(fd, 0444);
  handle = add_handle(fd, lock_fd, access_read_write | share_compat, host);
  return ok;
}

int read_handle(int handle, void* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  detail::HandleEntry* h = detail::handle_entry(handle);
  if (h == nullptr) return invalid_handle;
  if ((h->mode & 0x07) == access_write) return access_denied;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(h->fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? ok : read_past_eof;  // a read fault
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
    if (handle < 3) break;  // a terminal or pipe gives what it has
  }
  return ok;
}

int write_handle(int handle, const void* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  detail::HandleEntry* h = detail::handle_entry(handle);
  if (h == nullptr) return invalid_handle;
  if ((h->mode & 0x07) == access_read) return access_denied;
  if (count == 0) {
    // A write of no bytes sets the end of the file at the current position, as DOS does.
    if (handle >= 3) {
      off_t at = ::lseek(h->fd, 0, SEEK_CUR);
      if (at >= 0 && ::ftruncate(h->fd, at) != 0) return access_denied;
    }
    return ok;
  }
  auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(h->fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short count as DOS reports it; the caller sees fewer bytes.
      if (errno == ENOSPC || errno == EFBIG || done > 0) return ok;
      return errno == EIO ? disk_write_error : detail::dos_error(errno);
    }
    done += static_cast<std::uint32_t>(n);
  }
  return ok;
}

int seek_handle(int handle, std::int32_t offset, int whence, std::uint32_t& position) {
  detail::HandleEntry* h = detail::handle_entry(handle);
  if (h == nullptr) return invalid_handle;
  int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  if (whence < 0 || whence > 2) return 1;  // invalid function
  off_t at = ::lseek(h->fd, offset, w);
  if (at < 0) return 25;  // seek error
  position = static_cast<std::uint32_t>(at);
  return ok;
}

int close_handle(int handle) {
  if (handle >= 0 && handle < 3) return ok;  // the standard handles stay with the program
  std::size_t i = static_cast<std::size_t>(handle - first_file_handle);
  if (handle < first_file_handle || i >= handles.size() || !handles[i]) return invalid_handle;
  close_fds(handles[i]->fd, handles[i]->lock_fd);
  handles[i].reset();
  return ok;
}

int host_fd(int handle) {
  detail::HandleEntry* h = detail::handle_entry(handle);
  return h ? h->fd : -1;
}

std::uint8_t file_mode() {
  return current_file_mode;
}
void set_file_mode(std::uint8_t mode) {
  current_file_mode = mode;
}

int get_file_time(int handle, std::uint32_t& packed) {
  detail::HandleEntry* h = detail::handle_entry(handle);
  if (h == nullptr) return invalid_handle;
  struct stat st;
  if (::fstat(h->fd, &st) != 0) return invalid_handle;
  std::tm tm;
  time_t t = st.st_mtime;
  ::localtime_r(&t, &tm);
  packed = pack_time(DateTime{
      static_cast<std::uint16_t>(tm.tm_year + 1900), static_cast<std::uint16_t>(tm.tm_mon + 1),
      static_cast<std::uint16_t>(tm.tm_mday), static_cast<std::uint16_t>(tm.tm_hour),
      static_cast<std::uint16_t>(tm.tm_min), static_cast<std::uint16_t>(tm.tm_sec)});
  return ok;
}

// ---- record files ----

File::~File() {
  if (is_open()) close_handle(handle_);
}

void File::assign(std::string_view dos_name) {
  if (is_open()) close();
  name_ = std::string(dos_name);
}

int File::reset(std::uint16_t record_size) {
  if (name_.empty()) return file_not_assigned;
  if (is_open()) close();
  record_size_ = record_size == 0 ? 128 : record_size;
  return open_handle(name_, file_mode(), handle_);
}

int File::rewrite(std::uint16_t record_size) {
  if (name_.empty()) return file_not_assigned;
  if (is_open()) close();
  record_size_ = record_size == 0 ? 128 : record_size;
  return create_handle(name_, 0, handle_);
}

int File::read(void* records, std::uint16_t count, std::uint16_t* done) {
  if (done) *done = 0;
  if (!is_open()) return file_not_open;
  std::uint32_t want = std::uint32_t{count} * record_size_, got = 0;
  int r = read_handle(handle_, records, want, got);
  if (r != ok) return r == access_denied ? not_open_for_input : r;
  std::uint32_t whole = got / record_size_;
  if (got % record_size_ != 0) {
    // Only whole records count; the partial one is read again next time.
    std::uint32_t pos;
    seek_handle(handle_, -static_cast<std::int32_t>(got % record_size_), 1, pos);
  }
  if (done)
    *done = static_cast<std::uint16_t>(whole);
  else if (whole < count)
    return read_past_eof;
  return ok;
}

int File::write(const void* records, std::uint16_t count, std::uint16_t* done) {
  if (done) *done = 0;
  if (!is_open()) return file_not_open;
  if (count == 0) return ok;
  std::uint32_t want = std::uint32_t{count} * record_size_, got = 0;
  int r = write_handle(handle_, records, want, got);
  if (r != ok) return r == access_denied ? not_open_for_output : r;
  std::uint32_t whole = got / record_size_;
  if (done)
    *done = static_cast<std::uint16_t>(whole);
  else if (got < want)
    return disk_write_error;
  return ok;
}

int File::seek(std::uint32_t record) {
  if (!is_open()) return file_not_open;
  std::uint32_t pos;
  std::uint64_t at = std::uint64_t{record} * record_size_;
  if (at > 0x7FFFFFFF) return 25;
  return seek_handle(handle_, static_cast<std::int32_t>(at), 0, pos);
}

int File::size(std::uint32_t& records) {
  if (!is_open()) return file_not_open;
  struct stat st;
  if (::fstat(host_fd(handle_), &st) != 0) return invalid_handle;
  records = static_cast<std::uint32_t>(st.st_size / record_size_);
  return ok;
}

int File::position(std::uint32_t& record) {
  if (!is_open()) return file_not_open;
  std::uint32_t pos;
  int r = seek_handle(handle_, 0, 1, pos);
  if (r != ok) return r;
  record = pos / record_size_;
  return ok;
}

int File::close() {
  if (!is_open()) return file_not_open;
  int r = close_handle(handle_);
  handle_ = -1;
  return r;
}

void reset() {
  detail::reset_handles();
  detail::reset_names();
}

}  // namespace pc::dos
