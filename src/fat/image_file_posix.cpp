#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/posix_io.h"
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

// What the file is when it can hold no disk; 0 when it may.
int OtherKind(mode_t mode) {
  if (S_ISCHR(mode)) return static_cast<int>(OtherFile::kCharacterDevice);
  if (S_ISFIFO(mode)) return static_cast<int>(OtherFile::kNamedPipe);
  if (S_ISSOCK(mode)) return static_cast<int>(OtherFile::kSocket);
  return 0;
}

// Whether a save's lock would be had: another's shared lock refuses it as
// surely as a lock for writing. The shared one is taken again either way,
// as a failed conversion may have let it go.
bool WouldTakeWriteFlock(int fd) {
  const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
  flock(fd, LOCK_SH | LOCK_NB);
  return taken;
}

}  // namespace

FileStatus OpenImageFile(const char* path, ImageFile& file, int& error, ImageUse use) {
  file = ImageFile{};
  // Looked at before it is opened: a named pipe would wait for a writer, a
  // socket can't be opened at all.
  struct stat status {};
  if (stat(path, &status) == 0 && OtherKind(status.st_mode) != 0) {
    error = OtherKind(status.st_mode);
    return FileStatus::kNotAnImage;
  }
  // No write bit for its owner: read-only, as a read-only file in a
  // directory is, for root too.
  bool writable = use == ImageUse::kWriting && (status.st_mode & S_IWUSR) != 0;
  // Never waits, should the file have become a pipe since.
  int fd = writable ? base::OpenFd(path, O_RDWR | O_NONBLOCK) : -1;
  if (fd < 0 && (!writable || ReadOnlyReason(errno))) {
    writable = false;
    fd = base::OpenFd(path, O_RDONLY | O_NONBLOCK);
  }
  if (fd < 0) {
    error = errno;
    return FileStatus::kFailed;
  }
  if (fstat(fd, &status) != 0) {
    error = errno;
    close(fd);
    return FileStatus::kFailed;
  }
  if (OtherKind(status.st_mode) != 0) {
    error = OtherKind(status.st_mode);
    close(fd);
    return FileStatus::kNotAnImage;
  }
  // What opening it for writing would have met, had it been asked.
  file.wouldWrite = use != ImageUse::kWriting && (status.st_mode & S_IWUSR) != 0 &&
                    faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 &&
                    !(S_ISBLK(status.st_mode) && image_locks::DeviceReadOnly(fd));
  if (S_ISBLK(status.st_mode)) {
    if (writable && image_locks::DeviceReadOnly(fd)) writable = false;
    // Opened again claiming the device: a mounted one refuses, and then
    // where it is mounted is worth saying.
    const int claimed = base::OpenFd(path, (writable ? O_RDWR : O_RDONLY) | O_EXCL);
    error = errno;
    if (claimed < 0) {
      FileStatus busy = error == EBUSY ? FileStatus::kInUse : FileStatus::kFailed;
      if (error == EBUSY && image_locks::UsedBySystem(fd, file.place, sizeof file.place) ==
                                image_locks::SystemUse::kMounted) {
        busy = FileStatus::kMounted;
      }
      close(fd);
      return busy;
    }
    close(fd);
    fd = claimed;
    file.blockDevice = true;
  } else if (!S_ISREG(status.st_mode)) {
    close(fd);
    error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return FileStatus::kFailed;
  } else if (fcntl(fd, F_SETFL, 0) != 0) {
    error = errno;
    close(fd);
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
  const bool trying = use == ImageUse::kTrying;
  if (flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    error = errno;
    result = error == EWOULDBLOCK ? FileStatus::kInUse : FileStatus::kFailed;
  } else if (trying && !WouldTakeWriteFlock(fd)) {
    result = FileStatus::kInUse;
  } else {
    switch (image_locks::LockRecords(fd, writable, trying)) {
      case image_locks::LockResult::kLocked: break;
      case image_locks::LockResult::kHeld: result = FileStatus::kInUse; break;
      case image_locks::LockResult::kFailed:
        error = errno;
        result = FileStatus::kFailed;
        break;
    }
  }
  if (result == FileStatus::kOpened) {
    switch (image_locks::UsedBySystem(fd, file.place, sizeof file.place)) {
      case image_locks::SystemUse::kNone: break;
      case image_locks::SystemUse::kMounted: result = FileStatus::kMounted; break;
      case image_locks::SystemUse::kAttached: result = FileStatus::kAttached; break;
    }
  }
  // An open file's lock has no process in /proc/locks: then whoever has
  // the file open.
  if (result == FileStatus::kInUse && !FindLockHolder(fd, file.locker)) {
    FindOtherOpener(fd, file.locker);
  }
  // What the save would meet at its first write, met now.
  if (trying && result == FileStatus::kOpened && FindOtherWriter(fd, file.holder)) {
    file.looked = file.held = true;
    result = FileStatus::kInUse;
  }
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
