// The eight colours being edited, their names and the stepping rule.
#pragma once

#include <cstdint>

namespace tintwell {

// Ordinals are the slots' places among the block's eight colour bytes.
enum ColorSlot : uint8_t {
  BwBackground = 0,
  ColorBackground,
  Border,
  Emphasis,
  Foreground,
  Highlights,
  Messages,
  Reports,
};

inline constexpr int kSlotCount = 8;
inline constexpr int kColorCount = 16;

struct ColorSettings {
  uint8_t slot[kSlotCount] = {};
  uint8_t VersionMajor = 0;
  uint8_t VersionMinor = 0;
};

// Indexed by colour value 0..15; the longest name has 13 characters.
extern const char* const ColorNames[kColorCount];

// Below the maximum the value goes up by one; at or above it, back to 0.
void CycleValue(uint8_t& value, uint8_t maximum);

// 7 for the two backgrounds, 15 for the rest.
uint8_t SteppingMaximum(ColorSlot slot);

}  // namespace tintwell
