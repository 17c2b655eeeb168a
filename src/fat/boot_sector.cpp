/*
 * Recognises a FAT volume from its boot sector and gives the rest of the code sector access and
 * cluster arithmetic on it. Open reads sector 0 into the volume's one-sector buffer, and
 * ParseBootSector checks the fields and fills in the geometry that the cluster helpers depend on.
 * The buffer is shared: bufferSector names the sector it holds, or kNoSector, and loads, stores
 * and direct writes all keep that name truthful.
 */
#include "fat/boot_sector.h"

#include <cstring>

#include "fat/bytes.h"

namespace fat {

bool ReadVol(Volume& v, uint64_t sector, uint32_t count, uint8_t* out) {
  if (!ReadSectors(v.window, sector, count, out)) return false;
  v.bytesRead += uint64_t{count} * kSectorSize;
  return true;
}

bool WriteVol(Volume& v, uint64_t sector, uint32_t count, const uint8_t* data) {
  // A write from elsewhere over the buffered sector makes the buffer stale, so it is dropped. With
  // sector 10, count 4 and bufferSector 12, the difference 2 is below 4. StoreBuffer writes from
  // the buffer itself, which then stays valid.
  if (v.bufferSector >= sector && v.bufferSector - sector < count && data != v.buffer) {
    v.bufferSector = kNoSector;
  }
  if (!WriteSectors(v.window, sector, count, data)) return false;
  v.bytesWritten += uint64_t{count} * kSectorSize;
  return true;
}

bool LoadBuffer(Volume& v, uint64_t sector) {
  if (v.bufferSector == sector) return true;
  // Forgotten before the read, because a failed read may leave the buffer partly overwritten.
  v.bufferSector = kNoSector;
  if (!ReadVol(v, sector, 1, v.buffer)) return false;
  v.bufferSector = sector;
  return true;
}

// A write the disk refused leaves the buffer unlike the disk: read again.
bool StoreBuffer(Volume& v) {
  if (WriteVol(v, v.bufferSector, 1, v.buffer)) return true;
  v.bufferSector = kNoSector;
  return false;
}

bool StoreEntry(Volume& v) {
  bool stored = StoreBuffer(v);
  // Where a refused write may still reach the disk, the change counts as issued even though the
  // caller is told it failed.
  if (stored || v.refusalsMayLand) v.entryChangeIssued = true;
  return stored;
}

uint64_t ClusterSector(const Volume& v, uint32_t cluster) {
  // Data clusters are numbered from 2. With dataSector 100 and 8 sectors per cluster, cluster 5
  // starts at 100 + 3 * 8 = 124; a number below 2 would wrap.
  return v.dataSector + uint64_t{cluster - 2} * v.sectorsPerCluster;
}

bool IsData(const Volume& v, uint32_t value) {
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
  // The top eight values all end a chain: 0xFFF8 to 0xFFFF on FAT16.
  return value >= EndOfChain(v) - 7;
}

uint32_t ClustersFor(const Volume& v, uint32_t size) {
  // Rounds up, in 64 bits so that a size near 4 GiB can't wrap. Size 0 needs no cluster; 2049
  // bytes in clusters of 2048 need two.
  return static_cast<uint32_t>((uint64_t{size} + v.clusterBytes - 1) / v.clusterBytes);
}

namespace {

bool PowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

bool LooksLikeDos1Floppy(Volume& v) {
  uint64_t n = v.window.count;
  if (n != 320 && n != 360 && n != 640 && n != 720) return false;
  if (!ReadVol(v, 1, 1, v.buffer)) return false;
  // Sector 1 has replaced the boot sector in the buffer.
  v.bufferSector = kNoSector;
  uint8_t media = v.buffer[0];
  return (media == 0xFE || media == 0xFF || media == 0xFC || media == 0xFD) &&
         v.buffer[1] == 0xFF && v.buffer[2] == 0xFF;
}

OpenResult ParseBootSector(Volume& v) {
  const uint8_t* b = v.buffer;
  if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) return OpenResult::kExfat;
  if (std::memcmp(b + 3, "NTFS    ", 8) == 0) return OpenResult::kNtfs;
  uint32_t bytesPerSector = Le16(b + 11);
  if (!PowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) {
    // A jump opcode in the first byte tells a boot sector with an odd sector size from a sector
    // that isn't FAT at all.
    return b[0] == 0xEB || b[0] == 0xE9 ? OpenResult::kSectorSize : OpenResult::kNotFat;
  }
  if (bytesPerSector != kSectorSize) return OpenResult::kLargeSectors;
  uint32_t perCluster = b[13];
  if (!PowerOfTwo(perCluster)) return OpenResult::kSectorsPerCluster;
  uint32_t reserved = Le16(b + 14);
  if (reserved == 0) return OpenResult::kReservedSectors;
  uint32_t fats = b[16];
  if (fats == 0) return OpenResult::kFatCount;
  uint32_t rootEntries = Le16(b + 17);
  uint32_t total = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
  uint8_t media = b[21];
  if (media != 0xF0 && media < 0xF8) return OpenResult::kMediaByte;
  uint32_t fatSize16 = Le16(b + 22);
  uint32_t fatSize = fatSize16 != 0 ? fatSize16 : Le32(b + 36);
  if (fatSize == 0) return OpenResult::kFatSize;
  bool fat32 = fatSize16 == 0;
  uint32_t rootSectors = 0;
  if (!fat32) {
    if (rootEntries == 0 || rootEntries % kEntriesPerSector != 0) return OpenResult::kRootEntries;
    rootSectors = rootEntries / kEntriesPerSector;
  }
  uint64_t data = reserved + uint64_t{fats} * fatSize + rootSectors;
  if (total == 0 || data >= total || data >= v.window.count) return OpenResult::kVolumeSize;
  uint64_t clusters = (total - data) / perCluster;
  // Decided before the clamping below, as the type follows from the size the volume was formatted
  // with: 4084 clusters are FAT12, 4085 are FAT16.
  FatType type = fat32 ? FatType::kFat32 : clusters > 4084 ? FatType::kFat16 : FatType::kFat12;
  if (type == FatType::kFat16 && clusters > 65524) return OpenResult::kClusterCount;

