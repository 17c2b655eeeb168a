// The eight colours being edited, their names and the stepping rule.
#pragma once

#include <cstddef>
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

// The slots in the order the menu lists them, and their names for scripts,
// indexed by slot.
inline constexpr ColorSlot kMenuOrder[kSlotCount] = {
    ColorBackground, BwBackground, Border, Emphasis, Foreground, Highlights, Messages, Reports,
};
extern const char* const SlotNames[kSlotCount];

// Names as a user types them: without regard to case, with '-', '_' and a
// blank alike ("light-red", "Light red", "LIGHT_RED").
bool ParseSlotName(const char* text, size_t length, ColorSlot& slot);
// A colour's name gives 0..15; its number gives any value up to 255, which
// the caller holds against the slot's range (values above 255 give 255).
bool ParseColorName(const char* text, size_t length, uint8_t& value);

// Below the maximum the value goes up by one; at or above it, back to 0.
void CycleValue(uint8_t& value, uint8_t maximum);

// 7 for the two backgrounds, 15 for the rest, as the screen's keys step
// them; a script may set any slot to 0..15, as the block's check allows.
uint8_t SteppingMaximum(ColorSlot slot);

}  // namespace tintwell
