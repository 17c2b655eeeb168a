/*
 * Gives the storage seam its Windows calls: opening an image by UTF-8 path, locking it whole,
 * reading and writing at byte offsets, and closing it. Opening settles the access first, then
 * takes the size, then the lock, and only then stores the handle and hands the file to
 * ServeImageFile. The read, write and flush calls get that handle back through the ImageFile
 * passed as context, so they need a successful open before them.
 */
#include <windows.h>
#include <winioctl.h>

#include <cstdio>

#include "fat/image_file_system.h"

namespace fat {
namespace {

constexpr int kPathCapacity = 32768;

HANDLE Handle(void* context) {
  return static_cast<ImageFile*>(context)->handle;
}

// Each call carries its own offset, so no seek comes before it. An offset of 0x180000000 splits
// into Offset 0x80000000 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

bool ReadImageFile(void* context, uint64_t offset, uint32_t size, uint8_t* buffer) {
  while (size > 0) {
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    // A short read goes round again for the rest; an error or zero bytes fails the whole call,
    // with the buffer perhaps partly filled.
    if (!ReadFile(Handle(context), buffer, size, &got, &at) || got == 0) return false;
    buffer += got;
    offset += got;
    size -= got;
  }
  return true;
}

bool WriteImageFile(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  while (size > 0) {
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    if (!WriteFile(Handle(context), buffer, size, &put, &at) || put == 0) return false;
    buffer += put;
    offset += put;
    size -= put;
  }
  return true;
}

bool FlushImageFile(void* context) {
  return FlushFileBuffers(Handle(context)) != 0;
}

namespace {

bool SizeOf(HANDLE handle, uint64_t& size, bool& device) {
  LARGE_INTEGER length{};
  device = false;
  if (GetFileSizeEx(handle, &length)) {
    size = static_cast<uint64_t>(length.QuadPart);
    return true;
  }
  // A disk or a card opened as \\.\PhysicalDriveN has no file size.
  GET_LENGTH_INFORMATION info{};
  DWORD returned = 0;
  if (!DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info,
                       &returned, nullptr)) {
    return false;
  }
  size = static_cast<uint64_t>(info.Length.QuadPart);
  device = true;
  return true;
}

}  // namespace

// Opened denying other writers, and locked whole: emulators that open the
// image without sharing, or lock it, and this program keep out of each
// other's way.
FileStatus OpenImageFile(const char* path, ImageFile& file, int& error, ImageUse use) {
  file = ImageFile{};
  // Static keeps 64 KiB off the stack, but calls share it: two threads must not open images at
  // once.
  static wchar_t wide[kPathCapacity];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, kPathCapacity) <= 0) {
    error = static_cast<int>(GetLastError());
    return FileStatus::kFailed;
  }
  bool writable = use == ImageUse::kWriting;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (writable) {
    handle = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (!writable) {
    // Whether it could be written is its read-only attribute's say.
    const DWORD attributes = GetFileAttributesW(wide);
    file.wouldWrite =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  }
  // Only a denied access falls back to reading; a sharing violation keeps its error and ends as
  // kInUse below. GetLastError() still speaks of the first CreateFileW, as the block above is
  // skipped when writable.
  if (!writable || (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)) {
    writable = false;
    handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? FileStatus::kInUse
                                                                             : FileStatus::kFailed;
  }
  uint64_t size = 0;
  bool device = false;
  if (!SizeOf(handle, size, device)) {
    // Taken before CloseHandle, which may change the last error.
    error = static_cast<int>(GetLastError());
    CloseHandle(handle);
    return FileStatus::kFailed;
  }
  // Offset zero with both length halves at their maximum covers bytes past the present end too, so
  // a file that grows stays locked. Without the exclusive flag the lock is shared, and other
  // readers can hold theirs.
  OVERLAPPED whole{};
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (writable ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    error = static_cast<int>(GetLastError());
    CloseHandle(handle);
    return error == ERROR_LOCK_VIOLATION ? FileStatus::kInUse : FileStatus::kFailed;
  }
  file.handle = handle;
  file.blockDevice = device;
  ServeImageFile(file, size, writable);
  return FileStatus::kOpened;
}

// Closing the handle lets go of the lock.
void CloseImageFile(ImageFile& file) {
  if (file.handle != nullptr) CloseHandle(file.handle);
  file = ImageFile{};
}

void DescribeFileError(int error, char* text, size_t size) {
  if (size == 0) return;
  // Zero when the system has no text for the error, which leads to the bare number below. "Access
  // is denied." and its line break, 19 characters, are cut to 16.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, text, static_cast<DWORD>(size), nullptr);
  size_t end = length;
  // The system's text ends in a full stop and a line break; the line adds its own.
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == '.' ||
                     text[end - 1] == ' ')) {
    --end;
  }
  if (end == 0) {
    std::snprintf(text, size, "error %d", error);
  } else {
    text[end] = '\0';
  }
}

}  // namespace fat
