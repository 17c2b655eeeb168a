// The bytes of an image: an opened file or block device, read and written at
// byte offsets. The containers (raw, VHD) build a fat::Disk on this seam;
// tests and the fuzzer put memory under it instead of a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/image_holders.h"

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
  kInUse,       // another program holds a lock on it, or the system has it
  kMounted,     // the system has it mounted, on ImageFile::place
  kAttached,    // a loop device, ImageFile::place, has it
  kNotAnImage,  // a character device, pipe or socket: error holds an OtherFile
  kFailed,      // see error
};

enum class OtherFile : uint8_t { kCharacterDevice = 1, kNamedPipe, kSocket };

// What a run means to do: a run that only reads opens the image for reading
// and lets other readers be. One that tries a save without writing (a dry
// run) reads as well, but is refused by what would refuse the save: a lock
// another program holds, of either kind, or a program that has the file
// open for writing without one (then held and holder tell it).
enum class ImageUse : uint8_t { kReading, kWriting, kTrying };

// An image file or block device opened for the whole run, locked against
// other programs. Opened for writing where the user may write and the run
// may write, else for reading only (storage.writable false). It must stay
// where it was opened: storage.context points into it.
struct ImageFile {
  int fd = -1;             // POSIX
  void* handle = nullptr;  // a Windows HANDLE
  bool blockDevice = false;
  // Opened for reading only when asked, though the user may write it.
  bool wouldWrite = false;
  Storage storage;
  // Right before the first write, a look for another program that has the
  // file open for writing and no lock on it; found, every write fails.
  bool looked = false;
  bool held = false;
  Holder holder;
  // With kInUse from a lock: who holds it, where the system tells (pid 0:
  // not told).
  Holder locker;
  char place[4096] = {};  // with kMounted and kAttached
};

// On kFailed, error holds errno (POSIX) or GetLastError() (Windows). A
// file or device with no write bit for its owner is opened for reading
// only, whoever runs the program. Opened to read, it is shared with other
// readers, and wouldWrite tells what opening it to write would have met.
FileStatus OpenImageFile(const char* path, ImageFile& file, int& error,
                         ImageUse use = ImageUse::kWriting);
void CloseImageFile(ImageFile& file);

// The system's words for an error OpenImageFile gave, into text.
void DescribeFileError(int error, char* text, size_t size);

}  // namespace fat
