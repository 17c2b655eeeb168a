// VHD containers: fixed (the raw disk followed by a 512-byte footer) and
// dynamic (a header, a table of blocks and the blocks, each a sector bitmap
// then data; unallocated blocks read as zeros). Fields are big-endian and the
// disk's size is the footer's, not the file's.
#pragma once

#include <cstdint>

#include "fat/disk.h"
#include "fat/image_file.h"

namespace fat {

enum class VhdKind : uint8_t {
  kNone,  // no footer: not a VHD
  kFixed,
  kDynamic,
  kDifferencing,  // needs its parent: refused
  kDamaged,       // a footer or header that fails its checks
  kBadTable,      // a block table that fails its checks: VhdDisk::tableFault says how
  kUnreadable,    // the block table can't be read
};

// What a dynamic disk's block table gets wrong: a block that lies over
// something else in the file, or two blocks that overlap.
enum class VhdTableFault : uint8_t {
  kNone,
  kIntoHeader,
  kIntoTable,
  kIntoFooter,    // the one at the end or the copy at the start
  kPastEnd,       // a block that starts past the file's end
  kBeforeBlocks,  // in a gap before the end of the header and the table
  kOverlap,
};

struct VhdDisk {
  const Storage* storage = nullptr;
  uint64_t sectorCount = 0;
  // Dynamic disks only.
  uint64_t tableOffset = 0;
  uint32_t tableEntries = 0;
  uint32_t sectorsPerBlock = 0;
  uint32_t bitmapBytes = 0;  // the sector bitmap before each block's data, whole sectors
  VhdTableFault tableFault = VhdTableFault::kNone;
  // Where the footer at the end stands: a new block goes here and the footer
  // after it.
  uint64_t end = 0;
  uint8_t footer[512] = {};
  // One sector of the block table, and which one (UINT64_MAX: none).
  uint64_t cachedTableSector = UINT64_MAX;
  uint8_t table[512] = {};
};

// Reads the footer at the end (for a dynamic disk the copy at the start if
// the end's is damaged, as after a cut between a new block and its footer)
// and, for a dynamic disk, its header and the whole of its block table: every
// block the disk uses must lie after the header and the table, before the
// footer, and clear of every other block. Fills vhd for kFixed and kDynamic.
// Not reentrant: the table is checked in a scratch of its own.
VhdKind ProbeVhd(const Storage& storage, VhdDisk& vhd);

// A disk over a probed VHD; vhd must outlive it and stay where it is.
void MakeVhdDisk(VhdDisk& vhd, Disk& disk);

// A raw image: the flat part of a fixed disk, without a footer. flat must
// outlive the disk and stay where it is.
void MakeRawDisk(const Storage& storage, VhdDisk& flat, Disk& disk);

// The one's complement of the byte sum, the checksum field itself skipped.
uint32_t VhdChecksum(const uint8_t* bytes, uint32_t size, uint32_t checksumAt);

}  // namespace fat
