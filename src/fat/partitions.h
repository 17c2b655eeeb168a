// The MBR partition table: four primary entries, and logical partitions in a
// chain of extended boot records inside an extended partition. Numbered as
// Linux numbers them: 1 to 4 by primary slot, 5 on for logical ones in chain
// order. Start and length come from the LBA fields; CHS fields are stale on
// many disks and are ignored.
#pragma once

#include <cstdint>

#include "fat/disk.h"

namespace fat {

inline constexpr uint32_t kMaxPartitions = 64;

struct Partition {
  uint32_t number = 0;
  uint8_t type = 0;
  uint64_t first = 0;
  // Cut at the disk's end; a partition that starts past it is left out.
  uint64_t count = 0;
};

struct PartitionTable {
  Partition entries[kMaxPartitions];
  uint32_t count = 0;
};

enum class TableStatus : uint8_t {
  kRead,
  kNotATable,  // no signature, or entries no table holds
  kGpt,        // a protective entry: the real table is GPT
  kReadError,
};

// Reads the table whose first sector is mbr (sector 0 of disk), following
// every extended partition's chain; a chain that loops, leaves its extended
// partition or runs past kMaxPartitions ends there.
TableStatus ReadPartitions(const Disk& disk, const uint8_t* mbr, PartitionTable& table);

bool IsFatType(uint8_t type);
bool IsExtendedType(uint8_t type);
// A short name for a partition type ("FAT32 LBA", "Linux"); nullptr where
// none is known.
const char* PartitionTypeName(uint8_t type);

}  // namespace fat
