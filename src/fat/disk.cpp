/*
 * Translates a window's sector numbers into its disk's and hands the disk's callbacks only
 * transfers that lie inside both.
 */
#include "fat/disk.h"

namespace fat {
namespace {

// Whether count sectors from sector lie inside the window and the disk, with
// no sum that can wrap.
bool Inside(const Window& window, uint64_t sector, uint32_t count) {
  if (window.disk == nullptr) return false;
  // The first test keeps the subtraction from wrapping: in a window of 100, three sectors from 98
  // are refused, as 3 > 2.
  if (sector > window.count || count > window.count - sector) return false;
  const uint64_t diskSectors = window.disk->sectorCount;
  if (window.first > diskSectors || window.count > diskSectors - window.first) return false;
  return true;
}

}  // namespace

bool ReadSectors(const Window& window, uint64_t sector, uint32_t count, uint8_t* buffer) {
  if (!Inside(window, sector, count) || window.disk->read == nullptr) return false;
  // An empty transfer succeeds without a call to the disk, but only after the checks, so a bad
  // sector is still refused.
  if (count == 0) return true;
  return window.disk->read(window.disk->context, window.first + sector, count, buffer);
}

bool WriteSectors(const Window& window, uint64_t sector, uint32_t count, const uint8_t* buffer) {
  if (!Inside(window, sector, count) || !window.disk->writable || window.disk->write == nullptr) {
    return false;
  }
  if (count == 0) return true;
  return window.disk->write(window.disk->context, window.first + sector, count, buffer);
}

bool Flush(const Window& window) {
  if (window.disk == nullptr || window.disk->flush == nullptr) return false;
  return window.disk->flush(window.disk->context);
}

}  // namespace fat
