/*
 * Builds repeatable test files and moves them to and from disk. Filler lays down pseudo-random
 * bytes under a short header, and MakeTarget stamps a 24-byte block over them, so equal arguments
 * always give equal bytes.
 */
#include "sample_target.h"

#include <fstream>
#include <iterator>

namespace tintwell::sample {

std::vector<uint8_t> Filler(uint32_t length) {
  std::vector<uint8_t> bytes(length);
  uint32_t state = 0x2545F491u;
  for (uint32_t i = 0; i < length; ++i) {
    // The unsigned product wraps at 32 bits by design. The top byte is used because the low bits
    // of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    uint8_t byte = static_cast<uint8_t>(state >> 24);
    // No 'I' anywhere, so no signature can form by chance.
    bytes[i] = byte == 'I' ? 'i' : byte;
  }
  const uint8_t header[] = {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00};
  for (uint32_t i = 0; i < sizeof header && i < length; ++i) bytes[i] = header[i];
  return bytes;
}

std::vector<uint8_t> MakeTarget(uint32_t length, const BlockLayout& layout) {
  std::vector<uint8_t> bytes = Filler(length);
  uint8_t block[24] = {'I', 'B', 'M', '-', 'V', 'O', 'R', 'L', 'U', 'N', 'D', 0x01, 0x02, 0x03};
  for (int k = 0; k < 8; ++k) block[14 + k] = layout.colors[k];
  block[22] = layout.major;
  block[23] = layout.minor;
  // A block that runs past the end is cut off: offset 0 in 10 bytes writes only the first 10. An
  // offset at or beyond length writes nothing.
  for (uint32_t i = 0; i < 24 && layout.offset + i < length; ++i)
    bytes[layout.offset + i] = block[i];
  return bytes;
}

std::vector<uint8_t> MakeTarget(uint32_t length) {
  BlockLayout layout;
  layout.offset = length > 200 ? length - 200 : 0;
  return MakeTarget(length, layout);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tintwell::sample
