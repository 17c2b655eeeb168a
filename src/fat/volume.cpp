/*
 * Reads and changes files on FAT12, FAT16 and FAT32 volumes through a window of disk sectors. Open
 * checks the boot sector and fills Volume with the geometry that the rest of the code computes
 * from; lookups then step a DirCursor over 32-byte directory entries and return an Entry, which
 * the reading and writing calls take. Two small caches in Volume are shared: a one-sector buffer,
 * in which raw entry pointers live until another sector is loaded, and one or two sectors of the
 * live FAT with their dirty marks. A file's new content goes to free clusters first, then the
 * chain that claims them, then the directory entry, and last the old chain is freed, with a flush
 * after each step.
 */
#include "fat/volume.h"

#include <cstring>

namespace fat {
namespace {

// Means that v.buffer holds no sector. As the largest uint64_t it also fails the overlap test in
// WriteVol without a case of its own.
constexpr uint64_t kNoSector = ~uint64_t{0};
// Serves as a free count that is not known, as the same mark in the FSInfo fields on disk, and in
// fatDirtyFirst as "no FAT sector changed".
constexpr uint32_t kUnknown = 0xFFFFFFFF;
constexpr uint32_t kEntriesPerSector = kSectorSize / 32;
// A directory holds at most 65,536 entries; that also bounds a looping chain.
constexpr uint32_t kMaxDirEntries = 65536;

// Little-endian whatever the host, with no need for alignment: bytes 34 12 give 0x1234.
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  // The top byte is cast before its shift because it would otherwise be a signed int, which 0x80
  // << 24 does not fit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Stores the low 16 bits and drops the rest, so callers may pass a whole cluster number for its
// low half and the number >> 16 for its high half.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

bool PowerOfTwo(uint32_t v) {
  // v - 1 flips the lowest set bit and all below it, so the AND is zero when there was just one: 8
  // & 7 is 0, 6 & 5 is 4. Zero would pass that test and is excluded first.
  return v != 0 && (v & (v - 1)) == 0;
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// text[0..length) against a NUL-terminated name, ASCII letters in any case.
bool SameName(const char* name, const char* text, size_t length) {
  size_t i = 0;
  for (; i < length; ++i) {
    // The NUL test stops the loop at the end of a name shorter than the text, before anything past
    // it is read.
    if (name[i] == '\0' || Upper(name[i]) != Upper(text[i])) return false;
  }
  // A name that goes on after the text is a different one: for "ABC" against "AB" the loop ends at
  // i = 2, where name holds 'C'.
  return name[i] == '\0';
}

bool ReadVol(Volume& v, uint64_t sector, uint32_t count, uint8_t* out) {
  if (!ReadSectors(v.window, sector, count, out)) return false;
  v.bytesRead += uint64_t{count} * kSectorSize;
  return true;
}

bool WriteVol(Volume& v, uint64_t sector, uint32_t count, const uint8_t* data) {
  // A write from other memory over the buffered sector makes the buffer stale, as with sector 105
  // buffered and 8 sectors written from 100 (5 < 8). It is dropped before the write, so that a
  // failed one leaves no stale copy either. Data that is the buffer itself needs no drop.
  if (v.bufferSector >= sector && v.bufferSector - sector < count && data != v.buffer) {
    v.bufferSector = kNoSector;
  }
  if (!WriteSectors(v.window, sector, count, data)) return false;
  v.bytesWritten += uint64_t{count} * kSectorSize;
  return true;
}

// Loading another sector discards changes in the buffer that were not stored, and turns raw
// pointers into it to other contents. Callers store before they move on.
bool LoadBuffer(Volume& v, uint64_t sector) {
  if (v.bufferSector == sector) return true;
  // Cleared ahead of the read, since a failed read may leave the buffer partly overwritten while
  // the old number still claimed it.
  v.bufferSector = kNoSector;
  if (!ReadVol(v, sector, 1, v.buffer)) return false;
  v.bufferSector = sector;
  return true;
}

// A write the disk refused leaves the buffer unlike the disk: read again.
bool StoreBuffer(Volume& v) {
  // Goes back to the sector the buffer was loaded from, so a LoadBuffer must have succeeded
  // before. Flushing is left to the caller.
  if (WriteVol(v, v.bufferSector, 1, v.buffer)) return true;
  v.bufferSector = kNoSector;
  return false;
}

// The write of the sector that changes an existing file's entry: once it
// has gone out, only its flush can fail.
bool StoreEntry(Volume& v) {
  bool stored = StoreBuffer(v);
  // With refusalsMayLand set, a refused write counts as issued too.
  if (stored || v.refusalsMayLand) v.entryChangeIssued = true;
  return stored;
}

uint64_t ClusterSector(const Volume& v, uint32_t cluster) {
  // Cluster numbers start at 2: with data at sector 100 and 4 sectors per cluster, cluster 5
  // begins at 100 + 3 * 4 = 112. Callers pass numbers that satisfy IsData, as 0 or 1 would wrap in
  // the subtraction.
  return v.dataSector + uint64_t{cluster - 2} * v.sectorsPerCluster;
}

bool IsData(const Volume& v, uint32_t value) {
  // With 100 clusters the valid numbers are 2 to 101. A free entry (0), the reserved 1 and the
  // marks at the top of the range all fail, so a link must pass here before it is followed.
  return value >= 2 && value <= v.clusterCount + 1;
}

uint32_t EndOfChain(const Volume& v) {
  switch (v.type) {
    case FatType::kFat12: return 0xFFF;
    case FatType::kFat16: return 0xFFFF;
    case FatType::kFat32: break;
  }
  return 0x0FFFFFFF;
}

bool IsEnd(const Volume& v, uint32_t value) {
  // The top eight values all end a chain, on FAT12 0xFF8 to 0xFFF. The bad-cluster mark just
  // below, 0xFF7, is not among them and is not data either, so chain walks report it as corrupt.
  return value >= EndOfChain(v) - 7;
}

uint32_t ClustersFor(const Volume& v, uint32_t size) {
  // Rounds up in 64 bits, because a size near 4 GiB plus clusterBytes - 1 would wrap in 32. With
  // 4096-byte clusters 4097 bytes need 2 and 0 bytes need none.
  return static_cast<uint32_t>((uint64_t{size} + v.clusterBytes - 1) / v.clusterBytes);
}

// ---- the FAT ----

uint64_t FatSector(const Volume& v, uint32_t copy, uint32_t sector) {
  // The copies lie back to back after the reserved sectors, and sector counts from the start of a
  // copy: 32 reserved, 1000 per FAT, copy 1, sector 5 gives 32 + 1000 + 5 = 1037.
  return v.reservedSectors + uint64_t{copy} * v.fatSectors + sector;
}

// Writes the changed sectors of the cache to the live copy only. The range fatDirtyFirst to
// fatDirtyLast stays as it is, since CommitFat still needs it for the other copies.
bool WriteBackFat(Volume& v) {
  for (uint32_t i = 0; i < v.fatCacheCount; ++i) {
    if (!v.fatCacheDirty[i]) continue;
    if (!WriteVol(v, FatSector(v, v.liveFat, v.fatCacheSector + i), 1,
                  v.fatCache + size_t{i} * kSectorSize)) {
      return false;
    }
    v.fatCacheDirty[i] = false;
  }
  return true;
}

// Brings FAT sectors first to last, counted from the start of a copy, into the cache. They are the
// same sector, or two neighbours for a straddling FAT12 entry.
Result LoadFat(Volume& v, uint32_t first, uint32_t last) {
  if (v.fatCacheCount != 0 && first >= v.fatCacheSector &&
      last < v.fatCacheSector + v.fatCacheCount) {
    return Result::kOk;
  }
  // Changed sectors go out before others take their place, so a long chain reaches the live FAT in
  // part ahead of CommitFat.
  if (!WriteBackFat(v)) return Result::kWriteError;
  // A FAT12 entry may straddle two sectors: keep pairs there.
  uint32_t count = v.type == FatType::kFat12 && first + 1 < v.fatSectors ? 2 : 1;
  // The cache counts as empty until the read succeeds, or a failure would leave the old sector
  // number on bytes that may have changed.
  v.fatCacheCount = 0;
  if (!ReadVol(v, FatSector(v, v.liveFat, first), count, v.fatCache)) return Result::kReadError;
  v.fatCacheSector = first;
  v.fatCacheCount = static_cast<uint8_t>(count);
  return Result::kOk;
}

uint32_t FatOffset(const Volume& v, uint32_t cluster) {
  switch (v.type) {
    // One and a half bytes an entry. Cluster 341 starts at 341 + 170 = 511, the last byte of a
    // 512-byte sector, and ends in the next one.
    case FatType::kFat12: return cluster + cluster / 2;
    case FatType::kFat16: return cluster * 2;
    case FatType::kFat32: break;
  }
  return cluster * 4;
}

// cluster must be at most clusterCount + 1, which the FAT is known to hold.
Result GetFat(Volume& v, uint32_t cluster, uint32_t& value) {
  uint32_t offset = FatOffset(v, cluster);
  uint32_t width = v.type == FatType::kFat32 ? 4 : 2;
  Result r = LoadFat(v, offset / kSectorSize, (offset + width - 1) / kSectorSize);
  if (r != Result::kOk) return r;
  // Measured from the first cached sector rather than taken modulo the sector size, because the
  // entry may begin in the second sector of a cached pair.
  const uint8_t* p = v.fatCache + (offset - v.fatCacheSector * kSectorSize);
  switch (v.type) {
    case FatType::kFat12:
      value = Get16(p);
      // Two FAT12 entries share three bytes. In 34 12 AB the even one is 0x1234 & 0xFFF = 0x234
      // and the odd one, read from the second byte, 0xAB12 >> 4 = 0xAB1.
      value = (cluster & 1) != 0 ? value >> 4 : value & 0xFFF;
      break;
    case FatType::kFat16: value = Get16(p); break;
    // The top four bits of a FAT32 entry are reserved and not part of the number; left in, they
    // could make a free cluster look used.
    case FatType::kFat32: value = Get32(p) & 0x0FFFFFFF; break;
  }
  return Result::kOk;
}

// Changes the cached copy alone and notes the sectors as dirty. The change reaches the disk when
// the cache is evicted or in CommitFat, and DropFatOnError discards what is still only cached.
Result SetFat(Volume& v, uint32_t cluster, uint32_t value) {
  uint32_t offset = FatOffset(v, cluster);
  uint32_t width = v.type == FatType::kFat32 ? 4 : 2;
  uint32_t first = offset / kSectorSize;
  uint32_t last = (offset + width - 1) / kSectorSize;
  Result r = LoadFat(v, first, last);
  if (r != Result::kOk) return r;
  uint8_t* p = v.fatCache + (offset - v.fatCacheSector * kSectorSize);
  switch (v.type) {
    case FatType::kFat12:
      if ((cluster & 1) != 0) {
        // The low half of this byte belongs to the entry before and is kept: 0xAB1 written over 12
        // 00 gives 12 AB, with the 2 untouched.
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | (value << 4 & 0xF0));
        p[1] = static_cast<uint8_t>(value >> 4);
      } else {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8 & 0x0F));
      }
      break;
    case FatType::kFat16: Put16(p, value); break;
    // The four reserved bits are written back as they were found.
    case FatType::kFat32: Put32(p, (Get32(p) & 0xF0000000) | (value & 0x0FFFFFFF)); break;
  }
  for (uint32_t s = first; s <= last; ++s) {
    v.fatCacheDirty[s - v.fatCacheSector] = true;
    // One range covers all changes since the last commit: sectors 3 and 9 give 3 to 9, and
    // CommitFat copies those between as well.
    if (v.fatDirtyFirst == kUnknown || s < v.fatDirtyFirst) v.fatDirtyFirst = s;
    if (s > v.fatDirtyLast) v.fatDirtyLast = s;
  }
  return Result::kOk;
}

