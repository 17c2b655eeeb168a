#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fat/image_file_system.h"
#include "fat/image_locks.h"

// Images past 2 GiB: a 32-bit machine's C library offers 32-bit offsets
// unless built with _FILE_OFFSET_BITS=64 (see the ARM toolchain files).
static_assert(sizeof(off_t) == 8, "64-bit file offsets needed: build with _FILE_OFFSET_BITS=64");

namespace fat {
namespace {

int Fd(void* context) {
  return static_cast<ImageFile*>(context)->fd;
}

}  // namespace

bool ReadImageFile(void* context, uint64_t offset, uint32_t size, uint8_t* buffer) {
  const int fd = Fd(context);
  while (size > 0) {
    const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<uint32_t>(got);
  }
  return true;
}

bool WriteImageFile(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  const int fd = Fd(context);
  while (size > 0) {
    const ssize_t put = pwrite(fd, buffer, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    buffer += put;
    offset += static_cast<uint64_t>(put);
    size -= static_cast<uint32_t>(put);
  }
  return true;
}

bool FlushImageFile(void* context) {
  return fsync(Fd(context)) == 0;
}

namespace {

bool ReadOnlyReason(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

int OpenFd(const char* path, int flags) {
  for (;;) {
    const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

FileStatus OpenImageFile(const char* path, ImageFile& file, int& error) {
  file = ImageFile{};
  bool writable = true;
  int fd = OpenFd(path, O_RDWR);
  if (fd < 0 && ReadOnlyReason(errno)) {
    writable = false;
    fd = OpenFd(path, O_RDONLY);
  }
  if (fd < 0) {
    error = errno;
    return FileStatus::kFailed;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    error = errno;
    close(fd);
    return FileStatus::kFailed;
  }
  if (S_ISBLK(status.st_mode)) {
    if (writable && image_locks::DeviceReadOnly(fd)) writable = false;
    // Opened again claiming the device: a mounted one refuses.
    const int claimed = OpenFd(path, (writable ? O_RDWR : O_RDONLY) | O_EXCL);
    error = errno;
    close(fd);
    if (claimed < 0) return error == EBUSY ? FileStatus::kInUse : FileStatus::kFailed;
    fd = claimed;
    file.blockDevice = true;
  } else if (!S_ISREG(status.st_mode)) {
    close(fd);
    error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return FileStatus::kFailed;
  }
  uint64_t size = static_cast<uint64_t>(status.st_size);
  if (file.blockDevice && !image_locks::DeviceSize(fd, size)) {
    error = errno;
    close(fd);
    return FileStatus::kFailed;
  }
  // Both kinds of lock, as emulators take one or the other and on Linux
  // neither sees the other.
  FileStatus result = FileStatus::kOpened;
  if (flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    error = errno;
    result = error == EWOULDBLOCK ? FileStatus::kInUse : FileStatus::kFailed;
  } else {
    switch (image_locks::LockRecords(fd, writable)) {
      case image_locks::LockResult::kLocked: break;
      case image_locks::LockResult::kHeld: result = FileStatus::kInUse; break;
      case image_locks::LockResult::kFailed:
        error = errno;
        result = FileStatus::kFailed;
        break;
    }
  }
  if (result == FileStatus::kOpened && image_locks::UsedBySystem(fd)) result = FileStatus::kInUse;
  if (result != FileStatus::kOpened) {
    close(fd);
    return result;
  }
  file.fd = fd;
  ServeImageFile(file, size, writable);
  return FileStatus::kOpened;
}

// Closing the descriptor lets go of both locks.
void CloseImageFile(ImageFile& file) {
  if (file.fd >= 0) close(file.fd);
  file = ImageFile{};
}

void DescribeFileError(int error, char* text, size_t size) {
  if (size > 0) std::snprintf(text, size, "%s", std::strerror(error));
}

}  // namespace fat
