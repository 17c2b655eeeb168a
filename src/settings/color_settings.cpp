#include "settings/color_settings.h"

namespace tintwell {

const char* const ColorNames[kColorCount] = {
    "Black",     "Blue",          "Green",     "Cyan",       "Red",         "Magenta",
    "Brown",     "Light gray",    "Dark gray", "Light blue", "Light green", "Light cyan",
    "Light red", "Light magenta", "Yellow",    "White",
};

void CycleValue(uint8_t& value, uint8_t maximum) {
  value = value < maximum ? static_cast<uint8_t>(value + 1) : 0;
}

uint8_t SteppingMaximum(ColorSlot slot) {
  return slot == BwBackground || slot == ColorBackground ? 7 : 15;
}

}  // namespace tintwell
