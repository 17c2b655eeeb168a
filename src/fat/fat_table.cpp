/*
 * Reads and changes FAT entries of 12, 16 or 32 bits through a small write-back cache of sectors
 * kept in the Volume. GetFat and SetFat both go through LoadFat, which writes changed sectors to
 * the live copy before it replaces them. SetFat also widens a dirty span that outlives such an
 * eviction, and CommitFat uses it to know which sectors the other copies need. The FSInfo
 * functions do nothing until LoadFsInfo has run, and the scans and chain walks are built on
 * GetFat.
 */
#include "fat/fat_table.h"

#include <cstddef>

#include "fat/boot_sector.h"
#include "fat/bytes.h"

namespace fat {
namespace {

uint64_t FatSector(const Volume& v, uint32_t copy, uint32_t sector) {
  return v.reservedSectors + uint64_t{copy} * v.fatSectors + sector;
}

// Reaches the live copy only and leaves the dirty span alone, so CommitFat still knows what to
// mirror. A flag is cleared only once its sector is written, so a failed write stays pending.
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

Result LoadFat(Volume& v, uint32_t first, uint32_t last) {
  if (v.fatCacheCount != 0 && first >= v.fatCacheSector &&
      last < v.fatCacheSector + v.fatCacheCount) {
    return Result::kOk;
  }
  // The read below overwrites the cache, so pending changes must go out first.
  if (!WriteBackFat(v)) return Result::kWriteError;
  // A FAT12 entry may straddle two sectors: keep pairs there.
  uint32_t count = v.type == FatType::kFat12 && first + 1 < v.fatSectors ? 2 : 1;
  // Emptied before the read, so that a failed read can't leave half-replaced bytes that a later
  // call takes for a hit.
  v.fatCacheCount = 0;
  if (!ReadVol(v, FatSector(v, v.liveFat, first), count, v.fatCache)) return Result::kReadError;
  v.fatCacheSector = first;
  v.fatCacheCount = static_cast<uint8_t>(count);
  return Result::kOk;
}

uint32_t FatOffset(const Volume& v, uint32_t cluster) {
  switch (v.type) {
    // One and a half bytes an entry: cluster 2 starts at byte 3, cluster 3 at byte 4, sharing that
    // byte. Cluster 341 starts at byte 511 and so runs into the next sector.
    case FatType::kFat12: return cluster + cluster / 2;
    case FatType::kFat16: return cluster * 2;
    case FatType::kFat32: break;
  }
  return cluster * 4;
}

}  // namespace

Result GetFat(Volume& v, uint32_t cluster, uint32_t& value) {
  uint32_t offset = FatOffset(v, cluster);
  uint32_t width = v.type == FatType::kFat32 ? 4 : 2;
  Result r = LoadFat(v, offset / kSectorSize, (offset + width - 1) / kSectorSize);
  if (r != Result::kOk) return r;
  // Measured from the cached sector, not from the entry's own: with sectors 0 and 1 cached,
  // cluster 342 of a FAT12 lies at byte 513 of the cache.
  const uint8_t* p = v.fatCache + (offset - v.fatCacheSector * kSectorSize);
  switch (v.type) {
    case FatType::kFat12:
      value = Le16(p);
      value = (cluster & 1) != 0 ? value >> 4 : value & 0xFFF;
      break;
    case FatType::kFat16: value = Le16(p); break;
    case FatType::kFat32: value = Le32(p) & 0x0FFFFFFF; break;
  }
  return Result::kOk;
}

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
        // The low half of this byte belongs to the cluster before. Storing 0xABC puts 0xC in the
        // high half here and 0xAB in the next byte.
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | (value << 4 & 0xF0));
        p[1] = static_cast<uint8_t>(value >> 4);
      } else {
        p[0] = static_cast<uint8_t>(value);
        // For an even cluster the shared byte is the second one, whose high half belongs to the
        // next cluster.
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8 & 0x0F));
      }
      break;
    case FatType::kFat16: PutLe16(p, value); break;
    // The top four bits aren't part of the entry's value, so they're kept as found.
    case FatType::kFat32: PutLe32(p, (Le32(p) & 0xF0000000) | (value & 0x0FFFFFFF)); break;
  }
  for (uint32_t s = first; s <= last; ++s) {
    v.fatCacheDirty[s - v.fatCacheSector] = true;
    // One span covers all changes since the last commit: touching sectors 3 and 9 makes CommitFat
    // copy 3 to 9.
    if (v.fatDirtyFirst == kUnknown || s < v.fatDirtyFirst) v.fatDirtyFirst = s;
    if (s > v.fatDirtyLast) v.fatDirtyLast = s;
  }
  return Result::kOk;
}

// Forgets only what is in memory; sectors already written to the live FAT stay changed.
Result DropFatOnError(Volume& v, Result r) {
  if (r != Result::kOk) {
    v.fatCacheCount = 0;
    v.fatCacheDirty[0] = v.fatCacheDirty[1] = false;
    v.fatDirtyFirst = kUnknown;
    v.fatDirtyLast = 0;
  }
  return r;
}

