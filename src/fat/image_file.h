// The bytes of an image: an opened file or block device, read and written at
// byte offsets. The containers (raw, VHD) build a fat::Disk on this seam;
// tests and the fuzzer put memory under it instead of a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fat {

struct Storage {
  void* context = nullptr;
  // The size when opened; a container that appends keeps its own end.
  uint64_t size = 0;
  bool writable = false;
  // All or nothing: a read that would end past the end fails. A write may
  // extend a file (not a device).
  bool (*read)(void* context, uint64_t offset, uint32_t size, uint8_t* buffer) = nullptr;
  bool (*write)(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer) = nullptr;
  // Returns once everything written before it is on stable storage.
  bool (*flush)(void* context) = nullptr;
};

inline bool ReadBytes(const Storage& storage, uint64_t offset, uint32_t size, uint8_t* buffer) {
  return storage.read != nullptr && storage.read(storage.context, offset, size, buffer);
}
inline bool WriteBytes(const Storage& storage, uint64_t offset, uint32_t size,
                       const uint8_t* buffer) {
  return storage.writable && storage.write != nullptr &&
         storage.write(storage.context, offset, size, buffer);
}
inline bool FlushBytes(const Storage& storage) {
  return storage.flush != nullptr && storage.flush(storage.context);
}

enum class FileStatus : uint8_t {
  kOpened,
  kInUse,   // another program holds a lock on it, or the system has it mounted
  kFailed,  // see error
};

// An image file or block device opened for the whole run, locked against
// other programs. Opened for writing where the user may write, else for
// reading only (storage.writable false). It must stay where it was opened:
// storage.context points into it.
struct ImageFile {
  int fd = -1;             // POSIX
  void* handle = nullptr;  // a Windows HANDLE
  bool blockDevice = false;
  // Opened for reading only when asked, though the user may write it.
  bool wouldWrite = false;
  Storage storage;
};

// On kFailed, error holds errno (POSIX) or GetLastError() (Windows).
// Without forWriting the file is opened for reading only, under a lock
// that shares it with other readers.
FileStatus OpenImageFile(const char* path, ImageFile& file, int& error, bool forWriting = true);
void CloseImageFile(ImageFile& file);

// The system's words for an error OpenImageFile gave, into text.
void DescribeFileError(int error, char* text, size_t size);

}  // namespace fat
