/*
 * Turns typed slot and color names into indexes and steps a color value round its range. Both
 * parsers walk a name table and return the matching position, so the order of each table is part
 * of its meaning. A failed parse leaves the output untouched.
 */
#include "settings/color_settings.h"

namespace tintwell {

const char* const ColorNames[kColorCount] = {
    "Black",     "Blue",          "Green",     "Cyan",       "Red",         "Magenta",
    "Brown",     "Light gray",    "Dark gray", "Light blue", "Light green", "Light cyan",
    "Light red", "Light magenta", "Yellow",    "White",
};

const char* const SlotNames[kSlotCount] = {
    "bw-background", "color-background", "border",   "emphasis",
    "foreground",    "highlights",       "messages", "reports",
};

namespace {

char Folded(char c) {
  if (c == '_' || c == ' ') return '-';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Text is bounded by length and need not end in NUL; both must end together, so a prefix such as
// "bord" fails.
bool SameName(const char* text, size_t length, const char* name) {
  size_t i = 0;
  for (; i < length && name[i] != '\0'; ++i) {
    if (Folded(text[i]) != Folded(name[i])) return false;
  }
  return i == length && name[i] == '\0';
}

// As SameName, but "grey" for the "gray" of a color's name, as either
// spelling is written.
bool SameColorName(const char* text, size_t length, const char* name) {
  size_t i = 0;
  for (; i < length && name[i] != '\0'; ++i) {
    char typed = Folded(text[i]);
    char wanted = Folded(name[i]);
    // In "dark-grey" the 'e' at 7 passes because the name has 'g' at 5, 'r' at 6 and 'y' at 8.
    bool grey = typed == 'e' && wanted == 'a' && i >= 2 && Folded(name[i - 2]) == 'g' &&
                Folded(name[i - 1]) == 'r' && Folded(name[i + 1]) == 'y';
    if (typed != wanted && !grey) return false;
  }
  return i == length && name[i] == '\0';
}

}  // namespace

bool ParseSlotName(const char* text, size_t length, ColorSlot& slot) {
  for (int k = 0; k < kSlotCount; ++k) {
    if (SameName(text, length, SlotNames[k])) {
      slot = static_cast<ColorSlot>(k);
      return true;
    }
  }
  return false;
}

bool ParseColorName(const char* text, size_t length, uint8_t& value) {
  for (int k = 0; k < kColorCount; ++k) {
    if (SameColorName(text, length, ColorNames[k])) {
      value = static_cast<uint8_t>(k);
      return true;
    }
  }
  // Without this, empty text would skip the digit loop and parse as 0.
  if (length == 0) return false;
  unsigned number = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + static_cast<unsigned>(text[i] - '0');
    // Pinned at 256, so a long run of digits can't overflow.
    if (number > 255) number = 256;
  }
  // "300" gives 255; success doesn't mean the value is below kColorCount.
  value = static_cast<uint8_t>(number > 255 ? 255 : number);
  return true;
}

// A value already above maximum also goes to 0.
void CycleValue(uint8_t& value, uint8_t maximum) {
  value = value < maximum ? static_cast<uint8_t>(value + 1) : 0;
}

// An attribute byte has three background bits but four for the foreground.
uint8_t SteppingMaximum(ColorSlot slot) {
  return slot == BwBackground || slot == ColorBackground ? 7 : 15;
}

}  // namespace tintwell
