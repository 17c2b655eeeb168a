#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "target/posix_files_seam.h"

namespace tintwell::posix {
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

int DirectoryFd(const DosDirectory& directory) {
  return directory.opened ? static_cast<int>(directory.native) : AT_FDCWD;
}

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

bool VolumeAttributes(int, uint8_t&) {
  return false;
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