Result CommitFat(Volume& v) {
  if (!WriteBackFat(v) || !Flush(v.window)) return Result::kWriteError;
  if (v.fatDirtyFirst == kUnknown) return Result::kOk;
  if (v.mirrored && v.fatCount > 1) {
    for (uint32_t copy = 0; copy < v.fatCount; ++copy) {
      if (copy == v.liveFat) continue;
      for (uint32_t s = v.fatDirtyFirst; s <= v.fatDirtyLast; ++s) {
        const uint8_t* source = nullptr;
        // After the write-back the cache matches the disk, so it can serve as the source; other
        // sectors are read back through v.buffer, which loses its former content.
        if (s >= v.fatCacheSector && s < v.fatCacheSector + v.fatCacheCount) {
          source = v.fatCache + size_t{s - v.fatCacheSector} * kSectorSize;
        } else {
          if (!LoadBuffer(v, FatSector(v, v.liveFat, s))) return Result::kReadError;
          source = v.buffer;
        }
        if (!WriteVol(v, FatSector(v, copy, s), 1, source)) return Result::kWriteError;
      }
    }
    if (!Flush(v.window)) return Result::kWriteError;
  }
  v.fatDirtyFirst = kUnknown;
  v.fatDirtyLast = 0;
  return Result::kOk;
}

Result LoadFsInfo(Volume& v) {
  if (v.type != FatType::kFat32 || v.fsInfoRead) return Result::kOk;
  if (v.fsInfoSector != 0) {
    if (!LoadBuffer(v, v.fsInfoSector)) return Result::kReadError;
    const uint8_t* b = v.buffer;
    if (Le32(b) != 0x41615252 || Le32(b + 484) != 0x61417272 || Le32(b + 508) != 0xAA550000) {
      // Zero turns off the marking and storing below for this volume.
      v.fsInfoSector = 0;
    } else {
      uint32_t free = Le32(b + 488);
      uint32_t next = Le32(b + 492);
      // A count larger than the volume can't be true and is treated as not given.
      v.freeCount = free <= v.clusterCount ? free : kUnknown;
      if (IsData(v, next)) v.nextFree = next;
    }
  }
  // Not reached after a read error, so the next call tries again.
  v.fsInfoRead = true;
  return Result::kOk;
}

namespace {

Result PutFsInfo(Volume& v, uint32_t free, uint32_t next) {
  if (!LoadBuffer(v, v.fsInfoSector)) return Result::kReadError;
  // Equal fields cost neither a write nor a flush.
  if (Le32(v.buffer + 488) == free && Le32(v.buffer + 492) == next) return Result::kOk;
  PutLe32(v.buffer + 488, free);
  PutLe32(v.buffer + 492, next);
  if (!StoreBuffer(v) || !Flush(v.window)) return Result::kWriteError;
  return Result::kOk;
}

}  // namespace

Result MarkFsInfoUnknown(Volume& v) {
  if (v.type != FatType::kFat32 || v.fsInfoSector == 0 || !v.fsInfoRead || v.fsInfoMarked) {
    return Result::kOk;
  }
  Result r = PutFsInfo(v, kUnknown, kUnknown);
  if (r == Result::kOk) v.fsInfoMarked = true;
  return r;
}

Result StoreFsInfo(Volume& v) {
  if (v.type != FatType::kFat32 || v.fsInfoSector == 0 || !v.fsInfoRead) return Result::kOk;
  uint32_t free = v.freeCount;
  Result r = PutFsInfo(v, free, free == kUnknown ? kUnknown : v.nextFree);
  // If unknown was stored, the sector is still marked and the next change needn't write it again;
  // a known count clears the mark.
  if (r == Result::kOk) v.fsInfoMarked = free == kUnknown;
  return r;
}

// A walk over free clusters from the hint, once round the volume at most.
// The same walk over an unchanged FAT finds the same clusters, which lets the

FreeScan StartScan(const Volume& v) {
  return {IsData(v, v.nextFree) ? v.nextFree : 2, 0};
}

Result NextFree(Volume& v, FreeScan& scan, uint32_t& found) {
  while (scan.visited < v.clusterCount) {
    uint32_t cluster = scan.next;
    // Data clusters run from 2 to clusterCount + 1: with 100 clusters, 101 is followed by 2.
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

Result CheckChain(Volume& v, uint32_t first, uint32_t size) {
  uint32_t needed = ClustersFor(v, size);
  if (needed == 0) return first == 0 ? Result::kOk : Result::kCorrupt;
  if (needed > v.clusterCount) return Result::kCorrupt;
  uint32_t cluster = first;
  for (uint32_t i = 0; i < needed; ++i) {
    // Checked before GetFat, which relies on the cluster being in range.
    if (!IsData(v, cluster)) return Result::kCorrupt;
    uint32_t next = 0;
    Result r = GetFat(v, cluster, next);
    if (r != Result::kOk) return r;
    // A chain that is too long, or loops, has no end mark at this link.
    if (i + 1 == needed) return IsEnd(v, next) ? Result::kOk : Result::kCorrupt;
    cluster = next;
  }
  return Result::kOk;
}

// length counts clusters, not bytes. Links aren't range-checked here, so the caller must have
// checked the chain.
Result FreeChain(Volume& v, uint32_t first, uint32_t length) {
  uint32_t cluster = first;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t next = 0;
    // The link is read before the entry is zeroed, or the rest of the chain would be lost.
    Result r = GetFat(v, cluster, next);
    if (r == Result::kOk) r = SetFat(v, cluster, 0);
    if (r != Result::kOk) return r;
    cluster = next;
  }
  return Result::kOk;
}

}  // namespace fat
