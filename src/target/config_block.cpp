/*
 * Finds the configuration block in the loaded image and moves colours between it and the settings.
 * The position FindSignature returns is what DecodeBlock and EncodeBlock count their offsets from,
 * and 0 means that nothing was found.
 */
#include "target/config_block.h"

namespace tintwell {

uint16_t FindSignature(const TargetImage& image, const char* signature, uint16_t length) {
  uint32_t size = 0;
  while (signature[size] != '\0') ++size;
  uint16_t result = 0;
  // Wraps for a length below 500, so that no offset is examined.
  uint16_t w = static_cast<uint16_t>(length - 500);
  while (w < length && result == 0) {
    // Stepping before the test makes length-499 the first offset examined.
    w = static_cast<uint16_t>(w + 1);
    // Bytes at or past the end of the file never match.
    if (static_cast<uint32_t>(w) + size > length) continue;
    bool match = true;
    for (uint32_t i = 0; i < size && match; ++i) {
      match = image.bytes[w + i] == static_cast<uint8_t>(signature[i]);
    }
    // A four-byte signature at offset 600 gives 604; a nonzero result also ends the outer loop.
    if (match) result = static_cast<uint16_t>(w + size);
  }
  return result;
}

bool DecodeBlock(const TargetImage& image, uint16_t position, ColorSettings& settings) {
  // The sum is taken in 32 bits so that a position near 65535 cannot wrap and pass.
  if (position == 0 || static_cast<uint32_t>(position) + kBlockTail > image.length) return false;
  for (int k = 0; k < kSlotCount; ++k) {
    // All eight are checked before any is copied, so a refused block leaves the settings
    // untouched.
    if (image.bytes[position + kColorOffset + k] > 15) return false;
  }
  for (int k = 0; k < kSlotCount; ++k) settings.slot[k] = image.bytes[position + kColorOffset + k];
  settings.VersionMajor = image.bytes[position + kVersionOffset];
  settings.VersionMinor = image.bytes[position + kVersionOffset + 1];
  return true;
}

void EncodeBlock(TargetImage& image, uint16_t position, const ColorSettings& settings) {
  for (int k = 0; k < kSlotCount; ++k) {
    uint32_t at = static_cast<uint32_t>(position) + kColorOffset + k;
    if (at < image.length) image.bytes[at] = settings.slot[k];
  }
}

}  // namespace tintwell
