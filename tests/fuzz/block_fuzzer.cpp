// Arbitrary bytes as a target file: the signature search, decoding and
// encoding never touch a byte past the file's length, a valid block encodes
// back byte for byte, and a refused block leaves the settings alone.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "target/config_block.h"

using namespace tintwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TargetImage image;
  static uint8_t loaded[kImageCapacity];
  size_t length = size < kImageCapacity ? size : kImageCapacity;
  std::memset(image.bytes, 0, sizeof image.bytes);
  if (length > 0) std::memcpy(image.bytes, data, length);
  std::memcpy(loaded, image.bytes, length);
  image.length = static_cast<uint16_t>(length);
  // Bytes past the file's end are out of bounds for everything below.
  ASAN_POISON_MEMORY_REGION(image.bytes + length, kImageCapacity - length);

  uint16_t position = FindSignature(image, kSignature, image.length);
  if (position != 0) {
    if (position < 4 || std::memcmp(image.bytes + position - 4, "IBM-", 4) != 0) std::abort();
    ColorSettings settings;
    std::memset(&settings, 0xA5, sizeof settings);
    ColorSettings untouched = settings;
    if (DecodeBlock(image, position, settings)) {
      for (uint8_t value : settings.slot) {
        if (value > 15) std::abort();
      }
      EncodeBlock(image, position, settings);
      if (std::memcmp(image.bytes, loaded, length) != 0) std::abort();
    } else if (std::memcmp(&settings, &untouched, sizeof settings) != 0) {
      std::abort();
    }
  }
  ASAN_UNPOISON_MEMORY_REGION(image.bytes + length, kImageCapacity - length);
  return 0;
}
