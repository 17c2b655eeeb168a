// The 24-byte configuration block inside the target:
//   "IBM-"  a 10-byte field of the target's own  8 colour bytes  major  minor
// Its place is kept as the offset of the first byte after the signature.
#pragma once

#include <cstdint>

#include "settings/color_settings.h"
#include "target/target_image.h"

namespace tintwell {

inline constexpr const char* kSignature = "IBM-";
inline constexpr uint16_t kColorOffset = 10;                           // from the block position
inline constexpr uint16_t kVersionOffset = kColorOffset + kSlotCount;  // major, then minor
// Bytes of the block after the signature: up to the minor version's.
inline constexpr uint16_t kBlockTail = kVersionOffset + 2;

// Searches start offsets length-499 .. length-1 in increasing order for the
// signature, whatever its length, within the first length bytes; the
// position just after the first full match, or 0.
uint16_t FindSignature(const TargetImage& image, const char* signature, uint16_t length);

// True when all eight colour bytes lie within the file and within 0..15;
// only then are the settings filled.
bool DecodeBlock(const TargetImage& image, uint16_t position, ColorSettings& settings);

// Writes the eight colours back; nothing else in the image changes.
void EncodeBlock(TargetImage& image, uint16_t position, const ColorSettings& settings);

}  // namespace tintwell
