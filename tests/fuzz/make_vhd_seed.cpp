// make-vhd-seed RAW OUT: a raw image as a dynamic VHD with 4 KiB blocks, so
// that a disk with many blocks, allocated and not, fits the image fuzzer's
// input. Blocks of zeros stay unallocated, as the makers leave them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fat/vhd.h"

namespace {

constexpr uint32_t kBlockSize = 4096;

void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int size) {
  for (int i = 0; i < size; ++i)
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::vector<uint8_t> raw;
  uint8_t chunk[kBlockSize];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    raw.insert(raw.end(), chunk, chunk + got);
  std::fclose(in);
  // Whole cylinders of 4 heads and 16 sectors, so that a reader that goes
  // by the geometry finds the size.
  constexpr uint32_t kCylinder = 4 * 16 * 512;
  raw.resize((raw.size() + kCylinder - 1) / kCylinder * kCylinder);
  const auto blocks = static_cast<uint32_t>(raw.size() / kBlockSize);

  std::vector<uint8_t> footer(512);
  std::memcpy(footer.data(), "conectix", 8);
  Put(footer, 8, 2, 4);         // features
  Put(footer, 12, 0x10000, 4);  // version
  Put(footer, 16, 512, 8);      // the header's place
  std::memcpy(footer.data() + 28, "twel", 4);
  Put(footer, 40, raw.size(), 8);  // original size
  Put(footer, 48, raw.size(), 8);  // current size
  Put(footer, 56, (raw.size() / kCylinder) << 16 | 4 << 8 | 16, 4);
  Put(footer, 60, 3, 4);  // dynamic
  Put(footer, 64, fat::VhdChecksum(footer.data(), 512, 64), 4);

  const size_t tableAt = 512 + 1024;
  const size_t tableBytes = (size_t{blocks} * 4 + 511) / 512 * 512;
  std::vector<uint8_t> header(1024);
  std::memcpy(header.data(), "cxsparse", 8);
  Put(header, 8, ~uint64_t{0}, 8);
  Put(header, 16, tableAt, 8);
  Put(header, 24, 0x10000, 4);
  Put(header, 28, blocks, 4);
  Put(header, 32, kBlockSize, 4);
  Put(header, 36, fat::VhdChecksum(header.data(), 1024, 36), 4);

  std::vector<uint8_t> out = footer;
  out.insert(out.end(), header.begin(), header.end());
  out.resize(tableAt + tableBytes, 0xFF);
  for (uint32_t block = 0; block < blocks; ++block) {
    const uint8_t* data = raw.data() + size_t{block} * kBlockSize;
    bool zero = true;
    for (uint32_t i = 0; i < kBlockSize; ++i) zero = zero && data[i] == 0;
    if (zero) continue;
    Put(out, tableAt + size_t{block} * 4, out.size() / 512, 4);
    out.resize(out.size() + 512, 0);
    out[out.size() - 512] = 0xFF;  // the block's 8 sectors present
    out.insert(out.end(), data, data + kBlockSize);
  }
  out.insert(out.end(), footer.begin(), footer.end());
  FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) return 1;
  const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}