// A step that failed before its commit leaves nothing behind to be written
// later by a read that happens to evict the cache.
Result DropFatOnError(Volume& v, Result r) {
  // Only changes still in the cache vanish here. Sectors that an eviction already wrote stay in
  // the live FAT, which is why TakeBack walks the chain again from what it reads.
  if (r != Result::kOk) {
    v.fatCacheCount = 0;
    v.fatCacheDirty[0] = v.fatCacheDirty[1] = false;
    v.fatDirtyFirst = kUnknown;
    v.fatDirtyLast = 0;
  }
  return r;
}

// The changes so far into the live FAT, flushed, then the same sectors into
// every other copy, flushed: a cut in between leaves copies that differ but
// are each intact.
Result CommitFat(Volume& v) {
  if (!WriteBackFat(v) || !Flush(v.window)) return Result::kWriteError;
  if (v.fatDirtyFirst == kUnknown) return Result::kOk;
  // With mirroring off the live FAT is the only one kept up to date, and the others are left
  // alone.
  if (v.mirrored && v.fatCount > 1) {
    for (uint32_t copy = 0; copy < v.fatCount; ++copy) {
      if (copy == v.liveFat) continue;
      for (uint32_t s = v.fatDirtyFirst; s <= v.fatDirtyLast; ++s) {
        const uint8_t* source = nullptr;
        // The cache is the quicker source where it still holds the sector. After the write-back
        // above, it and the live FAT agree.
        if (s >= v.fatCacheSector && s < v.fatCacheSector + v.fatCacheCount) {
          source = v.fatCache + size_t{s - v.fatCacheSector} * kSectorSize;
        } else {
          // Sectors evicted meanwhile are read back from the live FAT through v.buffer, so raw
          // entry pointers do not survive a commit.
          if (!LoadBuffer(v, FatSector(v, v.liveFat, s))) return Result::kReadError;
          source = v.buffer;
        }
        if (!WriteVol(v, FatSector(v, copy, s), 1, source)) return Result::kWriteError;
      }
    }
    if (!Flush(v.window)) return Result::kWriteError;
  }
  // Forgotten only once each copy is flushed. On an error above, the callers reset the range
  // through DropFatOnError.
  v.fatDirtyFirst = kUnknown;
  v.fatDirtyLast = 0;
  return Result::kOk;
}

// ---- FSInfo ----

Result LoadFsInfo(Volume& v) {
  // Runs once per opened volume. A failed read leaves fsInfoRead unset, so the next change tries
  // again; until it is set, MarkFsInfoUnknown and StoreFsInfo do nothing.
  if (v.type != FatType::kFat32 || v.fsInfoRead) return Result::kOk;
  if (v.fsInfoSector != 0) {
    if (!LoadBuffer(v, v.fsInfoSector)) return Result::kReadError;
    const uint8_t* b = v.buffer;
    // All three signatures must match. Otherwise the sector number becomes 0, which keeps every
    // later step from writing to a sector that is not an FSInfo.
    if (Get32(b) != 0x41615252 || Get32(b + 484) != 0x61417272 || Get32(b + 508) != 0xAA550000) {
      v.fsInfoSector = 0;
    } else {
      uint32_t free = Get32(b + 488);
      uint32_t next = Get32(b + 492);
      // More free clusters than the volume has cannot be true, so such a count is taken as not
      // known.
      v.freeCount = free <= v.clusterCount ? free : kUnknown;
      if (IsData(v, next)) v.nextFree = next;
    }
  }
  v.fsInfoRead = true;
  return Result::kOk;
}

Result PutFsInfo(Volume& v, uint32_t free, uint32_t next) {
  if (!LoadBuffer(v, v.fsInfoSector)) return Result::kReadError;
  // Nothing to change costs neither a write nor a flush.
  if (Get32(v.buffer + 488) == free && Get32(v.buffer + 492) == next) return Result::kOk;
  Put32(v.buffer + 488, free);
  Put32(v.buffer + 492, next);
  if (!StoreBuffer(v) || !Flush(v.window)) return Result::kWriteError;
  return Result::kOk;
}

// Before the FAT changes: both fields unknown, so that a cut part-way leaves
// no free count that is wrong, only one that is not given.
Result MarkFsInfoUnknown(Volume& v) {
  // fsInfoMarked spares the second write when one operation changes the FAT twice, as WriteFile
  // does in ChainNew and then in FreeOld. The count in memory is not touched here.
  if (v.type != FatType::kFat32 || v.fsInfoSector == 0 || !v.fsInfoRead || v.fsInfoMarked) {
    return Result::kOk;
  }
  Result r = PutFsInfo(v, kUnknown, kUnknown);
  if (r == Result::kOk) v.fsInfoMarked = true;
  return r;
}

// After: kept true, or both fields unknown when the count is not known.
Result StoreFsInfo(Volume& v) {
  if (v.type != FatType::kFat32 || v.fsInfoSector == 0 || !v.fsInfoRead) return Result::kOk;
  uint32_t free = v.freeCount;
  Result r = PutFsInfo(v, free, free == kUnknown ? kUnknown : v.nextFree);
  // When unknown went to the disk, the sector is already in the state MarkFsInfoUnknown wants, and
  // the next change need not write it again.
  if (r == Result::kOk) v.fsInfoMarked = free == kUnknown;
  return r;
}

// A walk over free clusters from the hint, once round the volume at most.
// The same walk over an unchanged FAT finds the same clusters, which lets the
// content go to disk before the chain that claims it.
struct FreeScan {
  uint32_t next;
  // Clusters looked at so far, used ones included. It ends the walk after one full round.
  uint32_t visited;
};

FreeScan StartScan(const Volume& v) {
  // A hint outside the volume is replaced by the first data cluster.
  return {IsData(v, v.nextFree) ? v.nextFree : 2, 0};
}

// The scan keeps its place between calls, so a cluster already found is not offered twice even
// though its FAT entry still reads free.
Result NextFree(Volume& v, FreeScan& scan, uint32_t& found) {
  while (scan.visited < v.clusterCount) {
    uint32_t cluster = scan.next;
    // Past the last cluster the walk starts over: with 100 clusters, 101 is followed by 2.
    scan.next = cluster + 1 > v.clusterCount + 1 ? 2 : cluster + 1;
    ++scan.visited;
    uint32_t value = 0;
    Result r = GetFat(v, cluster, value);
    if (r != Result::kOk) return r;
    if (value == 0) {
      found = cluster;
      return Result::kOk;
    }
  }
  return Result::kNoSpace;
}

// ---- clusters ----

