// Arbitrary bytes as an image file: telling what it holds, the VHD footer,
// header and block table, the partition table and its chains of extended
// records. Nothing is read or written outside the file or the chosen
// window, a write reads back as written, and a refused file is untouched.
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

bool Read(void*, uint64_t offset, uint32_t size, uint8_t* buffer) {
  if (offset > fileSize || size > fileSize - offset) return false;
  std::memcpy(buffer, file + offset, size);
  return true;
}

bool Write(void*, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  if (offset > kCapacity || size > kCapacity - offset) return false;
  std::memcpy(file + offset, buffer, size);
  if (offset + size > fileSize) fileSize = offset + size;
  return true;
}

bool Flush(void*) {
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > sizeof original) return 0;
  std::memcpy(file, data, size);
  std::memcpy(original, data, size);
  fileSize = size;
  fat::Storage storage;
  storage.size = size;
  storage.writable = true;
  storage.read = Read;
  storage.write = Write;
  storage.flush = Flush;

  static fat::ImageDisk found;
  char line[fat::kImageLineSize];
  for (uint32_t partition : {0u, 5u}) {
    const fat::ImageStatus status =
        fat::FindVolume(storage, "x", partition, found, line, sizeof line);
    if (fileSize != size || std::memcmp(file, original, size) != 0) std::abort();
    if (status != fat::ImageStatus::kOpened) {
      if (std::memchr(line, '\0', sizeof line) == nullptr || line[0] == '\0') std::abort();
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
    // Writes at both ends of the window read back as written.
    uint8_t written[2 * 512];
    for (size_t i = 0; i < sizeof written; ++i) written[i] = static_cast<uint8_t>(i * 13 + 1);
    for (uint64_t at : {uint64_t{0}, window.count - tail}) {
      if (!fat::WriteSectors(window, at, tail, written)) continue;
      if (!fat::ReadSectors(window, at, tail, sectors) ||
          std::memcmp(sectors, written, tail * 512) != 0) {
        std::abort();
      }
    }
    return 0;
  }
  return 0;
}
