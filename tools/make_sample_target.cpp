// make-sample-target PATH [LENGTH [OFFSET [C0..C7 [MAJOR MINOR]]]]
// Writes a plausible target of LENGTH bytes (default 30000) with a valid
// configuration block at OFFSET (default 200 bytes before the end).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sample_target.h"

int main(int argc, char** argv) {
  const char* usage = "usage: %s PATH [LENGTH [OFFSET [C0 .. C7 [MAJOR MINOR]]]]\n";
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(usage, argv[0]);
    return 0;
  }
  // A path that starts with '-' is an option mistyped, never a file to make.
  if ((argc != 2 && argc != 3 && argc != 4 && argc != 12 && argc != 14) || argv[1][0] == '-') {
    std::fprintf(stderr, usage, argv[0]);
    return 2;
  }
  uint32_t length = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 30000;
  tintwell::sample::BlockLayout layout;
  layout.offset = length > 200 ? length - 200 : 0;
  if (argc > 3) layout.offset = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
  for (int k = 0; k < 8 && 4 + k < argc; ++k) {
    layout.colors[k] = static_cast<uint8_t>(std::strtoul(argv[4 + k], nullptr, 0));
  }
  if (argc > 12) layout.major = static_cast<uint8_t>(std::strtoul(argv[12], nullptr, 0));
  if (argc > 13) layout.minor = static_cast<uint8_t>(std::strtoul(argv[13], nullptr, 0));
  if (!tintwell::sample::WriteFile(argv[1], tintwell::sample::MakeTarget(length, layout))) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
