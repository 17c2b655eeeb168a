// The one seam between the FAT code and storage: a disk of 512-byte sectors
// that can be read, written and flushed. A raw image, a VHD and a block
// device each provide one; tests provide others (a memory disk, a disk that
// logs every write so that each prefix of the log can be replayed as a
// power cut). Nothing here knows of files, programs or consoles.
#pragma once

#include <cstdint>

namespace fat {

inline constexpr uint32_t kSectorSize = 512;

struct Disk {
  void* context = nullptr;
  uint64_t sectorCount = 0;
  bool writable = false;
  // Each moves count whole sectors starting at sector, all or nothing, and
  // refuses any sector at or past sectorCount.
  bool (*read)(void* context, uint64_t sector, uint32_t count, uint8_t* buffer) = nullptr;
  bool (*write)(void* context, uint64_t sector, uint32_t count, const uint8_t* buffer) = nullptr;
  // Returns once everything written before it is on stable storage.
  bool (*flush)(void* context) = nullptr;
};

// A stretch of a disk, such as one partition: sector 0 here is sector first
// of the disk. Reads and writes past count sectors are refused, so nothing
// written through a window can land outside it.
struct Window {
  const Disk* disk = nullptr;
  uint64_t first = 0;
  uint64_t count = 0;
};

bool ReadSectors(const Window& window, uint64_t sector, uint32_t count, uint8_t* buffer);
bool WriteSectors(const Window& window, uint64_t sector, uint32_t count, const uint8_t* buffer);
bool Flush(const Window& window);

}  // namespace fat
