#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/posix_io.h"
#include "fat/dir_entries_linux.h"
#include "fat/image_holders.h"

namespace fat {
namespace {

// Reads a small file whole into text, cut at its end; false when it can't be
// read. The /proc files read here are far shorter than the buffers given.
bool ReadSmall(int at, const char* path, char* text, size_t size) {
  const int fd = openat(at, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool failed = false;
  const size_t held = base::ReadUpTo(fd, text, size - 1, failed);
  close(fd);
  text[held] = '\0';
  return held > 0;
}

// A name of digits only, as /proc gives processes and descriptors.
bool Number(const char* name, long& value) {
  if (*name < '0' || *name > '9') return false;
  char* end = nullptr;
  value = std::strtol(name, &end, 10);
  return *end == '\0';
}

// The disk a block device lies on: itself, or for a partition its parent.
dev_t WholeDisk(const char* sysBlock, dev_t device) {
  char path[4200];
  std::snprintf(path, sizeof path, "%s/%u:%u/partition", sysBlock, major(device), minor(device));
  if (access(path, F_OK) != 0) return device;
  // ".." after the link leads to the directory of the disk.
  std::snprintf(path, sizeof path, "%s/%u:%u/../dev", sysBlock, major(device), minor(device));
  char text[32];
  unsigned diskMajor = 0;
  unsigned diskMinor = 0;
  if (!ReadSmall(AT_FDCWD, path, text, sizeof text) ||
      std::sscanf(text, "%u:%u", &diskMajor, &diskMinor) != 2) {
    return device;
  }
  return makedev(diskMajor, diskMinor);
}

struct Target {
  const char* sysBlock = nullptr;
  bool device = false;
  dev_t disk = 0;
  dev_t dev = 0;
  ino_t inode = 0;
  bool anyMode = false;  // held open at all, not only for writing
};

bool SameFile(const Target& target, const struct stat& file) {
  if (target.device) {
    return S_ISBLK(file.st_mode) && WholeDisk(target.sysBlock, file.st_rdev) == target.disk;
  }
  return S_ISREG(file.st_mode) && file.st_dev == target.dev && file.st_ino == target.inode;
}

// The open mode in fdinfo's "flags:" line, in octal; its low two bits are
// the access mode.
bool OpenForWriting(int process, const char* descriptor) {
  char path[64];
  std::snprintf(path, sizeof path, "fdinfo/%s", descriptor);
  char text[512];
  if (!ReadSmall(process, path, text, sizeof text)) return false;
  const char* flags = std::strstr(text, "flags:");
  if (flags == nullptr) return false;
  const unsigned long mode = std::strtoul(flags + 6, nullptr, 8) & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

long ParentOf(long pid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  char text[512];
  if (!ReadSmall(AT_FDCWD, path, text, sizeof text)) return 0;
  // "pid (name) state ppid ...": the name may hold anything, ")" too.
  const char* close = std::strrchr(text, ')');
  char state = 0;
  long parent = 0;
  if (close == nullptr || std::sscanf(close + 1, " %c %ld", &state, &parent) != 2) return 0;
  return parent;
}

bool DescendsFrom(long pid, long ancestor) {
  // Bounded: a chain that loops while processes come and go ends anyway.
  for (int depth = 0; depth < 4096 && pid > 1; ++depth) {
    pid = ParentOf(pid);
    if (pid == ancestor) return true;
  }
  return false;
}

// Whether the process holds the target open for writing; passed over when
// its descriptors can't be read (another user's, or gone meanwhile).
bool Holds(int process, const Target& target) {
  const int descriptors = openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptors < 0) return false;
  bool found = false;
  ForEachDirEntry(descriptors, [&](const char* name) {
    long number = 0;
    if (!Number(name, number)) return false;
    struct stat file {};
    if (fstatat(descriptors, name, &file, 0) != 0 || !SameFile(target, file)) return false;
    found = target.anyMode || OpenForWriting(process, name);
    return found;
  });
  close(descriptors);
  return found;
}

// The process's name as /proc/PID/comm gives it, into the holder.
void NameHolder(int process, long pid, Holder& holder) {
  holder = Holder{};
  holder.pid = pid;
  if (ReadSmall(process, "comm", holder.name, sizeof holder.name)) {
    holder.name[std::strcspn(holder.name, "\n")] = '\0';
  }
}

// Another process, not this one nor one of its descendants, that holds the
// file open: for writing, or anyMode in any mode.
bool FindOther(int fd, const char* sysBlock, bool anyMode, Holder& holder);

}  // namespace

bool FindLockHolder(int fd, Holder& holder) {
  struct stat own {};
  if (fstat(fd, &own) != 0) return false;
  const long self = getpid();
  long found = 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131090 0 EOF"; "-> " marks a
  // waiter, and a lock of an open file (OFDLCK) has no process, -1.
  ForEachLine("/proc/locks", [&](char* line) {
    char kind[16];
    char mode[16];
    char access[16];
    long pid = 0;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    if (std::strstr(line, "->") != nullptr ||
        std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major,
                    &minor, &inode) != 7) {
      return false;
    }
    if (pid > 0 && pid != self && makedev(major, minor) == own.st_dev && inode == own.st_ino) {
      found = pid;
    }
    return found != 0;
  });
  if (found == 0) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%ld", found);
  const int process = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  NameHolder(process, found, holder);
  if (process >= 0) close(process);
  return true;
}

bool FindOtherWriter(int fd, Holder& holder) {
  return FindOtherWriter(fd, "/sys/dev/block", holder);
}

bool FindOtherWriter(int fd, const char* sysBlock, Holder& holder) {
  return FindOther(fd, sysBlock, false, holder);
}

bool FindOtherOpener(int fd, Holder& holder) {
  return FindOther(fd, "/sys/dev/block", true, holder);
}

namespace {

bool FindOther(int fd, const char* sysBlock, bool anyMode, Holder& holder) {
  struct stat own {};
  if (fstat(fd, &own) != 0) return false;
  Target target;
  target.sysBlock = sysBlock;
  target.anyMode = anyMode;
  if (S_ISBLK(own.st_mode)) {
    target.device = true;
    target.disk = WholeDisk(sysBlock, own.st_rdev);
  } else if (S_ISREG(own.st_mode)) {
    target.dev = own.st_dev;
    target.inode = own.st_ino;
  } else {
    return false;
  }
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  const long self = getpid();
  bool found = false;
  ForEachDirEntry(proc, [&](const char* name) {
    long pid = 0;
    if (!Number(name, pid) || pid == self) return false;
    const int process = openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (process < 0) return false;
    if (Holds(process, target) && !DescendsFrom(pid, self)) {
      NameHolder(process, pid, holder);
      found = true;
    }
    close(process);
    return found;
  });
  close(proc);
  return found;
}

}  // namespace

}  // namespace fat
