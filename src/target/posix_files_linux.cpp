#include <fcntl.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "target/posix_files_seam.h"

namespace tintwell::posix {
namespace {

constexpr long kFatMagic = 0x4d44;  // what statfs reports for a FAT mount

// An unnamed file is named through /proc, which needs no privilege, unlike
// AT_EMPTY_PATH.
void ProcPath(int fd, char (&path)[64]) {
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
}

}  // namespace

int DirectoryFd(const DosDirectory& directory) {
  return directory.opened ? static_cast<int>(directory.native) : AT_FDCWD;
}

// getdents64 reads into a buffer of ours: nothing to set aside.
bool OpenListing(DosDirectory&) {
  return true;
}
void CloseListing(DosDirectory&) {}

bool ForEachName(DosDirectory& directory, void (*visit)(const char* name, void* context),
                 void* context) {
  int fd = openat(DirectoryFd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buffer[8192];
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) {
      int error = errno;
      close(fd);
      errno = error;
      return got == 0;
    }
    for (long at = 0; at < got;) {
      struct Record {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* record = reinterpret_cast<const Record*>(buffer + at);
      visit(buffer + at + offsetof(Record, name), context);
      at += record->length;
    }
  }
}

bool VolumeAttributes(int fd, uint8_t& attributes) {
  struct statfs volume {};
  if (fstatfs(fd, &volume) != 0 || volume.f_type != kFatMagic) return false;
  uint32_t bits = 0;
  if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &bits) != 0) return false;
  attributes = static_cast<uint8_t>(bits);
  return true;
}

bool HasExtendedAttributes(int fd) {
  ssize_t names = flistxattr(fd, nullptr, 0);
  if (names < 0) return errno != ENOTSUP;  // a file system without them has none
  return names > 0;
}

namespace {

// False where the file system keeps no inode flags.
bool InodeFlags(int fd, unsigned& flags) {
  int got = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &got) != 0) return false;
  flags = static_cast<unsigned>(got);
  return true;
}

}  // namespace

bool FlagsForbidWriting(int fd) {
  unsigned flags = 0;
  return InodeFlags(fd, flags) && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// Compared with what the new file really got: ext4 marks every file with
// extents, and a directory passes some flags on to the files made in it.
bool FlagsKeptBy(int targetFd, int newFd) {
  unsigned target = 0;
  unsigned made = 0;
  if (!InodeFlags(targetFd, target)) return true;
  return InodeFlags(newFd, made) && (target & ~made) == 0;
}

int OpenUnnamed(int directoryFd) {
  int fd = openat(directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // Older kernels and file systems without unnamed files say so in several ways.
  if (fd < 0 && (errno == EISDIR || errno == EINVAL || errno == ENOENT)) errno = EOPNOTSUPP;
  if (fd < 0) return -1;
  // Without /proc it could never be named: better a named file from the start.
  char path[64];
  ProcPath(fd, path);
  if (faccessat(AT_FDCWD, path, F_OK, 0) != 0) {
    close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

bool LinkUnnamed(int fd, int directoryFd, const char* name) {
  char path[64];
  ProcPath(fd, path);
  return linkat(AT_FDCWD, path, directoryFd, name, AT_SYMLINK_FOLLOW) == 0;
}

int RenameNoReplace(int directoryFd, const char* from, const char* to) {
  int result = static_cast<int>(
      syscall(SYS_renameat2, directoryFd, from, directoryFd, to, RENAME_NOREPLACE));
  if (result != 0 && errno == EINVAL) errno = ENOSYS;
  return result;
}

}  // namespace tintwell::posix
