#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "fat/dir_entries_linux.h"
#include "fat/image_locks.h"

namespace fat::image_locks {
namespace {

// The mount table escapes blanks and backslashes in octal.
void Unescape(char* text) {
  char* to = text;
  for (const char* from = text; *from != '\0';) {
    if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' && from[2] <= '7' &&
        from[3] >= '0' && from[3] <= '7') {
      *to++ = static_cast<char>(((from[1] - '0') << 6) | ((from[2] - '0') << 3) | (from[3] - '0'));
      from += 4;
    } else {
      *to++ = *from++;
    }
  }
  *to = '\0';
}

// The nth blank-separated field of a line, cut off in place.
char* Field(char* line, int n) {
  char* field = line;
  for (int i = 0; i < n; ++i) {
    field = std::strchr(field, ' ');
    if (field == nullptr) return nullptr;
    ++field;
  }
  char* end = std::strchr(field, ' ');
  if (end != nullptr) *end = '\0';
  return field;
}

// Where a file is mounted by its path as the source (a FUSE file system of
// it, or a loop mount as old kernels showed them): the mount table without
// each mount's root and numbers, which cost the kernel most to write.
bool MountedByPath(const char* realPath, char* where, size_t size) {
  if (realPath[0] == '\0') return false;
  bool found = false;
  ForEachLine("/proc/self/mounts", [&](char* line) {
    // "source point type options 0 0"
    char* blank = std::strchr(line, ' ');
    if (blank == nullptr) return false;
    *blank = '\0';
    Unescape(line);
    if (std::strcmp(line, realPath) != 0) return false;
    char* point = Field(blank + 1, 0);
    if (point != nullptr && size > 0) {
      Unescape(point);
      std::snprintf(where, size, "%s", point);
    }
    return found = true;
  });
  return found;
}

// Where the file or device is mounted: a mount whose source is the device,
// or the file itself as old kernels showed loop mounts.
bool Mounted(const struct stat& file, const char* realPath, char* where, size_t size) {
  if (!S_ISBLK(file.st_mode)) return MountedByPath(realPath, where, size);
  bool found = false;
  ForEachLine("/proc/self/mountinfo", [&](char* line) {
    // "id parent major:minor root point options [tags] - type source options"
    char* separator = std::strstr(line, " - ");
    if (separator == nullptr) return false;
    *separator = '\0';
    char* source = Field(separator + 3, 1);
    char* point = Field(line, 4);
    char* numbers = Field(line, 2);
    if (S_ISBLK(file.st_mode) && numbers != nullptr) {
      unsigned major = 0;
      unsigned minor = 0;
      if (std::sscanf(numbers, "%u:%u", &major, &minor) == 2 &&
          makedev(major, minor) == file.st_rdev) {
        found = true;
      }
    }
    if (source != nullptr && realPath[0] != '\0') {
      Unescape(source);
      if (std::strcmp(source, realPath) == 0) found = true;
    }
    if (found && point != nullptr && size > 0) {
      Unescape(point);
      std::snprintf(where, size, "%s", point);
    }
    return found;
  });
  return found;
}

// The loop device that has the file, into device. Only a loop device with
// a file behind it has a size, and the system's list of partitions holds
// those alone: not a look into every loop device there is.
bool BehindLoop(const struct stat& file, char* device, size_t size) {
  bool found = false;
  ForEachLine("/proc/partitions", [&](char* line) {
    // "major minor #blocks name"
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long blocks = 0;
    char name[64];
    if (std::sscanf(line, "%u %u %llu %63s", &major, &minor, &blocks, name) != 4 ||
        std::strncmp(name, "loop", 4) != 0 || name[4] == '\0' ||
        std::strspn(name + 4, "0123456789") != std::strlen(name + 4)) {
      return false;
    }
    char path[320];
    std::snprintf(path, sizeof path, "/sys/block/%s/loop/backing_file", name);
    const int backing = open(path, O_RDONLY | O_CLOEXEC);
    if (backing < 0) return false;
    char target[4097];
    const ssize_t length = read(backing, target, sizeof target - 1);
    close(backing);
    if (length <= 0) return false;
    target[length] = '\0';
    if (target[length - 1] == '\n') target[length - 1] = '\0';
    struct stat attached {};
    if (stat(target, &attached) == 0 && attached.st_dev == file.st_dev &&
        attached.st_ino == file.st_ino) {
      found = true;
      if (size > 0) std::snprintf(device, size, "/dev/%s", name);
    }
    return found;
  });
  return found;
}

}  // namespace

// Locks of the open file description, the kind emulators take: a process's
// own record locks would neither see them nor survive a close elsewhere in
// the process.
LockResult LockRecords(int fd, bool write, bool asWriter) {
  struct flock lock {};
  lock.l_type = write ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    return errno == EACCES || errno == EAGAIN ? LockResult::kHeld : LockResult::kFailed;
  }
  if (write) return LockResult::kLocked;
  if (asWriter) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &whole) != 0) return LockResult::kFailed;
    if (whole.l_type != F_UNLCK) return LockResult::kHeld;
  }
  // QEMU takes only shared locks, each on a byte of its own between 100
  // and 299; one on byte 101 stands for its permission to write.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 101;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return LockResult::kFailed;
  // Another reader's lock over the whole file covers the byte too.
  const bool qemu = probe.l_type != F_UNLCK && probe.l_start >= 100 && probe.l_len > 0 &&
                    probe.l_start + probe.l_len <= 300;
  return qemu ? LockResult::kHeld : LockResult::kLocked;
}

bool DeviceSize(int fd, uint64_t& size) {
  return ioctl(fd, BLKGETSIZE64, &size) == 0;
}

bool DeviceReadOnly(int fd) {
  int readOnly = 0;
  return ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly != 0;
}

SystemUse UsedBySystem(int fd, char* where, size_t size) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return SystemUse::kNone;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  char realPath[4097];
  const ssize_t length = readlink(self, realPath, sizeof realPath - 1);
  realPath[length > 0 ? length : 0] = '\0';
  if (Mounted(file, realPath, where, size)) return SystemUse::kMounted;
  if (!S_ISREG(file.st_mode) || !BehindLoop(file, where, size)) return SystemUse::kNone;
  // Mounted through the loop device: the mount is what the user knows.
  struct stat device {};
  if (stat(where, &device) == 0 && S_ISBLK(device.st_mode) && Mounted(device, "", where, size)) {
    return SystemUse::kMounted;
  }
  return SystemUse::kAttached;
}

}  // namespace fat::image_locks
