// A small file layer with the semantics of a FAT file system under DOS, on
// top of whatever the platform offers: names match without regard to case,
// attribute bytes are derived (or read, on a FAT volume), files the user may
// not write count as read-only and refuse to be opened for writing or
// deleted, and a rename never replaces a file.
//
// Every operation reports success by its result and leaves an error status
// behind on failure. The status stays until DosTakeStatus reads it, so one
// test covers every operation since the previous one. Nothing prints, throws
// or allocates.
//
// No platform type crosses this header: handles are opaque numbers and file
// facts are plain fields. The rules live once in dos_rules.cpp; a backend
// (the platform's own files unless a run chooses another) gives only its
// primitives, through the table in dos_rules.h.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(TINTWELL_DOS)
#include "target/far_bytes.h"
#endif

namespace tintwell {

inline constexpr int kNameCapacity = 256;

// FAT directory entry attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// Operations a test can make fail. ShortWrite writes half and then fails;
// Any stands for every operation, counted together.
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
  Read,
  Lookup,
  Link,
  Any
};

// Test seam: the nth call of one operation fails, or, with kill set, ends
// the process on the spot as a power cut or a kill would. Production leaves
// it out.
struct FaultPlan {
  FileOp op = FileOp::None;
  uint8_t nth = 1;
  uint8_t seen = 0;
  bool kill = false;
};

// An open file or directory as the platform knows it; meaningless here.
struct FileHandle {
  intptr_t native = -1;
};

inline bool IsOpen(FileHandle handle) {
  return handle.native != -1;
}

// The directory the program works in. Left as it is, it stands for the
// current directory; DosOpenDirectory sets everything a run needs aside
// before it starts.
struct DosDirectory {
  intptr_t native = 0;
  void* listing = nullptr;
  bool opened = false;
};

// What a backend does on its volume; null stands for the platform's own
// files.
struct DosBackend;

struct DosFs {
  DosDirectory directory;
  int status = 0;  // the platform's code of the first failure not yet tested
  FaultPlan* faults = nullptr;
  const DosBackend* backend = nullptr;
  // A failed commit or exchange had already issued the write that makes its
  // change (DosFailedPastChange).
  bool pastChange = false;
};

struct DirEntry {
  char name[kNameCapacity] = {};  // the name as the directory spells it
  uint8_t attributes = 0;
  uint64_t size = 0;
};

enum class FileKind : uint8_t { Regular, Directory, Link, Other };

// What can be known of a file without reading it. Volume and serial name
// one file; changed moves with every change of content or of the entry.
struct FileFacts {
  FileKind kind = FileKind::Other;
  uint64_t volume = 0;
  uint64_t serial = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;   // nanoseconds
  uint32_t links = 0;
  uint32_t permissions = 0;  // the owner, group and other bits, 07777
  uint32_t owner = 0;
  uint32_t group = 0;
  bool writable = false;  // by this user, under the rule of the read-only bit
};

// Opens path as the directory of every later operation; false when it
// cannot be opened (the current directory then stays in use).
bool DosOpenDirectory(DosFs& fs, const char* path);
void DosCloseDirectory(DosFs& fs);

// The first entry matching name without regard to case (an exact spelling
// wins), skipping entries whose hidden, system, volume or directory bit is
// not in searchAttributes.
bool DosFindFirst(DosFs& fs, const char* name, uint8_t searchAttributes, DirEntry& entry);

// Opens an existing regular file for reading and writing.
FileHandle DosOpen(DosFs& fs, const char* name);
// Opens an existing regular file for reading only: a read-only one too.
FileHandle DosOpenReading(DosFs& fs, const char* name);
// Closing a handle that is not open does nothing and succeeds.
bool DosClose(DosFs& fs, FileHandle handle);
bool DosDelete(DosFs& fs, const char* name);
// Fails when a file of the new name exists, in any letter case.
bool DosRename(DosFs& fs, const char* from, const char* to);
// Both transfer everything asked or fail; the result is what was moved.
uint32_t DosRead(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count);
uint32_t DosWrite(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count);
#if defined(TINTWELL_DOS)
// The same, on the image's own segment.
uint32_t DosRead(DosFs& fs, FileHandle handle, const FarBytes& bytes, uint32_t count);
uint32_t DosWrite(DosFs& fs, FileHandle handle, const FarBytes& bytes, uint32_t count);
#endif
bool DosSync(DosFs& fs, FileHandle handle);
int DosTakeStatus(DosFs& fs);
// Whether a failure's status says the file was not there, or ended before
// it was read whole: what a changed file gives, not a failed device.
bool DosStatusMeansGone(const DosFs& fs, int status);

