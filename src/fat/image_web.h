// A disk image that a web page holds: its bytes stay in the browser and are
// read on demand, range by range, never copied whole; what a run writes is
// kept here in 512-byte chunks, so the page can offer the changed image as
// the original's unchanged parts plus these chunks.
#pragma once

#include <cstdint>

namespace fat {

inline constexpr uint32_t kWebChunk = 512;
// Room for a save in a dynamic VHD, which may add a whole 2 MiB block.
inline constexpr uint32_t kWebChunks = 8192;

struct WebChanges {
  uint64_t originalSize = 0;
  uint64_t size = 0;  // grows when a container appends
  uint32_t count = 0;
  uint64_t chunk[kWebChunks] = {};  // each chunk's number (offset / 512)
  uint8_t bytes[kWebChunks][kWebChunk] = {};
};

// The file the page has chosen: its size, every earlier change forgotten.
void ChooseWebImage(uint64_t size);
const WebChanges& WebImageChanges();

}  // namespace fat
