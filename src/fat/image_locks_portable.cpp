#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fat/image_locks.h"

namespace fat::image_locks {

// Process locks: the one whole-file lock POSIX has.
LockResult LockRecords(int fd, bool write, bool asWriter) {
  struct flock lock {};
  lock.l_type = write ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    return errno == EACCES || errno == EAGAIN ? LockResult::kHeld : LockResult::kFailed;
  }
  if (write) return LockResult::kLocked;
  if (asWriter) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &whole) != 0) return LockResult::kFailed;
    if (whole.l_type != F_UNLCK) return LockResult::kHeld;
  }
  // QEMU takes only shared locks, each on a byte of its own between 100
  // and 299; one on byte 101 stands for its permission to write.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 101;
  probe.l_len = 1;
  if (fcntl(fd, F_GETLK, &probe) != 0) return LockResult::kFailed;
  // Another reader's lock over the whole file covers the byte too.
  const bool qemu = probe.l_type != F_UNLCK && probe.l_start >= 100 && probe.l_len > 0 &&
                    probe.l_start + probe.l_len <= 300;
  return qemu ? LockResult::kHeld : LockResult::kLocked;
}

bool DeviceSize(int fd, uint64_t& size) {
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  size = static_cast<uint64_t>(end);
  return true;
}

// Elsewhere such a device refuses to open for writing.
bool DeviceReadOnly(int) {
  return false;
}

// No portable way to ask: a mounted device is refused by O_EXCL where the
// system honours it.
SystemUse UsedBySystem(int, char*, size_t) {
  return SystemUse::kNone;
}

}  // namespace fat::image_locks
