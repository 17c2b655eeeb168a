#include "fat/vhd.h"

#include <algorithm>
#include <cstring>

#include "fat/bytes.h"

namespace fat {
namespace {

constexpr uint32_t kFooterSize = 512;
constexpr uint32_t kHeaderSize = 1024;
constexpr uint32_t kUnallocated = 0xFFFFFFFF;
// Sectors moved by one call on the storage, so that a size always fits.
constexpr uint32_t kChunkSectors = 8192;
// A block of more than this is no block any maker writes, and its bitmap
// would not fit a sector's worth of bookkeeping here.
constexpr uint32_t kMaxBlockSize = 256u << 20;

enum : uint32_t { kTypeFixed = 2, kTypeDynamic = 3, kTypeDifferencing = 4 };

bool FooterValid(const uint8_t* footer) {
  return std::memcmp(footer, "conectix", 8) == 0 &&
         VhdChecksum(footer, kFooterSize, 64) == Be32(footer + 64);
}

// Fills what a dynamic disk needs from its header; false if anything in it
// can't be true of the file.
bool ReadDynamicHeader(const Storage& storage, VhdDisk& vhd, uint64_t footerAt) {
  const uint64_t headerAt = Be64(vhd.footer + 16);
  if (headerAt % 512 != 0 || headerAt > footerAt || footerAt - headerAt < kHeaderSize) {
    return false;
  }
  uint8_t header[kHeaderSize];
  if (!ReadBytes(storage, headerAt, kHeaderSize, header)) return false;
  if (std::memcmp(header, "cxsparse", 8) != 0 ||
      VhdChecksum(header, kHeaderSize, 36) != Be32(header + 36)) {
    return false;
  }
  const uint64_t tableAt = Be64(header + 16);
  const uint32_t entries = Be32(header + 28);
  const uint32_t blockSize = Be32(header + 32);
  if (blockSize < 512 || blockSize > kMaxBlockSize || (blockSize & (blockSize - 1)) != 0) {
    return false;
  }
  const uint64_t tableBytes = uint64_t{entries} * 4;
  if (tableAt % 512 != 0 || tableAt > footerAt || tableBytes > footerAt - tableAt) return false;
  const uint32_t perBlock = blockSize / 512;
  const uint64_t blocksNeeded = (vhd.sectorCount + perBlock - 1) / perBlock;
  if (blocksNeeded > entries) return false;
  vhd.tableOffset = tableAt;
  vhd.tableEntries = entries;
  vhd.sectorsPerBlock = perBlock;
  vhd.bitmapBytes = ((perBlock / 8) + 511) / 512 * 512;
  if (vhd.bitmapBytes == 0) vhd.bitmapBytes = 512;
  return true;
}

// The table is read a chunk at a time; the blocks' places are sorted in a
// fixed scratch, a window of the file at a time, so that a disk of any size
// is checked without the heap. A 2 MiB block per entry makes a window of
// 512 GiB: one pass for any disk but the largest.
constexpr uint32_t kSortedAtOnce = 1u << 18;
uint32_t sortScratch[kSortedAtOnce];
uint8_t tableChunk[1u << 16];

// Hands act each allocated entry of the first count; false if the table
// can't be read. act returns false to stop.
template <typename Act>
bool EachAllocated(const Storage& storage, uint64_t tableAt, uint32_t count, Act act) {
  constexpr uint32_t kPerChunk = sizeof tableChunk / 4;
  for (uint32_t done = 0; done < count;) {
    const uint32_t now = count - done < kPerChunk ? count - done : kPerChunk;
    if (!ReadBytes(storage, tableAt + uint64_t{done} * 4, now * 4, tableChunk)) return false;
    for (uint32_t i = 0; i < now; ++i) {
      const uint32_t entry = Be32(tableChunk + uint64_t{i} * 4);
      if (entry != kUnallocated && !act(entry)) return true;
    }
    done += now;
  }
  return true;
}

// Checks the entries of the blocks the disk covers; the ones past its end
// are never read or written, whatever they hold. A table that lies would
// have a save write over the header, the table or another file's data.
VhdKind CheckTable(const Storage& storage, VhdDisk& vhd) {
  const uint64_t headerAt = Be64(vhd.footer + 16);
  const uint64_t headerEnd = headerAt + kHeaderSize;
  const uint64_t tableAt = vhd.tableOffset;
  const uint64_t tableEnd = tableAt + uint64_t{vhd.tableEntries} * 4;
  const uint64_t blockBytes = vhd.bitmapBytes + uint64_t{vhd.sectorsPerBlock} * 512;
  const uint64_t firstBlock = std::max({uint64_t{kFooterSize}, headerEnd, tableEnd});
  const auto used =
      static_cast<uint32_t>((vhd.sectorCount + vhd.sectorsPerBlock - 1) / vhd.sectorsPerBlock);
  // No more than kSortedAtOnce blocks fit a window without overlapping.
  const uint64_t span = uint64_t{kSortedAtOnce} * blockBytes;
  VhdTableFault fault = VhdTableFault::kNone;
  uint32_t count = 0;
  auto gather = [&](uint64_t from, uint32_t entry) {
    const uint64_t at = uint64_t{entry} * 512;
    if (at < from || at - from >= span) return true;
    if (count == kSortedAtOnce) {
      fault = VhdTableFault::kOverlap;
      return false;
    }
    sortScratch[count++] = entry;
    return true;
  };
  auto overlaps = [](uint64_t at, uint64_t end, uint64_t from, uint64_t to) {
    return at < to && from < end;
  };
  // The first pass checks every block's place and gathers the first window.
  const bool read = EachAllocated(storage, tableAt, used, [&](uint32_t entry) {
    const uint64_t at = uint64_t{entry} * 512;
    const uint64_t end = at + blockBytes;
    // Named by where the block starts, then by what else it covers.
    const auto within = [at](uint64_t from, uint64_t to) { return at >= from && at < to; };
    const bool inHeader = within(headerAt, headerEnd);
    const bool inTable = within(tableAt, tableEnd);
    const bool pastEnd = end > vhd.end;
    if (at < kFooterSize) {
      fault = VhdTableFault::kIntoFooter;
    } else if (inHeader || (!inTable && !pastEnd && overlaps(at, end, headerAt, headerEnd))) {
      fault = VhdTableFault::kIntoHeader;
    } else if (inTable || (!pastEnd && overlaps(at, end, tableAt, tableEnd))) {
      fault = VhdTableFault::kIntoTable;
    } else if (pastEnd) {
      fault = at < storage.size && vhd.end < storage.size ? VhdTableFault::kIntoFooter
                                                          : VhdTableFault::kPastEnd;
    } else if (at < firstBlock) {
      fault = VhdTableFault::kBeforeBlocks;
    }
    return fault == VhdTableFault::kNone && gather(firstBlock, entry);
  });
  uint64_t previousEnd = 0;
  for (uint64_t from = firstBlock; read && fault == VhdTableFault::kNone && from < vhd.end;
       from += span) {
    if (from != firstBlock) {
      count = 0;
      if (!EachAllocated(storage, tableAt, used,
                         [&](uint32_t entry) { return gather(from, entry); })) {
        return VhdKind::kUnreadable;
      }
      if (fault != VhdTableFault::kNone) break;
    }
    std::sort(sortScratch, sortScratch + count);
    for (uint32_t i = 0; i < count && fault == VhdTableFault::kNone; ++i) {
      const uint64_t at = uint64_t{sortScratch[i]} * 512;
      if (at < previousEnd) fault = VhdTableFault::kOverlap;
      previousEnd = at + blockBytes;
    }
  }
  if (!read) return VhdKind::kUnreadable;
  vhd.tableFault = fault;
  return fault == VhdTableFault::kNone ? VhdKind::kDynamic : VhdKind::kBadTable;
}

bool TableEntry(VhdDisk& vhd, uint32_t block, uint32_t& entry) {
  const uint64_t at = vhd.tableOffset + uint64_t{block} * 4;
  const uint64_t sector = at / 512;
  if (vhd.cachedTableSector != sector) {
    vhd.cachedTableSector = UINT64_MAX;
    if (!ReadBytes(*vhd.storage, sector * 512, 512, vhd.table)) return false;
    vhd.cachedTableSector = sector;
  }
  entry = Be32(vhd.table + at % 512);
  return true;
}

// Where a block's bitmap starts, if the entry names one wholly before the
// footer.
bool BlockAt(const VhdDisk& vhd, uint32_t entry, uint64_t& at) {
  at = uint64_t{entry} * 512;
  const uint64_t bytes = uint64_t{vhd.bitmapBytes} + uint64_t{vhd.sectorsPerBlock} * 512;
  return at <= vhd.end && bytes <= vhd.end - at;
}

// Walks a range of sectors in runs of at most a chunk that stay inside one
// block (a fixed disk has none), handing act each run's first sector, its
// length and its place in the buffer.
template <typename Byte, typename Act>
bool InRuns(const VhdDisk& vhd, uint64_t sector, uint32_t count, Byte* buffer, Act act) {
  if (sector > vhd.sectorCount || count > vhd.sectorCount - sector) return false;
  while (count > 0) {
    uint32_t run = count < kChunkSectors ? count : kChunkSectors;
    if (vhd.sectorsPerBlock != 0) {
      const uint32_t left =
          vhd.sectorsPerBlock - static_cast<uint32_t>(sector % vhd.sectorsPerBlock);
      if (run > left) run = left;
    }
    if (!act(sector, run, buffer)) return false;
    sector += run;
    count -= run;
    buffer += uint64_t{run} * 512;
  }
  return true;
}

// The same over a dynamic disk, with each run's block, where in the block it
// starts, and the block's table entry.
template <typename Byte, typename Act>
bool InBlockRuns(VhdDisk& vhd, uint64_t sector, uint32_t count, Byte* buffer, Act act) {
  return InRuns(vhd, sector, count, buffer,
                [&vhd, &act](uint64_t first, uint32_t run, Byte* bytes) {
                  const auto block = static_cast<uint32_t>(first / vhd.sectorsPerBlock);
                  const auto within = static_cast<uint32_t>(first % vhd.sectorsPerBlock);
                  uint32_t entry = 0;
                  return TableEntry(vhd, block, entry) && act(block, within, run, entry, bytes);
                });
}

bool ReadFixed(void* context, uint64_t sector, uint32_t count, uint8_t* buffer) {
  const auto& vhd = *static_cast<const VhdDisk*>(context);
  return InRuns(vhd, sector, count, buffer, [&vhd](uint64_t first, uint32_t run, uint8_t* bytes) {
    return ReadBytes(*vhd.storage, first * 512, run * 512, bytes);
  });
}

bool WriteFixed(void* context, uint64_t sector, uint32_t count, const uint8_t* buffer) {
  const auto& vhd = *static_cast<const VhdDisk*>(context);
  return InRuns(vhd, sector, count, buffer,
                [&vhd](uint64_t first, uint32_t run, const uint8_t* bytes) {
                  return WriteBytes(*vhd.storage, first * 512, run * 512, bytes);
                });
}

bool FlushVhd(void* context) {
  return FlushBytes(*static_cast<const VhdDisk*>(context)->storage);
}

bool ReadDynamic(void* context, uint64_t sector, uint32_t count, uint8_t* buffer) {
  auto& vhd = *static_cast<VhdDisk*>(context);
  return InBlockRuns(
      vhd, sector, count, buffer,
      [&vhd](uint32_t, uint32_t within, uint32_t run, uint32_t entry, uint8_t* bytes) {
        if (entry == kUnallocated) {
          std::memset(bytes, 0, size_t{run} * 512);
          return true;
        }
        // No parent: a block's data are its sectors whatever its
        // bitmap says, as every maker zeroes a block it adds.
        uint64_t at = 0;
        return BlockAt(vhd, entry, at) &&
               ReadBytes(*vhd.storage, at + vhd.bitmapBytes + uint64_t{within} * 512, run * 512,
                         bytes);
      });
}

// The bitmap bytes that cover a run, whole bytes at a time: checked for all
// present, or marked so. A byte's other sectors read the block's data
// either way.
bool CoverRun(const VhdDisk& vhd, uint64_t blockAt, uint32_t within, uint32_t run, bool mark,
              bool& full) {
  uint32_t firstByte = within / 8;
  const uint32_t lastByte = (within + run - 1) / 8;
  uint8_t bytes[512];
  full = true;
  while (firstByte <= lastByte) {
    uint32_t end = firstByte / 512 * 512 + 512;
    if (end > lastByte + 1) end = lastByte + 1;
    const uint32_t size = end - firstByte;
    if (mark) {
      std::memset(bytes, 0xFF, size);
      if (!WriteBytes(*vhd.storage, blockAt + firstByte, size, bytes)) return false;
    } else {
      if (!ReadBytes(*vhd.storage, blockAt + firstByte, size, bytes)) return false;
      for (uint32_t i = 0; i < size; ++i) full = full && bytes[i] == 0xFF;
    }
    firstByte = end;
  }
  return true;
}

// A new block at the end, in an order that leaves the old disk whole at any
// cut: the block, then the footer after it, then the table entry, each
// flushed. Until the entry lands the block is only unused space.
bool AppendBlock(VhdDisk& vhd, uint32_t block, uint32_t within, uint32_t run,
                 const uint8_t* buffer) {
  static const uint8_t kZeros[65536] = {};
  const uint64_t at = (vhd.end + 511) / 512 * 512;
  if (at / 512 >= kUnallocated) return false;
  const Storage& storage = *vhd.storage;
  uint8_t bitmap[512];
  const uint32_t bitmapUsed = (vhd.sectorsPerBlock + 7) / 8;
  for (uint32_t done = 0; done < vhd.bitmapBytes; done += 512) {
    for (uint32_t i = 0; i < 512; ++i) bitmap[i] = done + i < bitmapUsed ? 0xFF : 0x00;
    if (!WriteBytes(storage, at + done, 512, bitmap)) return false;
  }
  const uint64_t data = at + vhd.bitmapBytes;
  // Zeros around the sectors written, so that the whole block is defined.
  auto zeroFill = [&](uint64_t from, uint64_t bytes) {
    while (bytes > 0) {
      const uint32_t piece = bytes < sizeof kZeros ? static_cast<uint32_t>(bytes) : sizeof kZeros;
      if (!WriteBytes(storage, from, piece, kZeros)) return false;
      from += piece;
      bytes -= piece;
    }
    return true;
  };
  if (!zeroFill(data, uint64_t{within} * 512)) return false;
  if (!WriteBytes(storage, data + uint64_t{within} * 512, run * 512, buffer)) return false;
  const uint32_t after = vhd.sectorsPerBlock - within - run;
  if (!zeroFill(data + uint64_t{within + run} * 512, uint64_t{after} * 512)) return false;
  if (!FlushBytes(storage)) return false;

  const uint64_t newEnd = data + uint64_t{vhd.sectorsPerBlock} * 512;
  if (!WriteBytes(storage, newEnd, kFooterSize, vhd.footer) || !FlushBytes(storage)) return false;
  vhd.end = newEnd;

  uint8_t entry[4];
  PutBe32(entry, static_cast<uint32_t>(at / 512));
  const uint64_t entryAt = vhd.tableOffset + uint64_t{block} * 4;
  if (!WriteBytes(storage, entryAt, 4, entry) || !FlushBytes(storage)) {
    vhd.cachedTableSector = UINT64_MAX;
    return false;
  }
  if (vhd.cachedTableSector == entryAt / 512) std::memcpy(vhd.table + entryAt % 512, entry, 4);
  return true;
}

bool WriteDynamic(void* context, uint64_t sector, uint32_t count, const uint8_t* buffer) {
  auto& vhd = *static_cast<VhdDisk*>(context);
  return InBlockRuns(
      vhd, sector, count, buffer,
      [&vhd](uint32_t block, uint32_t within, uint32_t run, uint32_t entry, const uint8_t* bytes) {
        if (entry == kUnallocated) return AppendBlock(vhd, block, within, run, bytes);
        uint64_t at = 0;
        bool present = false;
        if (!BlockAt(vhd, entry, at) || !CoverRun(vhd, at, within, run, false, present) ||
            !WriteBytes(*vhd.storage, at + vhd.bitmapBytes + uint64_t{within} * 512, run * 512,
                        bytes)) {
          return false;
        }
        // The data must be there before the bitmap says so.
        return present ||
               (FlushBytes(*vhd.storage) && CoverRun(vhd, at, within, run, true, present));
      });
}

}  // namespace

uint32_t VhdChecksum(const uint8_t* bytes, uint32_t size, uint32_t checksumAt) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) {
    if (i < checksumAt || i >= checksumAt + 4) sum += bytes[i];
  }
  return ~sum;
}

