// A FAT12/16/32 volume on a window of a disk: the boot sector, the FAT,
// directories, reading files through their cluster chains, and writes in an
// order that a power cut at any moment leaves the old file or the new one
// whole (at most lost clusters, or FAT copies that differ but are intact).
//
// Plain structs and free functions. The caller owns the Volume, which holds
// every buffer used (no allocation anywhere), and passes the local date and
// time of each write, so nothing here reads a clock. Only 512-byte logical
// sectors are accepted (the sector seam's size); a volume with larger ones is
// refused with its own result. Nothing on the disk is trusted without a bounds
// check: BPB fields, FAT entries, chains and directory entries.
//
// Reads are lazy: opening reads the boot sector alone; the FAT is read one
// sector pair at a time as chains are followed; FAT32's FSInfo only before
// the first write that allocates or frees. The volume counts the bytes it
// reads and writes so that a benchmark can report them.
//
// Here is the whole of what callers use. The code lies by concern, each file
// with a header of what the others take from it: boot_sector (the geometry
// and every sector read and write), fat_table (the FAT and FSInfo),
// directory (entries and names), file_io (content).
#pragma once

#include <cstdint>

#include "fat/disk.h"

namespace fat {

enum class FatType : uint8_t { kFat12, kFat16, kFat32 };

// Why a volume is refused. Every value but kOk leaves the Volume unusable.
enum class OpenResult : uint8_t {
  kOk,
  kReadError,          // the boot sector could not be read
  kNotFat,             // no BPB at all (no jump, no plausible sector size)
  kExfat,              // the boot sector of an exFAT volume
  kNtfs,               // the boot sector of an NTFS volume
  kDos1Floppy,         // a DOS 1.x floppy: no BPB, the format only in FAT[0]
  kSectorSize,         // bytes per sector not a power of two from 512 to 4096
  kLargeSectors,       // a valid sector size, but not 512 bytes: not supported
  kSectorsPerCluster,  // not a power of two from 1 to 128
  kReservedSectors,    // zero reserved sectors
  kFatCount,           // zero FATs
  kMediaByte,          // not F0 nor F8..FF
  kFatSize,            // zero sectors per FAT, or a FAT too small for its clusters
  kRootEntries,        // FAT12/16 root directory empty or not whole sectors
  kVolumeSize,         // zero total sectors, or no data area inside the window
  kClusterCount,       // more clusters than a FAT16 volume can number
  kFat32Fields,        // FAT32 version, live FAT number or root cluster out of range
};

// The outcome of everything after opening.
enum class Result : uint8_t {
  kOk,
  kReadError,      // the disk refused a read
  kWriteError,     // the disk refused a write or a flush
  kCorrupt,        // a chain loops, leaves the volume, or disagrees with the size
  kNotFound,       // no such entry (also: the end of a directory listing)
  kNotDirectory,   // a path goes through a file
  kIsDirectory,    // a file operation on a directory
  kBadName,        // not a valid 8.3 name
  kExists,         // the name is taken in that directory (in any case)
  kNoSpace,        // too few free clusters for a new chain
  kLengthDiffers,  // an overwrite in place would need another number of clusters
  kDirectoryFull,  // a FAT12/16 root with no free slot, or a directory at 65,536 entries
  kTooLarge,       // the file does not fit the caller's buffer
  kReadOnly,       // the disk is not writable
};

inline constexpr uint8_t kReadOnlyAttribute = 0x01;
inline constexpr uint8_t kHiddenAttribute = 0x02;
inline constexpr uint8_t kSystemAttribute = 0x04;
inline constexpr uint8_t kVolumeLabelAttribute = 0x08;
inline constexpr uint8_t kDirectoryAttribute = 0x10;
inline constexpr uint8_t kArchiveAttribute = 0x20;

// A long name as UTF-8: up to 255 UTF-16 units of up to 3 bytes each.
inline constexpr uint32_t kLongNameCapacity = 255 * 3 + 1;

struct DateTime {
  uint16_t year = 1980;  // 1980..2107
  uint8_t month = 1;     // 1..12
  uint8_t day = 1;       // 1..31
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;  // kept to two seconds
};

// One directory entry and where it lives, so that it can be rewritten.
struct Entry {
  uint8_t shortName[11] = {};             // as stored, but a leading 0x05 given back as 0xE5
  char name[13] = {};                     // "NAME.EXT", NUL-terminated
  char longName[kLongNameCapacity] = {};  // UTF-8; empty without a valid long name
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint32_t firstCluster = 0;
  uint16_t date = 0;    // as stored: (year - 1980) << 9 | month << 5 | day
  uint16_t time = 0;    // as stored: hour << 11 | minute << 5 | second / 2
  bool isRoot = false;  // the root directory itself, found by an empty path
  // Where: the directory's first cluster (0 for a FAT12/16 root), the entry's
  // number in that directory, and the sector and slot holding it.
  uint32_t directory = 0;
  uint32_t index = 0;
  uint64_t sector = 0;
  uint8_t slot = 0;
  uint8_t longCount = 0;  // the long-name entries just before it that belong to it
};

// Walks one directory's entries in order.
struct DirCursor {
  uint32_t directory = 0;  // first cluster; 0 for a FAT12/16 root
  uint32_t index = 0;      // the next entry's number
  uint32_t cluster = 0;    // the cluster holding entry index (chained directories)
  bool done = false;
  // A long name being gathered from its entries, checked against the short one.
  uint16_t units[260] = {};
  uint8_t expect = 0;  // next sequence number wanted; 0 with count > 0 means complete
  uint8_t count = 0;
  uint8_t checksum = 0;
};

struct Volume {
  Window window;
  FatType type = FatType::kFat12;
  uint32_t sectorsPerCluster = 0;
  uint32_t clusterBytes = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t fatSectors = 0;    // per copy
  uint32_t liveFat = 0;       // the copy read; FAT32 with mirroring off names it
  bool mirrored = true;       // every copy written; else only the live one
  uint32_t rootSector = 0;    // FAT12/16: the fixed root directory
  uint32_t rootEntries = 0;   // FAT12/16
  uint32_t rootCluster = 0;   // FAT32
  uint32_t dataSector = 0;    // sector of cluster 2
  uint32_t clusterCount = 0;  // data clusters 2..clusterCount+1, clamped to FAT and window
  bool cutShort = false;      // the boot sector's volume reaches past the window's end
  uint32_t fsInfoSector = 0;  // FAT32; 0 when absent or not valid
  bool fsInfoRead = false;
  bool fsInfoMarked = false;        // both fields set to unknown on the disk while the FAT changes
  uint32_t freeCount = 0xFFFFFFFF;  // 0xFFFFFFFF: not known
  uint32_t nextFree = 2;            // where the search for a free cluster starts
  uint64_t bytesRead = 0;
  uint64_t bytesWritten = 0;
  // Set once a write that changes what an existing file's entry says (its
  // content, size or name) has gone out: the disk took it, or refused it
  // where a refusal may still have landed (refusalsMayLand, set by the
  // caller after Open: a server that dies after a write reached it). Only
  // the caller clears it. A failure after that may have changed the file.
  bool refusalsMayLand = false;
  bool entryChangeIssued = false;

