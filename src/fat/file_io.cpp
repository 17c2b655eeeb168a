#include <cstring>

#include "fat/boot_sector.h"
#include "fat/bytes.h"
#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/volume.h"

namespace fat {
namespace {

Result WriteCluster(Volume& v, uint32_t cluster, const uint8_t* data, uint32_t length) {
  uint64_t sector = ClusterSector(v, cluster);
  uint32_t whole = length / kSectorSize;
  if (whole != 0 && !WriteVol(v, sector, whole, data)) return Result::kWriteError;
  uint32_t rest = length % kSectorSize;
  if (rest != 0) {
    v.bufferSector = kNoSector;
    std::memset(v.buffer, 0, kSectorSize);
    if (data != nullptr) std::memcpy(v.buffer, data + uint64_t{whole} * kSectorSize, rest);
    if (!WriteVol(v, sector + whole, 1, v.buffer)) return Result::kWriteError;
  }
  return Result::kOk;
}

Result ZeroCluster(Volume& v, uint32_t cluster) {
  v.bufferSector = kNoSector;
  std::memset(v.buffer, 0, kSectorSize);
  uint64_t sector = ClusterSector(v, cluster);
  for (uint32_t i = 0; i < v.sectorsPerCluster; ++i) {
    if (!WriteVol(v, sector + i, 1, v.buffer)) return Result::kWriteError;
  }
  return Result::kOk;
}

Result ReadRun(Volume& v, uint32_t cluster, uint32_t length, uint8_t* out) {
  uint64_t sector = ClusterSector(v, cluster);
  uint32_t whole = length / kSectorSize;
  if (whole != 0 && !ReadVol(v, sector, whole, out)) return Result::kReadError;
  uint32_t rest = length % kSectorSize;
  if (rest != 0) {
    if (!LoadBuffer(v, sector + whole)) return Result::kReadError;
    std::memcpy(out + uint64_t{whole} * kSectorSize, v.buffer, rest);
  }
  return Result::kOk;
}

}  // namespace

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
  return ReadRun(v, runStart, file.size - runOffset, buffer + runOffset);
}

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
  if (v.freeCount != kUnknown && v.freeCount < wanted) return Result::kNoSpace;
  FreeScan scan = StartScan(v);
  // Clusters in a row go to the disk as one write.
  uint32_t runStart = 0;
  uint32_t runClusters = 0;
  uint32_t runOffset = 0;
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
  if (grow) {
    uint32_t cluster = 0;
    Result r = NextFree(v, scan, cluster);
    if (r == Result::kOk) r = ZeroCluster(v, cluster);
    if (r != Result::kOk) return r;
  }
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
  FreeScan scan = StartScan(v);
  first = 0;
  grown = 0;
  uint32_t previous = 0;
  uint32_t end = EndOfChain(v);
  for (uint32_t i = 0; i < needed; ++i) {
    uint32_t cluster = 0;
    Result r = NextFree(v, scan, cluster);
    if (r == Result::kNoSpace) return Result::kCorrupt;  // the FAT changed under us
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
  if (previous != 0) v.nextFree = previous + 1 > v.clusterCount + 1 ? 2 : previous + 1;
  uint32_t taken = needed + (lastOfDirectory != 0 ? 1 : 0);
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
    v.freeCount = v.freeCount + length <= v.clusterCount ? v.freeCount + length : kUnknown;
  }
  return CommitFat(v);
}

Result FreeOld(Volume& v, uint32_t first, uint32_t size) {
  return DropFatOnError(v, FreeOldSteps(v, first, size));
}

}  // namespace

Result WriteFile(Volume& v, Entry& file, const uint8_t* data, uint32_t size, const DateTime& when) {
  Result r = CheckWritableFile(v, file);
  if (r == Result::kOk) r = CheckChain(v, file.firstCluster, file.size);
  if (r == Result::kOk) r = LoadFsInfo(v);
  if (r == Result::kOk) r = WriteIntoFree(v, data, size, false);
  uint32_t first = 0;
  uint32_t grown = 0;
  if (r == Result::kOk) r = ChainNew(v, size, 0, first, grown);
  if (r != Result::kOk) return r;
  uint32_t oldFirst = file.firstCluster;
  uint32_t oldSize = file.size;
  r = UpdateEntry(v, file, first, size, when);
  if (r == Result::kOk) r = FreeOld(v, oldFirst, oldSize);
  if (r == Result::kOk) r = StoreFsInfo(v);
  return r;
}

Result OverwriteFile(Volume& v, Entry& file, const uint8_t* data, uint32_t size,
                     const DateTime& when) {
  Result r = CheckWritableFile(v, file);
  if (r == Result::kOk) r = CheckChain(v, file.firstCluster, file.size);
  if (r != Result::kOk) return r;
  uint32_t length = ClustersFor(v, size);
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
    if (!StoreBuffer(v) || !Flush(v.window)) return;
  }
  uint32_t cluster = first;
  Result r = first != 0 ? MarkFsInfoUnknown(v) : Result::kOk;
  for (uint32_t i = 0; r == Result::kOk && i <= ClustersFor(v, size) && IsData(v, cluster); ++i) {
    uint32_t next = 0;
    r = GetFat(v, cluster, next);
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
  uint32_t first = cursor.directory;
  r = NameTaken(v, first, name);
  if (r != Result::kOk) return r;

  // A free slot: deleted, or the end mark. None: a chained directory grows.
  bool found = false;
  uint64_t sector = 0;
  uint32_t index = 0;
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
  if (!found) index = cursor.index;
  bool grow = !found;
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
  if (!LoadBuffer(v, sector)) {
    TakeBack(v, kNoSector, 0, fileFirst, size, freeBefore);
    return Result::kReadError;
  }
  uint8_t* raw = v.buffer + size_t{slot} * 32;
  std::memset(raw, 0, 32);
  PutShortName(raw, shortName, 0);
  raw[11] = kArchiveAttribute;
  uint16_t date = DosDate(when);
  uint16_t time = DosTime(when);
  PutLe16(raw + 14, time);
  PutLe16(raw + 16, date);
  PutContent(v, raw, fileFirst, size, date, time);
  out = Entry{};
  FillEntry(v, raw, out);
  out.directory = first;
  out.index = index;
  out.sector = sector;
  out.slot = static_cast<uint8_t>(slot);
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

Result CreateFileBeside(Volume& v, const Entry& directory, const Entry& beside, const char* name,
                        const uint8_t* data, uint32_t size, const DateTime& when, Entry& out) {
  return CreateIn(v, directory, &beside, name, data, size, when, out);
}

Result DeleteFile(Volume& v, const Entry& file) {
  Result r = CheckWritableFile(v, file);
  if (r == Result::kOk) r = CheckChain(v, file.firstCluster, file.size);
  if (r == Result::kOk) r = LoadFsInfo(v);
  uint8_t* raw = nullptr;
  if (r == Result::kOk) r = LoadEntry(v, file, raw);
  // Unknown before the entry goes: from then on its clusters are lost ones.
  if (r == Result::kOk && ClustersFor(v, file.size) != 0) r = MarkFsInfoUnknown(v);
  if (r == Result::kOk) r = RewriteEntrySet(v, file, nullptr);
  if (r == Result::kOk) r = FreeOld(v, file.firstCluster, file.size);
  if (r == Result::kOk) r = StoreFsInfo(v);
  return r;
}

}  // namespace fat