Result WriteCluster(Volume& v, uint32_t cluster, const uint8_t* data, uint32_t length) {
  uint64_t sector = ClusterSector(v, cluster);
  uint32_t whole = length / kSectorSize;
  if (whole != 0 && !WriteVol(v, sector, whole, data)) return Result::kWriteError;
  uint32_t rest = length % kSectorSize;
  if (rest != 0) {
    // The buffer serves as scratch space here and must not pass for the sector it held before.
    v.bufferSector = kNoSector;
    // The rest of the last sector is zeros, not whatever the buffer had: 1300 bytes go out as 2
    // whole sectors and one with 276 bytes and 236 zeros.
    std::memset(v.buffer, 0, kSectorSize);
    if (data != nullptr) std::memcpy(v.buffer, data + uint64_t{whole} * kSectorSize, rest);
    if (!WriteVol(v, sector + whole, 1, v.buffer)) return Result::kWriteError;
  }
  return Result::kOk;
}

// Prepares the cluster a directory grows by. A first byte of 0 is the end mark, so readers stop in
// it instead of taking old contents for entries. The buffer is used up as in WriteCluster.
Result ZeroCluster(Volume& v, uint32_t cluster) {
  v.bufferSector = kNoSector;
  std::memset(v.buffer, 0, kSectorSize);
  uint64_t sector = ClusterSector(v, cluster);
  for (uint32_t i = 0; i < v.sectorsPerCluster; ++i) {
    if (!WriteVol(v, sector + i, 1, v.buffer)) return Result::kWriteError;
  }
  return Result::kOk;
}

// The chain holds exactly the clusters the size needs, each inside the
// volume, the last marked end of chain; so no loop goes unnoticed.
Result CheckChain(Volume& v, uint32_t first, uint32_t size) {
  uint32_t needed = ClustersFor(v, size);
  // An empty file owns no cluster, so its entry must name 0.
  if (needed == 0) return first == 0 ? Result::kOk : Result::kCorrupt;
  if (needed > v.clusterCount) return Result::kCorrupt;
  uint32_t cluster = first;
  for (uint32_t i = 0; i < needed; ++i) {
    if (!IsData(v, cluster)) return Result::kCorrupt;
    uint32_t next = 0;
    Result r = GetFat(v, cluster, next);
    if (r != Result::kOk) return r;
    // A chain longer than the size fails here, one that ends early at the IsData test above. With
    // 4096-byte clusters a file of 10000 bytes must have exactly three.
    if (i + 1 == needed) return IsEnd(v, next) ? Result::kOk : Result::kCorrupt;
    cluster = next;
  }
  return Result::kOk;
}

// Frees a chain already checked by CheckChain, in the live FAT only.
Result FreeChain(Volume& v, uint32_t first, uint32_t length) {
  uint32_t cluster = first;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t next = 0;
    // The link is read before its entry is zeroed, as nothing else tells where the chain goes on.
    Result r = GetFat(v, cluster, next);
    if (r == Result::kOk) r = SetFat(v, cluster, 0);
    if (r != Result::kOk) return r;
    cluster = next;
  }
  return Result::kOk;
}

// ---- directories ----

uint8_t Checksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  }
  return sum;
}

// Drops the padding and adds a dot only before an extension: "README  TXT" becomes "README.TXT".
// out needs 13 bytes, for 8 + 1 + 3 characters and the NUL.
void ShortToText(const uint8_t* raw, char* out) {
  size_t n = 0;
  size_t base = 8;
  while (base > 0 && raw[base - 1] == ' ') --base;
  for (size_t i = 0; i < base; ++i) out[n++] = static_cast<char>(raw[i]);
  size_t ext = 3;
  while (ext > 0 && raw[8 + ext - 1] == ' ') --ext;
  if (ext > 0) {
    out[n++] = '.';
    for (size_t i = 0; i < ext; ++i) out[n++] = static_cast<char>(raw[8 + i]);
  }
  out[n] = '\0';
}