  // The live FAT, a sector pair at a time (a FAT12 entry may straddle two).
  uint32_t fatCacheSector = 0;
  uint8_t fatCacheCount = 0;  // 0: empty
  bool fatCacheDirty[2] = {};
  uint32_t fatDirtyFirst = 0xFFFFFFFF;  // FAT sectors changed since the copies were levelled
  uint32_t fatDirtyLast = 0;
  uint8_t fatCache[2 * kSectorSize] = {};
  // One sector of a directory or of file data.
  uint64_t bufferSector = ~uint64_t{0};
  uint8_t buffer[kSectorSize] = {};
};

OpenResult Open(Volume& volume, const Window& window);

// A path of components separated by '/' or '\', matched without regard to
// case against long and short names; "" or "/" is the root.
Result FindPath(Volume& volume, const char* path, Entry& out);
// One name in a directory (an Entry found as a directory, or the root).
Result FindEntry(Volume& volume, const Entry& directory, const char* name, Entry& out);

// Lists a directory: NextEntry gives each entry but deleted ones, long-name
// parts and volume labels, then kNotFound.
Result OpenDirectory(const Volume& volume, const Entry& directory, DirCursor& cursor);
Result NextEntry(Volume& volume, DirCursor& cursor, Entry& out);

// The whole file into buffer; kTooLarge when its size passes capacity, and
// kCorrupt when its chain loops, leaves the volume or disagrees with its size.
Result ReadFile(Volume& volume, const Entry& file, uint8_t* buffer, uint32_t capacity);

// New content for a file, crash-safe: written into free clusters, the chain
// into the first FAT then the others, the entry (size, date and time, archive
// bit), then the old chain freed in every copy, each step flushed. FAT32's
// FSInfo is marked unknown before the FAT changes and made true after, so a
// cut in between leaves a count not given rather than a wrong one. On
// kNoSpace nothing but free clusters has been written; the caller may then
// choose OverwriteFile. file is updated to the new entry. An error part-way
// leaves the old file or the new one, as a power cut would.
Result WriteFile(Volume& volume, Entry& file, const uint8_t* data, uint32_t size,
                 const DateTime& when);
// New content over the file's own clusters, as DOS writes when the disk is
// full: only when it needs as many clusters as the file has (kLengthDiffers
// otherwise). A power cut can leave the content part-written.
Result OverwriteFile(Volume& volume, Entry& file, const uint8_t* data, uint32_t size,
                     const DateTime& when);
// Whether size bytes of new content would find free clusters now, the old
// content still held: WriteFile's kNoSpace foretold. Reads the FAT only as far
// as the free clusters it needs.
Result HasRoomFor(Volume& volume, uint32_t size, bool& room);
// A new file named name (8.3, stored upper case) in directory, over new
// clusters, in the same order: content, chain, entry. A chained directory
// grows by a cluster when full. kExists when the name is taken. A failure
// after the content went to disk takes the entry and its chain back, as far
// as the disk lets it.
Result CreateFile(Volume& volume, const Entry& directory, const char* name, const uint8_t* data,
                  uint32_t size, const DateTime& when, Entry& out);
// As CreateFile, but in a free slot of the directory sector that holds
// beside (an entry of directory) where that sector has one, so that the two
// can change names in one sector write (ReplaceKeepingOld). A failure after
// the content went to disk takes the entry and its chain back.
Result CreateFileBeside(Volume& volume, const Entry& directory, const Entry& beside,
                        const char* name, const uint8_t* data, uint32_t size,
                        const DateTime& when, Entry& out);
// file takes oldName (8.3) and replacement, of the same directory, takes
// file's name: in one sector write where both entries lie in one sector, so
// that file's name always names one of them whole; else file is renamed
// first, and takes its name back should the second write fail. kExists when
// oldName is taken, and then nothing is written. Both entries' long-name
// parts are marked deleted: in that same write where they share its sector,
// else after the names change. Both entries are updated.
Result ReplaceKeepingOld(Volume& volume, Entry& file, Entry& replacement, const char* oldName);
// Renames without replacing: kExists when newName is taken in the entry's
// directory, in any case, by a short or a long name. The entry's own long name
// is deleted with it; entry is updated.
Result RenameEntry(Volume& volume, Entry& entry, const char* newName);
// Deletes a file: its long-name entries and its entry, then its chain in
// every FAT copy (a cut in between leaves only lost clusters).
Result DeleteFile(Volume& volume, const Entry& file);

// An 8.3 name as the 11 bytes of an entry, upper case; false when invalid.
bool MakeShortName(const char* text, uint8_t out[11]);
DateTime EntryDateTime(const Entry& entry);

}  // namespace fat
