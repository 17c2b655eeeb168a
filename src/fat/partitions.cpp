/*
 * Turns a disk's first sector into a flat list of partitions. ReadPartitions vets the four primary
 * slots, adds the used ones, then hands each extended one to WalkChain, which reads further
 * sectors through the disk's callback. Both append through Add, which clips to the disk and
 * enforces the table's capacity. The logical number counter is shared by reference, so numbering
 * runs on from one chain to the next.
 */
#include "fat/partitions.h"

#include <cstddef>

#include "fat/bytes.h"

namespace fat {
namespace {

constexpr uint32_t kEntriesAt = 446;
constexpr uint8_t kGptProtective = 0xEE;
// Links followed in one chain before it is taken to loop.
constexpr uint32_t kMaxLinks = kMaxPartitions;

bool HasSignature(const uint8_t* sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

struct Entry {
  uint8_t status;
  uint8_t type;
  uint32_t start;
  uint32_t length;
};

Entry EntryAt(const uint8_t* sector, int slot) {
  // Slot 3 starts at 446 + 48 = 494 and ends at 510, right where the signature begins.
  const uint8_t* p = sector + kEntriesAt + static_cast<size_t>(slot) * 16;
  return Entry{p[0], p[4], Le32(p + 8), Le32(p + 12)};
}

bool Used(const Entry& entry) {
  return entry.type != 0 && entry.length != 0;
}

// Adds a partition, cut at the disk's end; false when the table is full.
bool Add(PartitionTable& table, const Disk& disk, uint32_t number, uint8_t type, uint64_t first,
         uint64_t count) {
  if (table.count == kMaxPartitions) return false;
  // Must come before the subtraction below, which would wrap for a start past the end. With 1000
  // sectors, first 900 and count 200, the count becomes 100.
  if (first >= disk.sectorCount) return true;
  if (count > disk.sectorCount - first) count = disk.sectorCount - first;
  table.entries[table.count++] = Partition{number, type, first, count};
  return true;
}

// Follows one extended partition's chain. Each record's data entries start
// at the record itself; its link is counted from the extended partition's
// start.
TableStatus WalkChain(const Disk& disk, uint64_t extendedFirst, uint64_t extendedCount,
                      uint32_t& next, PartitionTable& table) {
  uint64_t record = extendedFirst;
  uint8_t sector[512];
  uint64_t visited[kMaxLinks];
  for (uint32_t links = 0; links < kMaxLinks; ++links) {
    if (record >= disk.sectorCount) return TableStatus::kRead;
    for (uint32_t i = 0; i < links; ++i) {
      // A record seen before means a loop; what was added so far stays in the table.
      if (visited[i] == record) return TableStatus::kRead;
    }
    visited[links] = record;
    if (!disk.read(disk.context, record, 1, sector)) return TableStatus::kReadError;
    if (!HasSignature(sector)) return TableStatus::kRead;
    uint64_t link = 0;
    for (int slot = 0; slot < 4; ++slot) {
      const Entry entry = EntryAt(sector, slot);
      if (!Used(entry)) continue;
      if (IsExtendedType(entry.type)) {
        // Only the first nonzero link counts; links never become partitions themselves.
        if (link == 0) link = entry.start;
        continue;
      }
      // The number is used up even when Add drops a partition starting past the disk's end, so
      // later ones keep theirs. The sum is 64-bit and can't wrap.
      if (!Add(table, disk, next++, entry.type, record + entry.start, entry.length)) {
        return TableStatus::kRead;
      }
    }
    if (link == 0 || link >= extendedCount) {
      return TableStatus::kRead;
    }
    // Counted from the extended partition, not the current record: with extendedFirst 1000, a link
    // of 500 gives 1500 from any record, and a data entry there with start 63 begins at 1563.
    record = extendedFirst + link;
  }
  return TableStatus::kRead;
}

}  // namespace

bool IsFatType(uint8_t type) {
  switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
    // The same types hidden by a boot manager.
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E: return true;
    default: return false;
  }
}

// Decides both which primary entries get a chain walk and which chain entries are links instead of
// data.
bool IsExtendedType(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

const char* PartitionTypeName(uint8_t type) {
  switch (type) {
    case 0x01: return "FAT12";
    case 0x04: return "FAT16 <32M";
    case 0x06: return "FAT16";
    case 0x0B: return "FAT32";
    case 0x0C: return "FAT32 LBA";
    case 0x0E: return "FAT16 LBA";
    case 0x11: return "hidden FAT12";
    case 0x14: return "hidden FAT16 <32M";
    case 0x16: return "hidden FAT16";
    case 0x1B: return "hidden FAT32";
    case 0x1C: return "hidden FAT32 LBA";
    case 0x1E: return "hidden FAT16 LBA";
    case 0x05: return "Extended";
    case 0x0F: return "Extended LBA";
    case 0x85: return "Linux extended";
    case 0x07: return "NTFS/exFAT";
    case 0x82: return "Linux swap";
    case 0x83: return "Linux";
    case 0x8E: return "Linux LVM";
    case 0xA5: return "FreeBSD";
    case 0xA6: return "OpenBSD";
    case 0xA9: return "NetBSD";
    case 0xEE: return "GPT";
    case 0xEF: return "EFI";
    case 0xFD: return "Linux raid";
    default: return nullptr;
  }
}

TableStatus ReadPartitions(const Disk& disk, const uint8_t* mbr, PartitionTable& table) {
  // Reset first, so that every early return leaves an empty table.
  table.count = 0;
  if (!HasSignature(mbr)) return TableStatus::kNotATable;
  Entry primary[4];
  for (int slot = 0; slot < 4; ++slot) {
    primary[slot] = EntryAt(mbr, slot);
    // Unused slots are checked too: a FAT boot sector ends in the same signature, but other bytes
    // lie where the status bytes would be.
    if (primary[slot].status != 0x00 && primary[slot].status != 0x80) {
      return TableStatus::kNotATable;
    }
    if (primary[slot].type == kGptProtective) return TableStatus::kGpt;
  }
  uint32_t next = 5;
  for (int slot = 0; slot < 4; ++slot) {
    const Entry& entry = primary[slot];
    if (!Used(entry)) continue;
    const auto number = static_cast<uint32_t>(slot + 1);
    // The result can be ignored: four entries at most go into an empty table of 64.
    Add(table, disk, number, entry.type, entry.start, entry.length);
  }
  // A second pass, so that all primaries precede the logical partitions in the table.
  for (const Entry& entry : primary) {
    if (!Used(entry) || !IsExtendedType(entry.type)) continue;
    const TableStatus status = WalkChain(disk, entry.start, entry.length, next, table);
    // A failed read skips any remaining chain but keeps the partitions already added.
    if (status != TableStatus::kRead) return status;
  }
  return TableStatus::kRead;
}

}  // namespace fat