// Why a file counts as read-only: its own mark (the attribute, the mode's
// write bits, an inode flag), the user's rights, the volume or medium, or
// the disk image the volume is in.
enum class ReadOnlyWhy : uint8_t { Marked, NoPermission, ReadOnlyVolume, ReadOnlyImage };
ReadOnlyWhy DosWhyReadOnly(DosFs& fs, const char* name);

// The platform's words for a status that DosTakeStatus gave, into text.
void DosStatusText(const DosFs& fs, int status, char* text, size_t size);

// Beyond DOS: what a save needs to keep a file's identity.
// The facts of the entry of that name (any spelling), never following a link.
bool DosLookup(DosFs& fs, const char* name, FileFacts& facts);
bool DosFactsOf(DosFs& fs, FileHandle handle, FileFacts& facts);

// A file that will take target's place, written whole before any name
// changes: unnamed while the platform allows it, under a name of its own
// otherwise. With Likeness::Whole it is created with the target's
// permissions, owner and group, and where those cannot all be kept, or the
// target carries more that a new file would lack (extended attributes,
// access control lists, inode flags), nothing is created and the result is
// not open. With Likeness::NewFile it is a new file with like's
// permission bits, and its owner and group where they can be had.
enum class Likeness : uint8_t { Whole, NewFile };
struct Replacement {
  FileHandle handle;
  bool named = false;
  char name[kNameCapacity] = {};
};
bool DosCreateReplacement(DosFs& fs, const char* target, const FileFacts& like, Likeness likeness,
                          Replacement& replacement);
// How a replacement takes its name: Target replaces the file of that name
// and keeps what the platform keeps of it; Over replaces the name alone,
// so the old file lives on under its other names; Vacant never replaces a
// file.
enum class Placing : uint8_t { Target, Over, Vacant };
// Puts the replacement under target in one step, then closes it.
bool DosCommitReplacement(DosFs& fs, Replacement& replacement, const char* target, Placing placing);
// Closes and removes a replacement that will not be used.
void DosDiscardReplacement(DosFs& fs, Replacement& replacement);
// What a save writes for target: the target's bytes but for a stretch a
// save may change (its colors). A file left by a save cut short holds it.
struct SaveContent {
#if defined(TINTWELL_DOS)
  FarBytes bytes;  // the image's own segment
#else
  const uint8_t* bytes = nullptr;
#endif
  uint32_t length = 0;
  uint32_t looseFrom = 0;  // the stretch that may differ
  uint32_t looseCount = 0;
};
// Removes what saves cut short left of their replacements for target: a
// file of a temporary name of this program's whose writer has ended, and
// only when it holds content (whole, or where the file had its name while
// it was written, a start of it). Any other file of such a name stays.
void DosRemoveLeftovers(DosFs& fs, const char* target, const SaveContent& content);
// Whether a new file for target can have a temporary name here: false
// only where those are 8.3 names (VORLUND.$$$, then VORLUND.$$1 to
// VORLUND.$$9) and every one is taken.
bool DosTemporaryNameFree(DosFs& fs, const char* target);
bool DosSyncDirectory(DosFs& fs);

// Where the volume can (a FAT volume whose entries this program writes
// itself): target's file takes the name keep as a replacement already
// whole on the volume takes target's, both in one directory write where
// their entries share a sector, so that target always names one of them
// whole; then the replacement is closed. Never replaces a file named keep.
// NotHere where the volume can't, and nothing is done.
enum class Exchange : uint8_t { NotHere, Done, Failed };
Exchange DosKeepReplacing(DosFs& fs, Replacement& replacement, const char* target,
                          const char* keep);
// Whether the last DosCommitReplacement or DosKeepReplacing that failed did
// so after the write that makes its change had been issued, so that target
// may be the new file, the old one or neither; reading it clears it.
bool DosFailedPastChange(DosFs& fs);

// Gives the file named from the name to as well, never replacing a file:
// as a second name where the volume has hard links, so that from still
// names it; renamed where it has none (FAT).
enum class Kept : uint8_t { No, Linked, Renamed };
Kept DosKeepAs(DosFs& fs, const char* from, const char* to);

}  // namespace tintwell
