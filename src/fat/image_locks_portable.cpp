#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fat/image_locks.h"

namespace fat::image_locks {

// Process locks: the one whole-file lock POSIX has.
LockResult LockRecords(int fd, bool write) {
  struct flock lock {};
  lock.l_type = write ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    return errno == EACCES || errno == EAGAIN ? LockResult::kHeld : LockResult::kFailed;
  }
  if (write) return LockResult::kLocked;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &probe) != 0) return LockResult::kFailed;
  return probe.l_type == F_UNLCK ? LockResult::kLocked : LockResult::kHeld;
}

bool DeviceSize(int fd, uint64_t& size) {
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  size = static_cast<uint64_t>(end);
  return true;
}

// No portable way to ask: a mounted device is refused by O_EXCL where the
// system honours it.
bool UsedBySystem(int) {
  return false;
}

}  // namespace fat::image_locks