// Appends one to four bytes at n, with neither a bounds check nor a NUL; LongToText sees to both.
// 0xE9, for example, becomes C3 A9.
void PutUtf8(uint32_t c, char* out, size_t& n) {
  if (c < 0x80) {
    out[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    out[n++] = static_cast<char>(0xC0 | c >> 6);
    out[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | c >> 12);
    out[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | c >> 18);
    out[n++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The gathered units, up to a NUL, as UTF-8 within kLongNameCapacity.
void LongToText(const uint16_t* units, uint32_t count, char* out) {
  size_t n = 0;
  for (uint32_t i = 0; i < count && units[i] != 0; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // A surrogate pair is one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // Half a pair on its own becomes '?' below.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = '?';
    }
    // Leaves room for the longest character and the NUL, so a name too long is cut between
    // characters.
    if (n + 4 >= kLongNameCapacity) break;
    PutUtf8(c, out, n);
  }
  out[n] = '\0';
}

// Long names are stored last part first, right before the short entry. The part with 0x40 opens a
// name, the others must count down without a gap and share its checksum. expect reaches 0 when
// part 1 has come; a part out of order sets count to 0, and the name is given up.
void TakeLongPart(DirCursor& cursor, const uint8_t* raw) {
  uint8_t order = raw[0];
  uint8_t sequence = order & 0x1F;
  if ((order & 0x40) != 0) {
    // Twenty parts of 13 units fill 260, the most that units is ever written to.
    if ((order & 0xA0) != 0 || sequence == 0 || sequence > 20) {
      cursor.count = 0;
      return;
    }
    cursor.count = 1;
    cursor.expect = static_cast<uint8_t>(sequence - 1);
    cursor.checksum = raw[13];
    for (uint16_t& unit : cursor.units) unit = 0;
  } else {
    if (cursor.count == 0 || cursor.expect == 0 || order != cursor.expect ||
        raw[13] != cursor.checksum) {
      cursor.count = 0;
      return;
    }
    ++cursor.count;
    --cursor.expect;
  }
  // The 13 units lie in three pieces of 5, 6 and 2, around the fields at bytes 11 to 13 and 26 to
  // 27.
  static constexpr uint8_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Each part goes where its number says, so part 2 fills units 13 to 25 although it is read
  // before part 1.
  uint16_t* units = cursor.units + size_t{13} * (sequence - 1);
  for (int i = 0; i < 13; ++i) units[i] = Get16(raw + kUnitOffsets[i]);
}

// Finds the sector of a slot by its index alone, walking the chain from the directory's start.
// Directory 0 is the fixed root area of FAT12 and FAT16.
Result EntrySector(Volume& v, uint32_t directory, uint32_t index, uint64_t& sector) {
  if (directory == 0) {
    if (index >= v.rootEntries) return Result::kNotFound;
    sector = v.rootSector + index / kEntriesPerSector;
    return Result::kOk;
  }
  uint32_t perCluster = v.clusterBytes / 32;
  if (index >= kMaxDirEntries) return Result::kNotFound;
  uint32_t cluster = directory;
  if (!IsData(v, cluster)) return Result::kCorrupt;
  // With 128 entries per cluster index 300 takes 2 steps, and 300 % 128 = 44 puts it in the third
  // sector of that cluster.
  for (uint32_t steps = index / perCluster; steps > 0; --steps) {
    uint32_t next = 0;
    Result r = GetFat(v, cluster, next);
    if (r != Result::kOk) return r;
    if (IsEnd(v, next)) return Result::kNotFound;
    if (!IsData(v, next)) return Result::kCorrupt;
    cluster = next;
  }
  sector = ClusterSector(v, cluster) + (index % perCluster) / kEntriesPerSector;
  return Result::kOk;
}

// The next raw entry, in v.buffer; kNotFound past the directory's last slot.
Result NextRaw(Volume& v, DirCursor& cursor, uint8_t*& raw) {
  if (cursor.done) return Result::kNotFound;
  uint64_t sector = 0;
  if (cursor.directory == 0) {
    if (cursor.index >= v.rootEntries) {
      cursor.done = true;
      return Result::kNotFound;
    }
    sector = v.rootSector + cursor.index / kEntriesPerSector;
  } else {
    uint32_t perCluster = v.clusterBytes / 32;
    if (cursor.index >= kMaxDirEntries) {
      cursor.done = true;
      return Result::kNotFound;
    }
    // The chain is followed only when the first entry of a further cluster is due. Index 0 is left
    // out since StartDirectory already set the first cluster.
    if (cursor.index != 0 && cursor.index % perCluster == 0) {
      uint32_t next = 0;
      Result r = GetFat(v, cursor.cluster, next);
      if (r != Result::kOk) return r;
      if (IsEnd(v, next)) {
        cursor.done = true;
        return Result::kNotFound;
      }
      if (!IsData(v, next)) return Result::kCorrupt;
      cursor.cluster = next;
    }
    sector = ClusterSector(v, cursor.cluster) + (cursor.index % perCluster) / kEntriesPerSector;
  }
  if (!LoadBuffer(v, sector)) return Result::kReadError;
  raw = v.buffer + size_t{cursor.index % kEntriesPerSector} * 32;
  ++cursor.index;
  return Result::kOk;
}

// Decodes the fields held in the 32 bytes. Where the entry lies and its long name are for the
// caller to fill in.
void FillEntry(const Volume& v, const uint8_t* raw, Entry& out) {
  std::memcpy(out.shortName, raw, 11);
  // On disk 0x05 stands for a first byte of 0xE5, which there would mean a deleted entry. Entry
  // holds the real byte, and writers turn it back.
  if (out.shortName[0] == 0x05) out.shortName[0] = 0xE5;
  ShortToText(out.shortName, out.name);
  out.attributes = raw[11];
  out.size = Get32(raw + 28);
  out.firstCluster = Get16(raw + 26);
  if (v.type == FatType::kFat32) out.firstCluster |= static_cast<uint32_t>(Get16(raw + 20)) << 16;
  out.time = Get16(raw + 22);
  out.date = Get16(raw + 24);
  out.isRoot = false;
}

Result StartDirectory(const Volume& v, uint32_t first, DirCursor& cursor) {
  cursor = DirCursor{};
  // A ".." entry names the root with cluster 0, also on FAT32.
  if (first == 0 && v.type == FatType::kFat32) first = v.rootCluster;
  // From here on 0 can only mean the fixed root, and that is how NextRaw and EntrySector tell it
  // from a chained directory.
  if (first != 0 && !IsData(v, first)) return Result::kCorrupt;
  cursor.directory = first;
  cursor.cluster = first;
  return Result::kOk;
}

// The root has no directory entry to read, so one is made up, with isRoot set to refuse what needs
// a real slot.
void MakeRoot(const Volume& v, Entry& out) {
  out = Entry{};
  out.isRoot = true;
  out.attributes = kDirectoryAttribute;
  out.firstCluster = v.type == FatType::kFat32 ? v.rootCluster : 0;
}

// Whether name (as 11 bytes and as typed) is taken in a directory.
Result NameTaken(Volume& v, uint32_t directory, const char* text) {
  DirCursor cursor;
  Result r = StartDirectory(v, directory, cursor);
  if (r != Result::kOk) return r;
  Entry entry;
  size_t length = std::strlen(text);
  for (;;) {
    r = NextEntry(v, cursor, entry);
    // Having reached the end without a match is the good outcome, so kNotFound becomes kOk here.
    if (r == Result::kNotFound) return Result::kOk;
    if (r != Result::kOk) return r;
    if (SameName(entry.name, text, length) ||
        (entry.longName[0] != '\0' && SameName(entry.longName, text, length))) {
      return Result::kExists;
    }
  }
}

// Years since 1980 in the top 7 bits, then 4 for the month and 5 for the day: 15 March 2024 is 44
// << 9 | 3 << 5 | 15 = 0x586F. Values out of range are clamped so that none spills into its
// neighbour.
uint16_t DosDate(const DateTime& when) {
  uint32_t year = when.year < 1980 ? 0 : when.year > 2107 ? 127 : when.year - 1980;
  uint32_t month = when.month < 1 ? 1 : when.month > 12 ? 12 : when.month;
  uint32_t day = when.day < 1 ? 1 : when.day > 31 ? 31 : when.day;
  return static_cast<uint16_t>(year << 9 | month << 5 | day);
}

// Seconds are kept in steps of two: 13:45:31 becomes 13 << 11 | 45 << 5 | 15 = 0x6DAF and reads
// back as 13:45:30.
uint16_t DosTime(const DateTime& when) {
  uint32_t hour = when.hour > 23 ? 23 : when.hour;
  uint32_t minute = when.minute > 59 ? 59 : when.minute;
  uint32_t second = when.second > 59 ? 59 : when.second;
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// The entry's sector in v.buffer, checked to still hold that entry.
Result LoadEntry(Volume& v, const Entry& entry, uint8_t*& raw) {
  if (!LoadBuffer(v, entry.sector)) return Result::kReadError;
  raw = v.buffer + size_t{entry.slot} * 32;
  uint8_t stored[11];
  std::memcpy(stored, raw, 11);
  if (stored[0] == 0x05) stored[0] = 0xE5;
  // The name guards against an Entry whose slot was reused since it was found. The raw byte is
  // tested too, because a deleted slot starts with 0xE5 and would match a name that really begins
  // with that byte.
  if (std::memcmp(stored, entry.shortName, 11) != 0 || raw[0] == 0xE5 || raw[0] == 0) {
    return Result::kNotFound;
  }
  return Result::kOk;
}

// The commit point of a write: until this sector is out the entry names the old chain, afterwards
// the new one, which therefore has to be on disk already. The caller's Entry changes only after
// the flush.
Result UpdateEntry(Volume& v, Entry& entry, uint32_t first, uint32_t size, const DateTime& when) {
  uint8_t* raw = nullptr;
  Result r = LoadEntry(v, entry, raw);
  if (r != Result::kOk) return r;
  uint16_t date = DosDate(when);
  uint16_t time = DosTime(when);
  Put16(raw + 18, date);
  // Outside FAT32 cluster numbers fit 16 bits, and these two bytes are left as found.
  if (v.type == FatType::kFat32) Put16(raw + 20, first >> 16);
  Put16(raw + 22, time);
  Put16(raw + 24, date);
  Put16(raw + 26, first);
  Put32(raw + 28, size);
  raw[11] |= kArchiveAttribute;
  if (!StoreEntry(v) || !Flush(v.window)) return Result::kWriteError;
  entry.firstCluster = first;
  entry.size = size;
  entry.date = date;
  entry.time = time;
  entry.attributes = raw[11];
  return Result::kOk;
}

// Marks the entry's long-name entries deleted, then either deletes the entry
// too (newName null) or gives it newName; one sector at a time, flushed, the
// long-name entries first so that no cut leaves an orphan behind.
Result RewriteEntrySet(Volume& v, const Entry& entry, const uint8_t* newName) {
  // The long-name parts sit directly before the entry: index 40 with longCount 3 means slots 37 to
  // 40. NextEntry sees to it that this does not go below 0.
  uint32_t first = entry.index - entry.longCount;
  uint64_t dirty = kNoSector;
  for (uint32_t i = first; i <= entry.index; ++i) {
    uint64_t sector = 0;
    Result r = EntrySector(v, entry.directory, i, sector);
    if (r != Result::kOk) return r == Result::kNotFound ? Result::kCorrupt : r;
    // The set may cross a sector border, and the single buffer has to be stored before the next
    // sector replaces it.
    if (dirty != kNoSector && dirty != sector) {
      if (!StoreBuffer(v) || !Flush(v.window)) return Result::kWriteError;
      dirty = kNoSector;
    }
    if (!LoadBuffer(v, sector)) return Result::kReadError;
    uint8_t* raw = v.buffer + size_t{i % kEntriesPerSector} * 32;
    if (i < entry.index) {
      if ((raw[11] & 0x3F) != 0x0F) return Result::kNotFound;
      raw[0] = 0xE5;
    } else if (newName == nullptr) {
      raw[0] = 0xE5;
    } else {
      std::memcpy(raw, newName, 11);
      if (raw[0] == 0xE5) raw[0] = 0x05;
      raw[12] = 0;  // the lower-case flags belonged to the old name
    }
    dirty = sector;
  }
  // The loop ends on the entry itself, so this last sector is the one that counts as the entry's
  // change.
  if (!StoreEntry(v) || !Flush(v.window)) return Result::kWriteError;
  return Result::kOk;
}

bool ShortNameChar(uint8_t c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL, hence the test for 0. Spaces, dots and lower-case
  // letters are refused; callers apply Upper first.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

}  // namespace

// ---- opening ----

namespace {

// Recognises a floppy without the boot-sector fields by its sector count and by the start of its
// FAT in sector 1: a media byte followed by two bytes of 0xFF.
bool LooksLikeDos1Floppy(Volume& v) {
  uint64_t n = v.window.count;
  if (n != 320 && n != 360 && n != 640 && n != 720) return false;
  if (!ReadVol(v, 1, 1, v.buffer)) return false;
  // The sector was read past LoadBuffer, so the number Open had set no longer describes the
  // buffer.
  v.bufferSector = kNoSector;
  uint8_t media = v.buffer[0];
  return (media == 0xFE || media == 0xFF || media == 0xFC || media == 0xFD) &&
         v.buffer[1] == 0xFF && v.buffer[2] == 0xFF;
}

// Works on the boot sector that Open left in v.buffer. Each check guards the arithmetic after it,
// and the geometry is stored only once sizes and cluster count have passed.
OpenResult ParseBootSector(Volume& v) {
  const uint8_t* b = v.buffer;
  // Looked at first, since the fields below would otherwise be judged as FAT ones and give a
  // misleading reason.
  if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) return OpenResult::kExfat;
  if (std::memcmp(b + 3, "NTFS    ", 8) == 0) return OpenResult::kNtfs;
  uint32_t bytesPerSector = Get16(b + 11);
  if (!PowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) {
    // A jump instruction at the start suggests a boot sector with an odd sector size, anything
    // else no FAT volume at all.
    return b[0] == 0xEB || b[0] == 0xE9 ? OpenResult::kSectorSize : OpenResult::kNotFat;
  }
  if (bytesPerSector != kSectorSize) return OpenResult::kLargeSectors;
  uint32_t perCluster = b[13];
  if (!PowerOfTwo(perCluster)) return OpenResult::kSectorsPerCluster;
  uint32_t reserved = Get16(b + 14);
  if (reserved == 0) return OpenResult::kReservedSectors;
  uint32_t fats = b[16];
  if (fats == 0) return OpenResult::kFatCount;
  uint32_t rootEntries = Get16(b + 17);
  uint32_t total = Get16(b + 19) != 0 ? Get16(b + 19) : Get32(b + 32);
  uint8_t media = b[21];
  if (media != 0xF0 && media < 0xF8) return OpenResult::kMediaByte;
  uint32_t fatSize16 = Get16(b + 22);
  uint32_t fatSize = fatSize16 != 0 ? fatSize16 : Get32(b + 36);
  if (fatSize == 0) return OpenResult::kFatSize;
  // A 16-bit FAT size of 0 is what marks FAT32; between FAT12 and FAT16 the cluster count decides
  // below.
  bool fat32 = fatSize16 == 0;
  uint32_t rootSectors = 0;
  if (!fat32) {
    if (rootEntries == 0 || rootEntries % kEntriesPerSector != 0) return OpenResult::kRootEntries;
    rootSectors = rootEntries / kEntriesPerSector;
  }
  // First sector of cluster 2. A 1.44 MB floppy with 1 reserved sector, 2 FATs of 9 and 224 root
  // entries gives 1 + 18 + 14 = 33.
  uint64_t data = reserved + uint64_t{fats} * fatSize + rootSectors;
  if (total == 0 || data >= total || data >= v.window.count) return OpenResult::kVolumeSize;
  uint64_t clusters = (total - data) / perCluster;
  // Settled before the clamping below, because a shortened count must not turn a FAT16 volume into
  // FAT12. The floppy above has 2880 - 33 = 2847 clusters, so FAT12.
  FatType type = fat32 ? FatType::kFat32 : clusters > 4084 ? FatType::kFat16 : FatType::kFat12;
  if (type == FatType::kFat16 && clusters > 65524) return OpenResult::kClusterCount;

  // Clamped to what the FAT can number and to the window.
  uint64_t fatBytes = uint64_t{fatSize} * kSectorSize;
  // Entries the FAT has room for, the two reserved ones included, hence the - 2 below: 9 sectors
  // of 512 bytes hold 4608 * 2 / 3 = 3072 entries, enough for 3070 clusters.
  uint64_t capacity = type == FatType::kFat12   ? fatBytes * 2 / 3
                      : type == FatType::kFat16 ? fatBytes / 2
                                                : fatBytes / 4;
  if (capacity < 3) return OpenResult::kFatSize;
  if (clusters > capacity - 2) clusters = capacity - 2;
  // Keeps the highest cluster number at 0x0FFFFFF6, under the bad-cluster and end-of-chain marks.
  if (type == FatType::kFat32 && clusters > 0x0FFFFFF5) clusters = 0x0FFFFFF5;
  // On a window smaller than the volume, clusters beyond its end fail IsData and are not handed
  // out by NextFree.
  uint64_t inWindow = (v.window.count - data) / perCluster;
  if (clusters > inWindow) clusters = inWindow;
  if (clusters == 0) return OpenResult::kVolumeSize;

  v.type = type;
  v.sectorsPerCluster = perCluster;
  v.clusterBytes = perCluster * kSectorSize;
  v.reservedSectors = reserved;
  v.fatCount = fats;
  v.fatSectors = fatSize;
  v.rootSector = static_cast<uint32_t>(reserved + uint64_t{fats} * fatSize);
  v.rootEntries = fat32 ? 0 : rootEntries;
  v.dataSector = static_cast<uint32_t>(data);
  v.clusterCount = static_cast<uint32_t>(clusters);
  v.cutShort = total > v.window.count;
  if (fat32) {
    if (Get16(b + 42) != 0) return OpenResult::kFat32Fields;
    uint32_t flags = Get16(b + 40);
    // Bit 7 switches mirroring off, and the low four bits then name the one FAT in use.
    if ((flags & 0x80) != 0) {
      v.mirrored = false;
      v.liveFat = flags & 0x0F;
      if (v.liveFat >= fats) return OpenResult::kFat32Fields;
    }
    v.rootCluster = Get32(b + 44);
    if (!IsData(v, v.rootCluster)) return OpenResult::kFat32Fields;
    uint32_t fsInfo = Get16(b + 48);
    // An FSInfo sector outside the reserved area is treated as none, so that no update lands in
    // the FAT or in data.
    v.fsInfoSector = fsInfo != 0 && fsInfo < reserved ? fsInfo : 0;
  }
  return OpenResult::kOk;
}

}  // namespace

OpenResult Open(Volume& v, const Window& window) {
  v = Volume{};
  v.window = window;
  if (!ReadVol(v, 0, 1, v.buffer)) return OpenResult::kReadError;
  v.bufferSector = 0;
  OpenResult result = ParseBootSector(v);
  // The floppy test runs only where the boot sector made no sense; exFAT and NTFS are definite
  // findings and stand.
  if (result != OpenResult::kOk && result != OpenResult::kExfat && result != OpenResult::kNtfs &&
      LooksLikeDos1Floppy(v)) {
    result = OpenResult::kDos1Floppy;
  }
  return result;
}

// ---- looking up ----

Result OpenDirectory(const Volume& v, const Entry& directory, DirCursor& cursor) {
  if ((directory.attributes & kDirectoryAttribute) == 0) return Result::kNotDirectory;
  return StartDirectory(v, directory.firstCluster, cursor);
}

// Turns raw slots into whole entries: long-name parts are gathered in the cursor, deleted slots
// and volume labels skipped, and the next short entry completes the result. It uses v.buffer, so
// callers that changed the buffer must have stored it.
Result NextEntry(Volume& v, DirCursor& cursor, Entry& out) {
  for (;;) {
    uint8_t* raw = nullptr;
    Result r = NextRaw(v, cursor, raw);
    if (r != Result::kOk) return r;
    // The end mark: nothing after it is in use, whatever the slots hold.
    if (raw[0] == 0) {
      cursor.done = true;
      return Result::kNotFound;
    }
    if (raw[0] == 0xE5) {
      cursor.count = 0;
      continue;
    }
    // Has to come before the label test, as a long-name part carries the volume-label bit too.
    if ((raw[11] & 0x3F) == 0x0F) {
      TakeLongPart(cursor, raw);
      continue;
    }
    if ((raw[11] & kVolumeLabelAttribute) != 0) {
      cursor.count = 0;
      continue;
    }
    FillEntry(v, raw, out);
    out.directory = cursor.directory;
    out.index = cursor.index - 1;
    out.sector = v.bufferSector;
    out.slot = static_cast<uint8_t>(out.index % kEntriesPerSector);
    out.longName[0] = '\0';
    out.longCount = 0;
    // The long name counts only when part 1 has arrived and the checksum fits this short name.
    // Parts left over from a deleted or renamed file fail that, and the short name stands alone.
    // The last test keeps index - longCount from wrapping.
    if (cursor.count != 0 && cursor.expect == 0 && Checksum(raw) == cursor.checksum &&
        out.index >= cursor.count) {
      LongToText(cursor.units, static_cast<uint32_t>(cursor.count) * 13, out.longName);
      out.longCount = cursor.count;
    }
    cursor.count = 0;
    return Result::kOk;
  }
}

namespace {

Result FindComponent(Volume& v, const Entry& directory, const char* text, size_t length,
                     Entry& out) {
  // "." is answered without a search, and so is ".." in the root, which has no such entries. In
  // other directories ".." is found on disk like any name.
  if (SameName(".", text, length) || (directory.isRoot && SameName("..", text, length))) {
    if (&out != &directory) out = directory;
    return (directory.attributes & kDirectoryAttribute) != 0 ? Result::kOk : Result::kNotDirectory;
  }
  DirCursor cursor;
  // The cursor takes all it needs from directory here, so the loop may overwrite out even when
  // both are the same object.
  Result r = OpenDirectory(v, directory, cursor);
  if (r != Result::kOk) return r;
  for (;;) {
    r = NextEntry(v, cursor, out);
    if (r != Result::kOk) return r;
    if (SameName(out.name, text, length) ||
        (out.longName[0] != '\0' && SameName(out.longName, text, length))) {
      break;
    }
  }
  // ".." naming the root by cluster 0.
  if ((out.attributes & kDirectoryAttribute) != 0 && out.firstCluster == 0) MakeRoot(v, out);
  return Result::kOk;
}

}  // namespace

Result FindEntry(Volume& v, const Entry& directory, const char* name, Entry& out) {
  return FindComponent(v, directory, name, std::strlen(name), out);
}

// Starts at the root and resolves one component a round. Both slashes separate, runs of them count
// as one, and an empty path or "/" yields the root.
Result FindPath(Volume& v, const char* path, Entry& out) {
  MakeRoot(v, out);
  const char* p = path;
  for (;;) {
    while (*p == '/' || *p == '\\') ++p;
    if (*p == '\0') return Result::kOk;
    const char* end = p;
    while (*end != '\0' && *end != '/' && *end != '\\') ++end;
    if ((out.attributes & kDirectoryAttribute) == 0) return Result::kNotDirectory;
    // A copy, because the search uses out as working space.
    Entry directory = out;
    Result r = FindComponent(v, directory, p, static_cast<size_t>(end - p), out);
    if (r != Result::kOk) return r;
    p = end;
  }
}

// ---- reading ----

namespace {

Result ReadRun(Volume& v, uint32_t cluster, uint32_t length, uint8_t* out) {
  uint64_t sector = ClusterSector(v, cluster);
  uint32_t whole = length / kSectorSize;
  if (whole != 0 && !ReadVol(v, sector, whole, out)) return Result::kReadError;
  uint32_t rest = length % kSectorSize;
  if (rest != 0) {
    // The last, partial sector goes through the buffer, so that out receives exactly length bytes
    // and not a whole sector.
    if (!LoadBuffer(v, sector + whole)) return Result::kReadError;
    std::memcpy(out + uint64_t{whole} * kSectorSize, v.buffer, rest);
  }
  return Result::kOk;
}

}  // namespace

// Content can already be in buffer when a later link proves corrupt, so it means something only
// with kOk.
Result ReadFile(Volume& v, const Entry& file, uint8_t* buffer, uint32_t capacity) {
  if ((file.attributes & kDirectoryAttribute) != 0 || file.isRoot) return Result::kIsDirectory;
  if (file.size > capacity) return Result::kTooLarge;
  uint32_t needed = ClustersFor(v, file.size);
  if (needed == 0) return file.firstCluster == 0 ? Result::kOk : Result::kCorrupt;
  if (needed > v.clusterCount) return Result::kCorrupt;
  uint32_t cluster = file.firstCluster;
  // Clusters in a row come from the disk as one read.
  uint32_t runStart = cluster;
  uint32_t runClusters = 0;
  uint32_t runOffset = 0;
  for (uint32_t i = 0; i < needed; ++i) {
    if (!IsData(v, cluster)) return Result::kCorrupt;
    // The chain 5, 6, 9 is read as two runs: at 9 clusters 5 and 6 go out together, and the new
    // run starts at offset 2 * clusterBytes.
    if (runClusters != 0 && cluster != runStart + runClusters) {
      Result r = ReadRun(v, runStart, runClusters * v.clusterBytes, buffer + runOffset);
      if (r != Result::kOk) return r;
      runStart = cluster;
      runClusters = 0;
      runOffset = i * v.clusterBytes;
    }
    ++runClusters;
    uint32_t next = 0;
    Result r = GetFat(v, cluster, next);
    if (r != Result::kOk) return r;
    if (i + 1 == needed && !IsEnd(v, next)) return Result::kCorrupt;
    cluster = next;
  }
  // The last run takes what is left of the size, so the caller's buffer needs no room for the
  // unused end of the cluster.
  return ReadRun(v, runStart, file.size - runOffset, buffer + runOffset);
}

// ---- writing ----

namespace {

Result CheckWritableFile(const Volume& v, const Entry& file) {
  if (!v.window.disk->writable) return Result::kReadOnly;
  if ((file.attributes & kDirectoryAttribute) != 0 || file.isRoot) return Result::kIsDirectory;
  return Result::kOk;
}

// Step 1: the content into free clusters (and a zeroed cluster for a
// directory that grows), flushed. Nothing that any chain claims is touched.
Result WriteIntoFree(Volume& v, const uint8_t* data, uint32_t size, bool grow) {
  uint32_t needed = ClustersFor(v, size);
  uint64_t wanted = uint64_t{needed} + (grow ? 1 : 0);
  if (wanted > v.clusterCount) return Result::kNoSpace;
  // Saves writing content for which the count already shows too little room.
  if (v.freeCount != kUnknown && v.freeCount < wanted) return Result::kNoSpace;
  FreeScan scan = StartScan(v);
  // Clusters in a row go to the disk as one write.
  uint32_t runStart = 0;
  uint32_t runClusters = 0;
  uint32_t runOffset = 0;
  // One round more than there are clusters, to write the last run. With 4096-byte clusters, 10000
  // bytes and 7, 8, 12 free, round 2 writes 8192 bytes at cluster 7 and round 3 the remaining 1808
  // at 12.
  for (uint32_t i = 0; i <= needed; ++i) {
    uint32_t cluster = 0;
    if (i < needed) {
      Result r = NextFree(v, scan, cluster);
      if (r != Result::kOk) return r;
      if (runClusters != 0 && cluster == runStart + runClusters) {
        ++runClusters;
        continue;
      }
    }
    if (runClusters != 0) {
      uint32_t span = runClusters * v.clusterBytes;
      uint32_t length = size - runOffset < span ? size - runOffset : span;
      Result r = WriteCluster(v, runStart, data + runOffset, length);
      if (r != Result::kOk) return r;
    }
    runStart = cluster;
    runClusters = 1;
    runOffset = i * v.clusterBytes;
  }
  // Takes the next free cluster after the content, the same one ChainNewSteps reaches in its own
  // scan.
  if (grow) {
    uint32_t cluster = 0;
    Result r = NextFree(v, scan, cluster);
    if (r == Result::kOk) r = ZeroCluster(v, cluster);
    if (r != Result::kOk) return r;
  }
  // The content must be on disk before a chain and an entry refer to it.
  if (wanted != 0 && !Flush(v.window)) return Result::kWriteError;
  return Result::kOk;
}

// Step 2: the same free clusters chained in the live FAT, then every copy.
// first is the file's first cluster (0 when empty); grown the directory's new
// cluster, linked after its last one, lastOfDirectory.
Result ChainNewSteps(Volume& v, uint32_t size, uint32_t lastOfDirectory, uint32_t& first,
                     uint32_t& grown) {
  Result marked = MarkFsInfoUnknown(v);
  if (marked != Result::kOk) return marked;
  uint32_t needed = ClustersFor(v, size);
  // Has to begin at the same hint as WriteIntoFree, or the chain would claim other clusters than
  // those just filled. nextFree and the FAT must not change between the two.
  FreeScan scan = StartScan(v);
  first = 0;
  grown = 0;
  uint32_t previous = 0;
  uint32_t end = EndOfChain(v);
  for (uint32_t i = 0; i < needed; ++i) {
    uint32_t cluster = 0;
    Result r = NextFree(v, scan, cluster);
    if (r == Result::kNoSpace) return Result::kCorrupt;  // the FAT changed under us
    // A cluster gets its end mark before the one ahead is linked to it, so the chain ends properly
    // after each pair of changes.
    if (r == Result::kOk) r = SetFat(v, cluster, end);
    if (r == Result::kOk && previous != 0) r = SetFat(v, previous, cluster);
    if (r != Result::kOk) return r;
    if (previous == 0) first = cluster;
    previous = cluster;
  }
  if (lastOfDirectory != 0) {
    Result r = NextFree(v, scan, grown);
    if (r == Result::kNoSpace) return Result::kCorrupt;
    if (r == Result::kOk) r = SetFat(v, grown, end);
    if (r == Result::kOk) r = SetFat(v, lastOfDirectory, grown);
    if (r != Result::kOk) return r;
    previous = grown;
  }
  // The next search begins after the last cluster taken, wrapping to 2 at the volume's end.
  if (previous != 0) v.nextFree = previous + 1 > v.clusterCount + 1 ? 2 : previous + 1;
  uint32_t taken = needed + (lastOfDirectory != 0 ? 1 : 0);
  // A count smaller than what was just taken was wrong, and is given up rather than wrapped.
  if (v.freeCount != kUnknown) v.freeCount = v.freeCount >= taken ? v.freeCount - taken : kUnknown;
  return CommitFat(v);
}

Result ChainNew(Volume& v, uint32_t size, uint32_t lastOfDirectory, uint32_t& first,
                uint32_t& grown) {
  return DropFatOnError(v, ChainNewSteps(v, size, lastOfDirectory, first, grown));
}

// Step 4: the old chain freed in the live FAT, then every copy.
Result FreeOldSteps(Volume& v, uint32_t first, uint32_t size) {
  uint32_t length = ClustersFor(v, size);
  if (length == 0) return Result::kOk;
  Result r = MarkFsInfoUnknown(v);
  if (r == Result::kOk) r = FreeChain(v, first, length);
  if (r != Result::kOk) return r;
  if (v.freeCount != kUnknown) {
    // A sum above the number of clusters shows that the count was wrong.
    v.freeCount = v.freeCount + length <= v.clusterCount ? v.freeCount + length : kUnknown;
  }
  return CommitFat(v);
}

Result FreeOld(Volume& v, uint32_t first, uint32_t size) {
  return DropFatOnError(v, FreeOldSteps(v, first, size));
}

}  // namespace

// The old clusters are freed last, so the volume needs room for the new content next to the old. A
// cut before the entry changes leaves the old file, one after it the new file and perhaps clusters
// no entry names.
Result WriteFile(Volume& v, Entry& file, const uint8_t* data, uint32_t size, const DateTime& when) {
  Result r = CheckWritableFile(v, file);
  if (r == Result::kOk) r = CheckChain(v, file.firstCluster, file.size);
  if (r == Result::kOk) r = LoadFsInfo(v);
  if (r == Result::kOk) r = WriteIntoFree(v, data, size, false);
  uint32_t first = 0;
  uint32_t grown = 0;
  if (r == Result::kOk) r = ChainNew(v, size, 0, first, grown);
  if (r != Result::kOk) return r;
  // Kept aside because UpdateEntry puts the new values into file.
  uint32_t oldFirst = file.firstCluster;
  uint32_t oldSize = file.size;
  r = UpdateEntry(v, file, first, size, when);
  if (r == Result::kOk) r = FreeOld(v, oldFirst, oldSize);
  if (r == Result::kOk) r = StoreFsInfo(v);
  return r;
}

// Writes over the file's own clusters, so it needs no free space and leaves the FAT alone, but a
// cut part-way leaves old and new content mixed.
Result OverwriteFile(Volume& v, Entry& file, const uint8_t* data, uint32_t size,
                     const DateTime& when) {
  Result r = CheckWritableFile(v, file);
  if (r == Result::kOk) r = CheckChain(v, file.firstCluster, file.size);
  if (r != Result::kOk) return r;
  uint32_t length = ClustersFor(v, size);
  // With 4096-byte clusters a file of 5000 bytes can become one of 8000, both needing 2, but not
  // one of 9000.
  if (length != ClustersFor(v, file.size)) return Result::kLengthDiffers;
  uint32_t cluster = file.firstCluster;
  v.entryChangeIssued = true;  // the file's own clusters
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t offset = i * v.clusterBytes;
    uint32_t part = size - offset < v.clusterBytes ? size - offset : v.clusterBytes;
    r = WriteCluster(v, cluster, data + offset, part);
    uint32_t next = 0;
    if (r == Result::kOk) r = GetFat(v, cluster, next);
    if (r != Result::kOk) return r;
    cluster = next;
  }
  if (length != 0 && !Flush(v.window)) return Result::kWriteError;
  return UpdateEntry(v, file, file.firstCluster, size, when);
}

// Counts free clusters in the FAT itself instead of relying on freeCount, and stops once there are
// enough. Nothing is reserved, and a cluster by which the directory might have to grow is not
// included.
Result HasRoomFor(Volume& v, uint32_t size, bool& room) {
  uint32_t needed = ClustersFor(v, size);
  room = needed <= v.clusterCount;
  FreeScan scan = StartScan(v);
  for (uint32_t i = 0; room && i < needed; ++i) {
    uint32_t cluster = 0;
    Result r = NextFree(v, scan, cluster);
    if (r == Result::kNoSpace) room = false;
    if (r != Result::kOk && r != Result::kNoSpace) return r;
  }
  return Result::kOk;
}

namespace {

// The first free slot of the sector that holds beside, where it has one:
// a deleted entry, or the end mark, which no live entry of that sector
// can follow, since beside was found after it.
bool FreeSlotBeside(Volume& v, const Entry& beside, uint32_t& index) {
  if (!LoadBuffer(v, beside.sector)) return false;
  for (uint32_t slot = 0; slot < kEntriesPerSector; ++slot) {
    uint8_t first = v.buffer[size_t{slot} * 32];
    if (first == 0xE5 || first == 0) {
      // beside.index - beside.slot is the index of the sector's first entry: index 37 in slot 5
      // and a free slot 2 give 34.
      index = beside.index - beside.slot + slot;
      return true;
    }
  }
  return false;
}

// A failed step of a new file taken back: its entry marked deleted where it
// may have been written, then whatever of its chain the live FAT holds (all,
// part, or none of it, as far as the write went) freed in every copy, and
// the free count as it was. A failing disk may refuse this too; what stays
// is then at most a whole file that the FAT claims, or clusters no entry
// claims.
void TakeBack(Volume& v, uint64_t sector, uint32_t slot, uint32_t first, uint32_t size,
              uint32_t freeBefore) {
  if (sector != kNoSector && LoadBuffer(v, sector)) {
    v.buffer[size_t{slot} * 32] = 0xE5;
    // The entry goes first. If its removal cannot be written the chain stays, since the entry that
    // may be on disk still names it.
    if (!StoreBuffer(v) || !Flush(v.window)) return;
  }
  uint32_t cluster = first;
  Result r = first != 0 ? MarkFsInfoUnknown(v) : Result::kOk;
  // Bounded by the size as well as by the links, so that damaged links cannot keep it running.
  for (uint32_t i = 0; r == Result::kOk && i <= ClustersFor(v, size) && IsData(v, cluster); ++i) {
    uint32_t next = 0;
    r = GetFat(v, cluster, next);
    // A link to a cluster that still reads free marks where the writing of the chain stopped.
    if (r != Result::kOk || next == 0) break;
    r = SetFat(v, cluster, 0);
    if (IsEnd(v, next)) break;
    cluster = next;
  }
  if (r == Result::kOk) r = DropFatOnError(v, CommitFat(v));
  if (r != Result::kOk) return;
  v.freeCount = freeBefore;
  StoreFsInfo(v);
}

Result CreateIn(Volume& v, const Entry& directory, const Entry* beside, const char* name,
                const uint8_t* data, uint32_t size, const DateTime& when, Entry& out) {
  if (!v.window.disk->writable) return Result::kReadOnly;
  uint8_t shortName[11];
  if (!MakeShortName(name, shortName)) return Result::kBadName;
  DirCursor cursor;
  Result r = OpenDirectory(v, directory, cursor);
  if (r != Result::kOk) return r;
  // Taken from the cursor, where StartDirectory has already replaced 0 by the FAT32 root cluster.
  uint32_t first = cursor.directory;
  r = NameTaken(v, first, name);
  if (r != Result::kOk) return r;

  // A free slot: deleted, or the end mark. None: a chained directory grows.
  bool found = false;
  uint64_t sector = 0;
  uint32_t index = 0;
  // A slot in the same sector lets ReplaceKeepingOld swap the names later in a single write.
  // Without one the ordinary search below decides.
  if (beside != nullptr && beside->directory == first && FreeSlotBeside(v, *beside, index)) {
    found = true;
    sector = beside->sector;
  }
  for (; !found;) {
    uint8_t* raw = nullptr;
    r = NextRaw(v, cursor, raw);
    if (r == Result::kNotFound) break;
    if (r != Result::kOk) return r;
    if (raw[0] == 0xE5 || raw[0] == 0) {
      found = true;
      sector = v.bufferSector;
      index = cursor.index - 1;
    }
  }
  // The index after the last slot, which is the first slot of the cluster about to be added.
  if (!found) index = cursor.index;
  bool grow = !found;
  // The fixed root of FAT12 and FAT16 has no chain to extend.
  if (grow && (first == 0 || index >= kMaxDirEntries)) return Result::kDirectoryFull;

  r = LoadFsInfo(v);
  if (r == Result::kOk) r = WriteIntoFree(v, data, size, grow);
  uint32_t fileFirst = 0;
  uint32_t grown = 0;
  // A directory that grew keeps its new cluster; the count is then not known.
  uint32_t freeBefore = grow ? kUnknown : v.freeCount;
  if (r == Result::kOk) r = ChainNew(v, size, grow ? cursor.cluster : 0, fileFirst, grown);
  if (r != Result::kOk) {
    // The chain may stand in the live FAT, whole or in part.
    TakeBack(v, kNoSector, 0, fileFirst, size, freeBefore);
    return r;
  }
  if (grow) sector = ClusterSector(v, grown);

  uint32_t slot = index % kEntriesPerSector;
  // Loaded only now, as the content and the FAT copies went through the same buffer in the
  // meantime.
  if (!LoadBuffer(v, sector)) {
    TakeBack(v, kNoSector, 0, fileFirst, size, freeBefore);
    return Result::kReadError;
  }
  uint8_t* raw = v.buffer + size_t{slot} * 32;
  // Clears what a deleted entry left in the fields not set below.
  std::memset(raw, 0, 32);
  std::memcpy(raw, shortName, 11);
  if (raw[0] == 0xE5) raw[0] = 0x05;
  raw[11] = kArchiveAttribute;
  uint16_t date = DosDate(when);
  uint16_t time = DosTime(when);
  Put16(raw + 14, time);
  Put16(raw + 16, date);
  Put16(raw + 18, date);
  if (v.type == FatType::kFat32) Put16(raw + 20, fileFirst >> 16);
  Put16(raw + 22, time);
  Put16(raw + 24, date);
  Put16(raw + 26, fileFirst);
  Put32(raw + 28, size);
  out = Entry{};
  FillEntry(v, raw, out);
  out.directory = first;
  out.index = index;
  out.sector = sector;
  out.slot = static_cast<uint8_t>(slot);
  // The entry goes out after the chain it names, and the free count last of all.
  r = StoreBuffer(v) && Flush(v.window) ? StoreFsInfo(v) : Result::kWriteError;
  // Failed, the entry may be on the disk all the same.
  if (r != Result::kOk) TakeBack(v, sector, slot, fileFirst, size, freeBefore);
  return r;
}

}  // namespace

Result CreateFile(Volume& v, const Entry& directory, const char* name, const uint8_t* data,
                  uint32_t size, const DateTime& when, Entry& out) {
  return CreateIn(v, directory, nullptr, name, data, size, when, out);
}

// beside is a wish, not a promise: when its sector is full the file gets another slot, and
// ReplaceKeepingOld then needs two writes.
Result CreateFileBeside(Volume& v, const Entry& directory, const Entry& beside, const char* name,
                        const uint8_t* data, uint32_t size, const DateTime& when, Entry& out) {
  return CreateIn(v, directory, &beside, name, data, size, when, out);
}

Result RenameEntry(Volume& v, Entry& entry, const char* newName) {
  if (!v.window.disk->writable) return Result::kReadOnly;
  if (entry.isRoot) return Result::kIsDirectory;
  uint8_t shortName[11];
  if (!MakeShortName(newName, shortName)) return Result::kBadName;
  // The search meets the entry itself too, so a new name that differs from its own only in case
  // gives kExists.
  Result r = NameTaken(v, entry.directory, newName);
  if (r != Result::kOk) return r;
  uint8_t* raw = nullptr;
  r = LoadEntry(v, entry, raw);
  if (r == Result::kOk) r = RewriteEntrySet(v, entry, shortName);
  if (r != Result::kOk) return r;
  std::memcpy(entry.shortName, shortName, 11);
  ShortToText(entry.shortName, entry.name);
  // The long-name parts were marked deleted with the rename, so the short name is all that is
  // left.
  entry.longName[0] = '\0';
  entry.longCount = 0;
  return Result::kOk;
}

namespace {

// The entry at its slot of v.buffer, as it was found.
bool HoldsEntry(const Volume& v, const Entry& entry) {
  const uint8_t* raw = v.buffer + size_t{entry.slot} * 32;
  uint8_t stored[11];
  std::memcpy(stored, raw, 11);
  if (stored[0] == 0x05) stored[0] = 0xE5;
  return v.bufferSector == entry.sector && raw[0] != 0xE5 && raw[0] != 0 &&
         std::memcmp(stored, entry.shortName, 11) == 0;
}

void PutShortName(uint8_t* raw, const uint8_t* name, uint8_t caseFlags) {
  std::memcpy(raw, name, 11);
  if (raw[0] == 0xE5) raw[0] = 0x05;
  raw[12] = caseFlags;
}

// Marks the entry's long-name parts deleted: with inside, those in the
// entry's own sector, in v.buffer which holds it (the caller stores it);
// without, every other, a sector at a time, flushed.
Result MarkLongParts(Volume& v, const Entry& entry, bool inside) {
  uint64_t here = entry.sector;
  uint64_t dirty = kNoSector;
  for (uint32_t i = entry.index - entry.longCount; i < entry.index; ++i) {
    uint64_t sector = 0;
    // The way to the sector leads through the FAT cache and not v.buffer, so marks waiting in the
    // buffer survive it.
    Result r = EntrySector(v, entry.directory, i, sector);
    if (r != Result::kOk) return r;
    if ((sector == here) != inside) continue;
    if (dirty != kNoSector && dirty != sector) {
      if (!StoreBuffer(v) || !Flush(v.window)) return Result::kWriteError;
      dirty = kNoSector;
    }
    if (!LoadBuffer(v, sector)) return Result::kReadError;
    uint8_t* raw = v.buffer + size_t{i % kEntriesPerSector} * 32;
    // A slot that no longer holds a long-name part is left alone.
    if ((raw[11] & 0x3F) != 0x0F) continue;
    raw[0] = 0xE5;
    if (!inside) dirty = sector;
  }
  if (dirty != kNoSector && (!StoreBuffer(v) || !Flush(v.window))) return Result::kWriteError;
  return Result::kOk;
}

void Renamed(Entry& entry, const uint8_t* name) {
  std::memcpy(entry.shortName, name, 11);
  ShortToText(entry.shortName, entry.name);
  entry.longName[0] = '\0';
  entry.longCount = 0;
}

}  // namespace

// Gives file the name oldName and its former name to replacement, both in one directory. The long
// names of both are lost.
Result ReplaceKeepingOld(Volume& v, Entry& file, Entry& replacement, const char* oldName) {
  if (!v.window.disk->writable) return Result::kReadOnly;
  if (file.isRoot || replacement.isRoot) return Result::kIsDirectory;
  if (file.directory != replacement.directory || file.index == replacement.index) {
    return Result::kNotFound;
  }
  uint8_t oldShort[11];
  if (!MakeShortName(oldName, oldShort)) return Result::kBadName;
  Result r = NameTaken(v, file.directory, oldName);
  uint8_t* raw = nullptr;
  // Both entries are checked before anything changes. file comes second on purpose: its sector
  // stays in the buffer and raw points at it for what follows.
  if (r == Result::kOk) r = LoadEntry(v, replacement, raw);
  if (r == Result::kOk) r = LoadEntry(v, file, raw);
  if (r != Result::kOk) return r;
  uint8_t name[11];
  std::memcpy(name, file.shortName, 11);
  // Upper case, as DOS writes names; the file's own flags only to restore it.
  uint8_t caseFlags = raw[12];

  if (file.sector == replacement.sector) {
    // One sector write: the name is never missing.
    r = MarkLongParts(v, file, true);
    if (r == Result::kOk) r = MarkLongParts(v, replacement, true);
    if (r != Result::kOk || !HoldsEntry(v, file) || !HoldsEntry(v, replacement)) {
      // Throws away marks made only in memory, so that a later store cannot write them.
      v.bufferSector = kNoSector;
      return r != Result::kOk ? r : Result::kNotFound;
    }
    PutShortName(v.buffer + size_t{file.slot} * 32, oldShort, 0);
    PutShortName(v.buffer + size_t{replacement.slot} * 32, name, 0);
    if (!StoreEntry(v) || !Flush(v.window)) return Result::kWriteError;
  } else {
    // Two: between them the name is missing, never given to a part-written
    // file.
    r = MarkLongParts(v, file, true);
    if (r != Result::kOk || !HoldsEntry(v, file)) {
      v.bufferSector = kNoSector;
      return r != Result::kOk ? r : Result::kNotFound;
    }
    // The old file gives up the name first; the other order would leave two entries with the same
    // name in between.
    PutShortName(v.buffer + size_t{file.slot} * 32, oldShort, 0);
    if (!StoreEntry(v) || !Flush(v.window)) return Result::kWriteError;
    r = LoadEntry(v, replacement, raw);
    if (r == Result::kOk) r = MarkLongParts(v, replacement, true);
    bool stored = false;
    if (r == Result::kOk) {
      // raw still points at the replacement, because MarkLongParts with inside set loads no other
      // sector.
      PutShortName(raw, name, 0);
      // Kept apart from the flush: a write the disk took and then failed to flush may have landed,
      // and the name must not be handed back then.
      stored = StoreBuffer(v);
      if (!stored || !Flush(v.window)) r = Result::kWriteError;
    }
    if (r != Result::kOk) {
      // The file takes its name back, so that only the replacement is lost;
      // not once the replacement's name went out, or both would hold it.
      v.bufferSector = kNoSector;
      if (!stored && !v.refusalsMayLand && LoadBuffer(v, file.sector)) {
        PutShortName(v.buffer + size_t{file.slot} * 32, name, caseFlags);
        if (StoreBuffer(v)) {
          v.entryChangeIssued = false;  // the names are as they were
          Flush(v.window);
        }
      }
      return r;
    }
  }
  // The parts in other sectors: their checksum no longer matches, so every
  // reader skips them already; a failure here is not the names' failure.
  MarkLongParts(v, file, false);
  MarkLongParts(v, replacement, false);
  Renamed(file, oldShort);
  Renamed(replacement, name);
  return Result::kOk;
}

Result DeleteFile(Volume& v, const Entry& file) {
  Result r = CheckWritableFile(v, file);
  if (r == Result::kOk) r = CheckChain(v, file.firstCluster, file.size);
  if (r == Result::kOk) r = LoadFsInfo(v);
  uint8_t* raw = nullptr;
  // Only checks that the slot still holds this file; RewriteEntrySet finds its sectors itself.
  if (r == Result::kOk) r = LoadEntry(v, file, raw);
  // Unknown before the entry goes: from then on its clusters are lost ones.
  if (r == Result::kOk && ClustersFor(v, file.size) != 0) r = MarkFsInfoUnknown(v);
  // The entry goes before its clusters are freed. The other way round, a cut could leave an entry
  // that names clusters another file may take.
  if (r == Result::kOk) r = RewriteEntrySet(v, file, nullptr);
  if (r == Result::kOk) r = FreeOld(v, file.firstCluster, file.size);
  if (r == Result::kOk) r = StoreFsInfo(v);
  return r;
}

// ---- names and dates ----

bool MakeShortName(const char* text, uint8_t out[11]) {
  std::memset(out, ' ', 11);
  // The last dot divides the name. An earlier one lands in the base and is refused by
  // ShortNameChar, as in "a.b.c".
  const char* dot = std::strrchr(text, '.');
  size_t base = dot != nullptr ? static_cast<size_t>(dot - text) : std::strlen(text);
  size_t ext = dot != nullptr ? std::strlen(dot + 1) : 0;
  // Refuses ".txt" for its empty base and "name." for a dot with nothing after it, so "." and ".."
  // fail as well.
  if (base == 0 || base > 8 || ext > 3 || (dot != nullptr && ext == 0)) return false;
  for (size_t i = 0; i < base; ++i) {
    auto c = static_cast<uint8_t>(Upper(text[i]));
    if (!ShortNameChar(c)) return false;
    out[i] = c;
  }
  for (size_t i = 0; i < ext; ++i) {
    auto c = static_cast<uint8_t>(Upper(dot[1 + i]));
    if (!ShortNameChar(c)) return false;
    out[8 + i] = c;
  }
  return true;
}

// Undoes DosDate and DosTime: 0x586F gives 15 March 2024. The fields are not checked, so a date of
// 0 comes out as month 0 and day 0 of 1980.
DateTime EntryDateTime(const Entry& entry) {
  DateTime when;
  when.year = static_cast<uint16_t>(1980 + (entry.date >> 9));
  when.month = static_cast<uint8_t>(entry.date >> 5 & 0x0F);
  when.day = static_cast<uint8_t>(entry.date & 0x1F);
  when.hour = static_cast<uint8_t>(entry.time >> 11);
  when.minute = static_cast<uint8_t>(entry.time >> 5 & 0x3F);
  when.second = static_cast<uint8_t>((entry.time & 0x1F) * 2);
  return when;
}

}  // namespace fat