VhdKind ProbeVhd(const Storage& storage, VhdDisk& vhd) {
  vhd = VhdDisk{};
  vhd.storage = &storage;
  if (storage.size < kFooterSize) return VhdKind::kNone;
  const uint64_t footerAt = storage.size - kFooterSize;
  if (!ReadBytes(storage, footerAt, kFooterSize, vhd.footer)) return VhdKind::kNone;
  bool atEnd = FooterValid(vhd.footer);
  if (!atEnd) {
    // A dynamic disk keeps a copy at the start; a cut while a block was
    // added leaves the end without a footer.
    uint8_t copy[kFooterSize];
    const bool endLooksLikeOne = std::memcmp(vhd.footer, "conectix", 8) == 0;
    if (!ReadBytes(storage, 0, kFooterSize, copy) || !FooterValid(copy) ||
        Be32(copy + 60) != kTypeDynamic) {
      return endLooksLikeOne ? VhdKind::kDamaged : VhdKind::kNone;
    }
    std::memcpy(vhd.footer, copy, kFooterSize);
  }
  const uint32_t type = Be32(vhd.footer + 60);
  if (type == kTypeDifferencing) return VhdKind::kDifferencing;
  if (type != kTypeFixed && type != kTypeDynamic) return VhdKind::kDamaged;
  const uint64_t size = Be64(vhd.footer + 48);
  vhd.sectorCount = size / 512;
  if (type == kTypeFixed) {
    if (!atEnd || size > footerAt) return VhdKind::kDamaged;
    vhd.end = footerAt;
    return VhdKind::kFixed;
  }
  // Without a footer at the end, the next block goes past whatever a cut
  // left there.
  vhd.end = atEnd ? footerAt : storage.size;
  if (!ReadDynamicHeader(storage, vhd, vhd.end)) return VhdKind::kDamaged;
  return CheckTable(storage, vhd);
}

void MakeRawDisk(const Storage& storage, VhdDisk& flat, Disk& disk) {
  flat = VhdDisk{};
  flat.storage = &storage;
  flat.sectorCount = storage.size / 512;
  flat.end = storage.size;
  MakeVhdDisk(flat, disk);
}

void MakeVhdDisk(VhdDisk& vhd, Disk& disk) {
  disk = Disk{};
  disk.context = &vhd;
  disk.sectorCount = vhd.sectorCount;
  disk.writable = vhd.storage->writable;
  disk.flush = FlushVhd;
  const bool dynamic = vhd.sectorsPerBlock != 0;
  disk.read = dynamic ? ReadDynamic : ReadFixed;
  disk.write = dynamic ? WriteDynamic : WriteFixed;
}

}  // namespace fat
