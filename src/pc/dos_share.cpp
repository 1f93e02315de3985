// Sharing modes between processes, decided as DOS SHARE decides them.
//
// Every open holds shared open-file-description locks on reserved bytes far past any real
// data: one byte each for "has read access", "has write access", "denies read", "denies
// write". A new open tests whether another open holds a byte that conflicts with its own
// access and denials, and takes its bytes; an exclusive lock on a gate byte around the test
// and the set keeps two opens from both passing. The locks belong to the open file
// description, so a node that dies frees them, and two opens in one process conflict too.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/dos.h"
#include "pc/dos_internal.h"

namespace pc::dos::detail {
namespace {

constexpr off_t lock_base = 0x7FFFFFFF00000000LL;
constexpr off_t gate_byte = lock_base, has_read_byte = lock_base + 1,
                has_write_byte = lock_base + 2, denies_read_byte = lock_base + 3,
                denies_write_byte = lock_base + 4;

int lock(int fd, int cmd, short type, off_t at) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  int r;
  do r = ::fcntl(fd, cmd, &fl);
  while (r != 0 && errno == EINTR);
  return r;
}

// Another open file description holds a lock on the byte.
bool held_by_other(int fd, off_t at) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace

int acquire_share(int lock_fd, std::uint8_t mode) {
  if (lock_fd < 0) return ok;  // the file could not carry locks: nothing to enforce
  std::uint8_t access = mode & 0x07;
  std::uint8_t share = mode & 0x70;
  bool reads = access == access_read || access == access_read_write;
  bool writes = access == access_write || access == access_read_write;
  // The compatibility mode behaves as deny-none between processes.
  bool denies_read = share == share_deny_all || share == share_deny_read;
  bool denies_write = share == share_deny_all || share == share_deny_write;

  int flags = ::fcntl(lock_fd, F_GETFL);
  bool can_gate = (flags & O_ACCMODE) != O_RDONLY;
  // Waiting on the gate is short: it is only ever held for a test and a set.
  if (can_gate && lock(lock_fd, F_OFD_SETLKW, F_WRLCK, gate_byte) != 0) can_gate = false;

  bool conflict = (reads && held_by_other(lock_fd, denies_read_byte)) ||
                  (writes && held_by_other(lock_fd, denies_write_byte)) ||
                  (denies_read && held_by_other(lock_fd, has_read_byte)) ||
                  (denies_write && held_by_other(lock_fd, has_write_byte));
  int result = ok;
  if (conflict) {
    result = access_denied;
  } else {
    const std::pair<bool, off_t> bytes[] = {{reads, has_read_byte},
                                            {writes, has_write_byte},
                                            {denies_read, denies_read_byte},
                                            {denies_write, denies_write_byte}};
    // A shared lock only fails where the file system keeps no locks (some network
    // mounts): the file is then open to everybody, as it would be without SHARE.
    for (const auto& [wanted, at] : bytes)
      if (wanted) lock(lock_fd, F_OFD_SETLK, F_RDLCK, at);
  }
  if (can_gate) lock(lock_fd, F_OFD_SETLK, F_UNLCK, gate_byte);
  return result;
}

}  // namespace pc::dos::detail