  // Clamped to what the FAT can number and to the window.
  uint64_t fatBytes = uint64_t{fatSize} * kSectorSize;
  uint64_t capacity = type == FatType::kFat12   ? fatBytes * 2 / 3
                      : type == FatType::kFat16 ? fatBytes / 2
                                                : fatBytes / 4;
  if (capacity < 3) return OpenResult::kFatSize;
  // Entries 0 and 1 stand for no cluster. A FAT12 table of 9 sectors has 4608 bytes, so 3072
  // entries and at most 3070 clusters.
  if (clusters > capacity - 2) clusters = capacity - 2;
  if (type == FatType::kFat32 && clusters > 0x0FFFFFF5) clusters = 0x0FFFFFF5;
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
    if (Le16(b + 42) != 0) return OpenResult::kFat32Fields;
    uint32_t flags = Le16(b + 40);
    if ((flags & 0x80) != 0) {
      v.mirrored = false;
      v.liveFat = flags & 0x0F;
      if (v.liveFat >= fats) return OpenResult::kFat32Fields;
    }
    v.rootCluster = Le32(b + 44);
    // IsData relies on clusterCount, so the geometry must be stored before this check.
    if (!IsData(v, v.rootCluster)) return OpenResult::kFat32Fields;
    uint32_t fsInfo = Le16(b + 48);
    // 0 means no usable sector, since sector 0 is the boot sector itself.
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
  // Tried only after the ordinary checks fail, and not for exFAT or NTFS, which are already
  // identified.
  if (result != OpenResult::kOk && result != OpenResult::kExfat && result != OpenResult::kNtfs &&
      LooksLikeDos1Floppy(v)) {
    result = OpenResult::kDos1Floppy;
  }
  return result;
}

}  // namespace fat
