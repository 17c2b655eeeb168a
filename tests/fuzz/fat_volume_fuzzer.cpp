// Arbitrary bytes as a disk holding a FAT volume: boot sector, FAT chains
// with loops and cross links, directory entries. Opening, listing, looking
// up, reading and writing never touch memory out of bounds and never write
// outside the volume's window.
//
// The input is a sparse disk: a little-endian sector count, then records of a
// sector number and up to 512 bytes; sectors no record names read as zeros.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fat/volume.h"

namespace {

constexpr uint32_t kMaxRecords = 512;
constexpr uint64_t kMaxSectors = uint64_t{1} << 24;
// Sector 0 of the disk lies before the window: nothing may be written there.
constexpr uint64_t kWindowFirst = 1;

struct SparseDisk {
  uint32_t count = 0;
  uint64_t sectors[kMaxRecords];
  uint8_t bytes[kMaxRecords][fat::kSectorSize];
  fat::Disk disk;
};

SparseDisk sparse;

uint8_t* Find(uint64_t sector) {
  for (uint32_t i = sparse.count; i > 0; --i) {
    if (sparse.sectors[i - 1] == sector) return sparse.bytes[i - 1];
  }
  return nullptr;
}

bool Read(void*, uint64_t sector, uint32_t count, uint8_t* buffer) {
  if (sector >= sparse.disk.sectorCount || count > sparse.disk.sectorCount - sector) std::abort();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* found = Find(sector + i);
    uint8_t* out = buffer + uint64_t{i} * fat::kSectorSize;
    if (found != nullptr) {
      std::memcpy(out, found, fat::kSectorSize);
    } else {
      std::memset(out, 0, fat::kSectorSize);
    }
  }
  return true;
}

bool Write(void*, uint64_t sector, uint32_t count, const uint8_t* buffer) {
  if (sector < kWindowFirst || sector >= sparse.disk.sectorCount ||
      count > sparse.disk.sectorCount - sector) {
    std::abort();
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* found = Find(sector + i);
    if (found == nullptr && sparse.count < kMaxRecords) {
      sparse.sectors[sparse.count] = sector + i;
      found = sparse.bytes[sparse.count++];
    }
    if (found != nullptr) std::memcpy(found, buffer + uint64_t{i} * fat::kSectorSize, 512);
  }
  return true;
}

bool Flush(void*) {
  return true;
}

uint32_t Get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

fat::Volume volume;
// Past each buffer's used length: poisoned, so any overrun is found.
uint8_t content[70000];
constexpr uint32_t kContentCapacity = 65536;

void Exercise(const fat::Entry& directory, int depth, int& budget) {
  fat::DirCursor cursor;
  if (fat::OpenDirectory(volume, directory, cursor) != fat::Result::kOk) return;
  fat::Entry entry;
  const fat::DateTime when{2026, 12, 17, 5, 3, 24};
  while (budget-- > 0 && fat::NextEntry(volume, cursor, entry) == fat::Result::kOk) {
    if (std::strlen(entry.longName) >= fat::kLongNameCapacity) std::abort();
    fat::Entry again;
    fat::FindEntry(volume, directory, entry.longName[0] != '\0' ? entry.longName : entry.name,
                   again);
    if ((entry.attributes & fat::kDirectoryAttribute) != 0) {
      if (depth < 3 && entry.name[0] != '.') Exercise(entry, depth + 1, budget);
      continue;
    }
    fat::Result read = fat::ReadFile(volume, entry, content, kContentCapacity);
    if (read != fat::Result::kOk) continue;
    uint32_t size = entry.size;
    fat::WriteFile(volume, entry, content, size / 2 + 1 <= kContentCapacity ? size / 2 + 1 : size,
                   when);
    fat::OverwriteFile(volume, entry, content, entry.size, when);
    fat::Entry beside;
    if (fat::CreateFileBeside(volume, directory, entry, "NEW.$$$", content, size, when, beside) ==
        fat::Result::kOk) {
      fat::ReplaceKeepingOld(volume, entry, beside, "KEPT.OLD");
    }
    fat::RenameEntry(volume, entry, "RENAMED.X");
    fat::Entry created;
    fat::CreateFile(volume, directory, "NEW.DAT", content, size, when, created);
    fat::DeleteFile(volume, entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint64_t sectors = Get32(data);
  if (sectors < 2 || sectors > kMaxSectors) return 0;
  sparse.count = 0;
  size_t at = 4;
  while (at + 4 < size && sparse.count < kMaxRecords) {
    sparse.sectors[sparse.count] = Get32(data + at) % sectors;
    at += 4;
    size_t length = size - at < fat::kSectorSize ? size - at : fat::kSectorSize;
    std::memset(sparse.bytes[sparse.count], 0, fat::kSectorSize);
    std::memcpy(sparse.bytes[sparse.count], data + at, length);
    at += length;
    ++sparse.count;
  }
  sparse.disk.context = &sparse;
  sparse.disk.sectorCount = sectors;
  sparse.disk.writable = true;
  sparse.disk.read = Read;
  sparse.disk.write = Write;
  sparse.disk.flush = Flush;

  ASAN_POISON_MEMORY_REGION(content + kContentCapacity, sizeof content - kContentCapacity);
  fat::Window window{&sparse.disk, kWindowFirst, sectors - kWindowFirst};
  if (fat::Open(volume, window) != fat::OpenResult::kOk) return 0;
  fat::Entry root;
  fat::FindPath(volume, "/GAMES\\vorlund/../VORLUND.EXE", root);
  if (fat::FindPath(volume, "", root) != fat::Result::kOk) std::abort();
  int budget = 200;
  Exercise(root, 0, budget);
  return 0;
}
