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
  bool inPlace = false;
  uint64_t chunk[kWebChunks] = {};  // each chunk's number (offset / 512)
  uint8_t bytes[kWebChunks][kWebChunk] = {};
};

// The file the page has chosen: its size, every earlier change forgotten.
// Written back in place (through the handle the page holds), each flush
// hands the page the chunks written since the last one, to write at their
// offsets; else every change stays here for the page to offer.
void ChooseWebImage(uint64_t size, bool inPlace = false);
const WebChanges& WebImageChanges();

// What the file written back in place says of its last change: its size and
// time, mixed; false when the image is not written in place or the page
// can't tell.
bool WebImageStamp(int64_t& changed);

}  // namespace fat
