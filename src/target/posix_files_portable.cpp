#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/xattr.h>
#elif defined(__FreeBSD__) || defined(__NetBSD__)
#include <sys/extattr.h>
#include <sys/types.h>
#endif

#include "target/posix_files_seam.h"

namespace tintwell::posix {

int DirectoryFd(const DosDirectory& directory) {
  return directory.opened ? static_cast<int>(directory.native) : AT_FDCWD;
}

#if defined(__EMSCRIPTEN__)
// A web page's run allocates nothing after start: its file system lists a
// directory into a buffer of ours, as getdents64 does on Linux.
bool OpenListing(DosDirectory&) {
  return true;
}
void CloseListing(DosDirectory&) {}

bool ForEachName(DosDirectory& directory, void (*visit)(const char* name, void* context),
                 void* context) {
  int fd = openat(DirectoryFd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(dirent) char buffer[4096];
  for (;;) {
    int got = getdents(fd, reinterpret_cast<dirent*>(buffer), sizeof buffer);
    if (got <= 0) {
      int error = errno;
      close(fd);
      errno = error;
      return got == 0;
    }
    for (int at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent*>(buffer + at);
      visit(entry->d_name, context);
      at += entry->d_reclen;
    }
  }
}
#else
namespace {

DIR* Listing(const DosDirectory& directory) {
  return static_cast<DIR*>(directory.listing);
}

DIR* OpenStream(int directoryFd) {
  int fd = openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) close(fd);
  return stream;
}

}  // namespace

// A directory stream allocates when it is opened: that happens here, once,
// and every listing after it rewinds the same stream.
bool OpenListing(DosDirectory& directory) {
  DIR* stream = OpenStream(DirectoryFd(directory));
  if (stream == nullptr) return false;
  directory.listing = stream;
  return true;
}

void CloseListing(DosDirectory& directory) {
  if (directory.listing != nullptr) closedir(Listing(directory));
  directory.listing = nullptr;
}

bool ForEachName(DosDirectory& directory, void (*visit)(const char* name, void* context),
                 void* context) {
  DIR* stream = Listing(directory);
  bool own = stream == nullptr;
  if (own) {
    stream = OpenStream(DirectoryFd(directory));
    if (stream == nullptr) return false;
  } else {
    rewinddir(stream);
  }
  errno = 0;
  while (const dirent* entry = readdir(stream)) visit(entry->d_name, context);
  int error = errno;
  if (own) closedir(stream);
  errno = error;
  return error == 0;
}
#endif

bool VolumeAttributes(int, uint8_t&) {
  return false;
}

bool HasExtendedAttributes(int fd) {
  // Where access control lists are not stored as extended attributes, all a
  // file system says is whether it has them at all.
#if defined(_PC_ACL_EXTENDED)
  if (fpathconf(fd, _PC_ACL_EXTENDED) > 0) return true;
#endif
#if defined(_PC_ACL_NFS4)
  if (fpathconf(fd, _PC_ACL_NFS4) > 0) return true;
#endif
#if defined(_PC_EXTENDED_SECURITY_NP)
  if (fpathconf(fd, _PC_EXTENDED_SECURITY_NP) > 0) return true;
#endif
#if defined(__linux__)
  ssize_t names = flistxattr(fd, nullptr, 0);
#elif defined(__APPLE__)
  ssize_t names = flistxattr(fd, nullptr, 0, 0);
#elif defined(__FreeBSD__) || defined(__NetBSD__)
  ssize_t names = extattr_list_fd(fd, EXTATTR_NAMESPACE_USER, nullptr, 0);
#else
  // No way to ask here: take it that there are some.
  static_cast<void>(fd);
  return true;
#endif
#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__)
  if (names < 0) return errno != ENOTSUP && errno != EOPNOTSUPP;
  return names > 0;
#endif
}

// The systems that keep such flags show them beside the mode.
bool FlagsForbidWriting(int fd) {
#if defined(UF_IMMUTABLE) && defined(SF_IMMUTABLE)
  struct stat facts {};
  const unsigned long locked = UF_IMMUTABLE | SF_IMMUTABLE | UF_APPEND | SF_APPEND;
  return fstat(fd, &facts) == 0 && (facts.st_flags & locked) != 0;
#else
  static_cast<void>(fd);
  return false;
#endif
}

bool FlagsKeptBy(int targetFd, int newFd) {
#if defined(UF_IMMUTABLE)
  struct stat target {};
  struct stat made {};
  if (fstat(targetFd, &target) != 0) return true;
  return fstat(newFd, &made) == 0 && (target.st_flags & ~made.st_flags) == 0;
#else
  static_cast<void>(targetFd);
  static_cast<void>(newFd);
  return true;
#endif
}

int OpenUnnamed(int) {
  errno = EOPNOTSUPP;
  return -1;
}

bool LinkUnnamed(int, int, const char*) {
  errno = EOPNOTSUPP;
  return false;
}

int RenameNoReplace(int, const char*, const char*) {
  errno = ENOSYS;
  return -1;
}

}  // namespace tintwell::posix
