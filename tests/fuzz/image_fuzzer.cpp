// Arbitrary bytes as an image file: telling what it holds, the VHD footer,
// header and block table, the partition table and its chains of extended
// records. Nothing is read or written outside the file or the chosen
// window, a write reads back as written, and a refused file is untouched.
// Every write lands where the sectors written live: in a raw or fixed image
// on those sectors, in a dynamic VHD inside the blocks its table gives them
// (and, for a block it adds, that block's entry and the footer after it),
// clear of the header, the table and every other block. The VHD checksums
// are made right before each run, so that mutations reach the fields they
// guard.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fat/image.h"

namespace {

// Room for the file and a few blocks a dynamic disk appends.
constexpr size_t kCapacity = 24u << 20;
uint8_t file[kCapacity];
uint8_t original[1u << 20];
size_t fileSize = 0;

// The writes since the log was last cleared; past its room, any write fails
// the run's checks.
struct Written {
  uint64_t offset;
  uint32_t size;
};
Written writes[256];
uint32_t writeCount = 0;
bool writesLost = false;

bool Read(void*, uint64_t offset, uint32_t size, uint8_t* buffer) {
  if (offset > fileSize || size > fileSize - offset) return false;
  std::memcpy(buffer, file + offset, size);
  return true;
}

bool Write(void*, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  if (offset > kCapacity || size > kCapacity - offset) return false;
  if (writeCount < sizeof writes / sizeof writes[0]) {
    writes[writeCount++] = Written{offset, size};
  } else {
    writesLost = true;
  }
  std::memcpy(file + offset, buffer, size);
  if (offset + size > fileSize) fileSize = offset + size;
  return true;
}

bool Flush(void*) {
  return true;
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) {
  return (uint64_t{Be32(p)} << 32) | Be32(p + 4);
}
void PutBe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Sets the checksum of a footer at at and of the header it names.
void MendChecksums(size_t size, size_t at) {
  uint8_t* footer = file + at;
  if (std::memcmp(footer, "conectix", 8) != 0) return;
  PutBe32(footer + 64, fat::VhdChecksum(footer, 512, 64));
  const uint64_t headerAt = Be64(footer + 16);
  if (headerAt > size || size - headerAt < 1024) return;
  uint8_t* header = file + headerAt;
  if (std::memcmp(header, "cxsparse", 8) == 0) {
    PutBe32(header + 36, fat::VhdChecksum(header, 1024, 36));
  }
}

bool Overlaps(uint64_t at, uint64_t size, uint64_t from, uint64_t bytes) {
  return at < from + bytes && from < at + size;
}

// Whether a write of tail sectors at sector first of a dynamic disk kept to
// its blocks; before holds their entries as they were.
bool KeptToBlocks(const fat::VhdDisk& vhd, uint64_t first, uint32_t tail,
                  const uint32_t (&before)[2]) {
  const uint64_t blockBytes = vhd.bitmapBytes + uint64_t{vhd.sectorsPerBlock} * 512;
  const uint64_t headerAt = Be64(vhd.footer + 16);
  const uint64_t used = (vhd.sectorCount + vhd.sectorsPerBlock - 1) / vhd.sectorsPerBlock;
  for (uint32_t w = 0; w < writeCount; ++w) {
    const Written& write = writes[w];
    bool inside = false;
    for (uint32_t i = 0; i < tail && !inside; ++i) {
      const uint64_t block = (first + i) / vhd.sectorsPerBlock;
      const uint64_t entryAt = vhd.tableOffset + block * 4;
      const uint32_t entry = Be32(file + entryAt);
      if (entry == 0xFFFFFFFF) continue;
      const uint64_t at = uint64_t{entry} * 512;
      const bool added = before[i] == 0xFFFFFFFF;
      if (write.offset >= at && write.offset + write.size <= at + blockBytes) {
        // Clear of the header, the table and the other blocks.
        if (Overlaps(write.offset, write.size, 0, 512) ||
            Overlaps(write.offset, write.size, headerAt, 1024) ||
            Overlaps(write.offset, write.size, vhd.tableOffset, uint64_t{vhd.tableEntries} * 4)) {
          return false;
        }
        for (uint64_t other = 0; other < used; ++other) {
          const uint32_t its = Be32(file + vhd.tableOffset + other * 4);
          if (other != block && its != 0xFFFFFFFF &&
              Overlaps(write.offset, write.size, uint64_t{its} * 512, blockBytes)) {
            return false;
          }
        }
        inside = true;
      } else if (added) {
        inside = (write.offset == entryAt && write.size == 4) ||
                 (write.offset == at + blockBytes && write.size == 512);
      }
    }
    if (!inside) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > sizeof original) return 0;
  std::memcpy(file, data, size);
  if (size >= 512) {
    MendChecksums(size, 0);
    MendChecksums(size, size - 512);
  }
  std::memcpy(original, file, size);
  fileSize = size;
  fat::Storage storage;
  storage.size = size;
  storage.writable = true;
  storage.read = Read;
  storage.write = Write;
  storage.flush = Flush;

  static fat::ImageDisk found;
  static fat::ImageRefusal refusal;
  for (uint32_t partition : {0u, 5u}) {
    writeCount = 0;
    const fat::ImageStatus status = fat::FindVolume(storage, partition, found, refusal);
    if (writeCount != 0 || fileSize != size || std::memcmp(file, original, size) != 0) {
      std::abort();
    }
    if (status != fat::ImageStatus::kOpened) {
      // Every refusal says why.
      if (refusal.reason == fat::ImageReason::kNone) std::abort();
      continue;
    }
    const fat::Window& window = found.window;
    if (window.disk != &found.disk || window.first > found.disk.sectorCount ||
        window.count > found.disk.sectorCount - window.first || window.count == 0) {
      std::abort();
    }
    static uint8_t sectors[64 * 512];
    const uint32_t count = window.count < 64 ? static_cast<uint32_t>(window.count) : 64;
    const bool readFirst = fat::ReadSectors(window, 0, count, sectors);
    const uint32_t tail = window.count < 2 ? 1 : 2;
    const bool readLast = fat::ReadSectors(window, window.count - tail, tail, sectors);
    if (fat::ReadSectors(window, window.count, 1, sectors)) std::abort();
    if (!readFirst || !readLast) continue;
    // Writes at both ends of the window read back as written, and land
    // only where those sectors live.
    const fat::VhdDisk& vhd = found.container;
    const bool dynamic = found.format == fat::ImageFormat::kVhdDynamic;
    uint8_t written[2 * 512];
    for (size_t i = 0; i < sizeof written; ++i) written[i] = static_cast<uint8_t>(i * 13 + 1);
    for (uint64_t at : {uint64_t{0}, window.count - tail}) {
      const uint64_t first = window.first + at;
      uint32_t before[2] = {0xFFFFFFFF, 0xFFFFFFFF};
      for (uint32_t i = 0; dynamic && i < tail; ++i) {
        before[i] = Be32(file + vhd.tableOffset + (first + i) / vhd.sectorsPerBlock * 4);
      }
      writeCount = 0;
      writesLost = false;
      const bool wrote = fat::WriteSectors(window, at, tail, written);
      const bool kept = dynamic ? KeptToBlocks(vhd, first, tail, before) : [&] {
        for (uint32_t w = 0; w < writeCount; ++w) {
          if (writes[w].offset < first * 512 ||
              writes[w].offset + writes[w].size > (first + tail) * 512) {
            return false;
          }
        }
        return true;
      }();
      if (writesLost || !kept) std::abort();
      if (!wrote) continue;
      if (!fat::ReadSectors(window, at, tail, sectors) ||
          std::memcmp(sectors, written, tail * 512) != 0) {
        std::abort();
      }
    }
    return 0;
  }
  return 0;
}
