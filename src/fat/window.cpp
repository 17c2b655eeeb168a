// Sector moves through a window, refused past its end or the disk's.
#include "fat/disk.h"

namespace fat {
namespace {

// Both limits are tested, the window's and then the disk's, since nothing here ties one to the
// other. A count of zero is refused.
bool Inside(const Window& window, uint64_t sector, uint32_t count) {
  if (window.disk == nullptr || count == 0) return false;
  // Subtracting avoids a sum that could wrap: with 100 sectors in the window, 3 from sector 98
  // fail because only 2 remain.
  if (sector >= window.count || count > window.count - sector) return false;
  uint64_t first = window.first + sector;
  // An unsigned sum that wrapped comes out below window.first.
  if (first < window.first) return false;
  return first < window.disk->sectorCount && count <= window.disk->sectorCount - first;
}

}  // namespace

bool ReadSectors(const Window& window, uint64_t sector, uint32_t count, uint8_t* buffer) {
  if (!Inside(window, sector, count) || window.disk->read == nullptr) return false;
  return window.disk->read(window.disk->context, window.first + sector, count, buffer);
}

bool WriteSectors(const Window& window, uint64_t sector, uint32_t count, const uint8_t* buffer) {
  // Inside goes first because it rules out the null disk that the later tests dereference.
  if (!Inside(window, sector, count) || !window.disk->writable || window.disk->write == nullptr) {
    return false;
  }
  return window.disk->write(window.disk->context, window.first + sector, count, buffer);
}

bool Flush(const Window& window) {
  if (window.disk == nullptr || window.disk->flush == nullptr) return false;
  return window.disk->flush(window.disk->context);
}

}  // namespace fat
