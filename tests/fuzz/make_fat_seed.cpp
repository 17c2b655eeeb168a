// make-fat-seed IMAGE OUT: a raw image as the FAT fuzzer's sparse disk, its
// non-zero sectors only, the first sector dropped (the fuzzer's window starts
// one sector into the disk).
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::vector<uint8_t> out(4);
  uint8_t sector[512];
  uint32_t n = 0;
  while (std::fread(sector, 1, sizeof sector, in) == sizeof sector) {
    bool zero = true;
    for (uint8_t b : sector) zero = zero && b == 0;
    ++n;
    if (zero) continue;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), sector, sector + sizeof sector);
  }
  std::fclose(in);
  ++n;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
  FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) return 1;
  bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}
