// The target file held whole in memory, and the two operations that fill it.
#pragma once

#include <cstdint>

#include "target/dos_files.h"
#if defined(TINTWELL_DOS)
#include "target/far_bytes.h"
#endif

namespace tintwell {

inline constexpr const char* kTargetName = "VORLUND.EXE";
inline constexpr uint32_t kImageCapacity = 60001;

// File byte k sits at index k. Bytes at length and above hold no file data
// and stay zero, so the signature search finds nothing in them.
struct TargetImage {
#if defined(TINTWELL_DOS)
  FarBytes bytes;  // in a segment of its own (far_bytes.h), zeroed at start
#else
  uint8_t bytes[kImageCapacity] = {};
#endif
  uint16_t length = 0;
};

// What LocateTarget found: the entry's own spelling of the name, which
// loading and saving use from then on, and its full size, which the image's
// length keeps modulo 65,536; and what LoadTarget read it as, so that a save
// can tell whether it is still that file.
struct TargetFile {
  char name[kNameCapacity] = {};
  uint64_t size = 0;
  FileFacts loaded;
  uint64_t digest = 0;  // of the bytes loaded
};

// Why a target was not found, as far as its entry tells: an entry that is
// a directory, a hidden or system file, something other than a file (a
// link or a device), or a read-only file that was to be written.
enum class LocateResult : uint8_t {
  Found,
  NotFound,
  TooLarge,
  Directory,
  HiddenOrSystem,
  NotOrdinary,
  ReadOnly,
};

// To be saved, or only read (a read-only file will do then).
enum class Access : uint8_t { ReadWrite, ReadOnly };

// Found only for an ordinary file whose one attribute, if any, is archive
// (or, to be only read, read-only too). A file beyond the image's capacity
// is refused rather than taken for its size modulo 65,536.
// name is the target's unless another file of its kind is to be read.
LocateResult LocateTarget(DosFs& fs, TargetFile& file, Access access = Access::ReadWrite,
                          const char* name = kTargetName);

// What a failed load gives as its failure when the file was read but is no
// longer the one located: no status of any platform.
inline constexpr int kChangedWhileRead = -1;

// Reads the located file whole into the image. False when it cannot be
// opened or read whole, or is no longer the file that was located; then
// failure, where given, holds the platform's status or kChangedWhileRead.
bool LoadTarget(DosFs& fs, TargetFile& file, TargetImage& image, Access access = Access::ReadWrite,
                int* failure = nullptr);

// The same file, with the same content as far as its entry tells: a file
// swapped in, rewritten, or given another entry since differs.
bool SameFile(const FileFacts& now, const FileFacts& then);

// A 64-bit FNV-1a digest of bytes, continued from an earlier one, so that
// a file read piece by piece can be compared with what was loaded.
inline constexpr uint64_t kDigestStart = 0xcbf29ce484222325;
uint64_t ContinueDigest(uint64_t digest, const uint8_t* bytes, uint32_t count);
#if defined(TINTWELL_DOS)
uint64_t ContinueDigest(uint64_t digest, const FarBytes& bytes, uint32_t count);
#endif

}  // namespace tintwell
