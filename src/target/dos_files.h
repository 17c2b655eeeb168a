// A small file layer with the semantics of a FAT file system under DOS, on
// top of a Unix directory: names match without regard to case, attribute
// bytes are derived (or read, on a FAT mount), read-only files refuse to be
// opened for writing or deleted, and a rename never replaces a file.
//
// Every operation reports success by its result and leaves an error status
// behind on failure. The status stays until DosTakeStatus reads it, so one
// test covers every operation since the previous one. Nothing prints, throws
// or allocates.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace tintwell {

inline constexpr int kNameCapacity = 256;

// FAT directory entry attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// Operations a test can make fail. ShortWrite writes half and then fails.
enum class FileOp : uint8_t {
  None,
  Open,
  Close,
  Delete,
  Rename,
  Create,
  Write,
  ShortWrite,
  Sync,
  Read
};

// Test seam: the nth call of one operation fails. Production leaves it out.
struct FaultPlan {
  FileOp op = FileOp::None;
  uint8_t nth = 1;
  uint8_t seen = 0;
};

struct DosFs {
  int directory = AT_FDCWD;  // stands for the current drive and directory
  int status = 0;            // errno of the first failure not yet tested
  FaultPlan* faults = nullptr;
};

struct DirEntry {
  char name[kNameCapacity] = {};  // the name as the directory spells it
  uint8_t attributes = 0;
  uint64_t size = 0;
};

struct FileFacts {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// The first entry matching name without regard to case (an exact spelling
// wins), skipping entries whose hidden, system, volume or directory bit is
// not in searchAttributes.
bool DosFindFirst(DosFs& fs, const char* name, uint8_t searchAttributes, DirEntry& entry);

// The attribute byte of an entry, never following a symbolic link.
uint8_t DosAttributes(int directory, const char* name, const struct stat& facts);

// Opens an existing regular file for reading and writing; -1 on failure.
int DosOpen(DosFs& fs, const char* name);
// Closing -1 does nothing and succeeds.
bool DosClose(DosFs& fs, int handle);
bool DosDelete(DosFs& fs, const char* name);
// Fails when a file of the new name exists, in any letter case.
bool DosRename(DosFs& fs, const char* from, const char* to);
// Creates a writable file, emptying an existing one; -1 on failure.
int DosCreate(DosFs& fs, const char* name, mode_t permissions);
// Both transfer everything asked or fail; the result is what was moved.
uint32_t DosRead(DosFs& fs, int handle, uint8_t* buffer, uint32_t count);
uint32_t DosWrite(DosFs& fs, int handle, const uint8_t* buffer, uint32_t count);
bool DosSync(DosFs& fs, int handle);
int DosTakeStatus(DosFs& fs);

// Beyond DOS, for replacing a file without ever tearing it.
bool DosLookup(DosFs& fs, const char* name, FileFacts& facts);
int DosCreateTemp(DosFs& fs, const char* near, const FileFacts& facts, char (&name)[kNameCapacity]);
bool DosReplace(DosFs& fs, const char* from, const char* to);
bool DosSyncDirectory(DosFs& fs);
// Removes a file whatever its attributes; used to clean up after a failure.
void DosDiscard(DosFs& fs, const char* name);

}  // namespace tintwell
