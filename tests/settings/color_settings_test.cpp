#include "settings/color_settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tintwell {
namespace {

TEST(CycleValue, StepsUpAndWrapsAtTheMaximum) {
  struct Case {
    uint8_t value, maximum, expected;
  } cases[] = {
      {14, 15, 15}, {15, 15, 0},   {6, 7, 7},
      {7, 7, 0},    {0, 15, 1},    {12, 7, 0},  // a background of 8..15 from the file goes to 0
      {200, 15, 0}, {255, 255, 0},
  };
  for (const Case& c : cases) {
    uint8_t value = c.value;
    CycleValue(value, c.maximum);
    EXPECT_EQ(value, c.expected) << "value " << int(c.value) << " max " << int(c.maximum);
  }
}

TEST(ColorSettings, BackgroundsStepWithinEightColorsAndTheRestSixteen) {
  for (int k = 0; k < kSlotCount; ++k) {
    auto slot = static_cast<ColorSlot>(k);
    uint8_t expected = (slot == BwBackground || slot == ColorBackground) ? 7 : 15;
    EXPECT_EQ(SteppingMaximum(slot), expected) << k;
    // A full cycle from 0 visits every value once and comes back.
    uint8_t value = 0;
    for (int step = 0; step <= expected; ++step) CycleValue(value, SteppingMaximum(slot));
    EXPECT_EQ(value, 0);
  }
}

TEST(ColorNames, NameTheSixteenPaletteColors) {
  EXPECT_STREQ(ColorNames[0], "Black");
  EXPECT_STREQ(ColorNames[6], "Brown");
  EXPECT_STREQ(ColorNames[7], "Light gray");
  EXPECT_STREQ(ColorNames[8], "Dark gray");
  EXPECT_STREQ(ColorNames[12], "Light red");
  EXPECT_STREQ(ColorNames[13], "Light magenta");
  EXPECT_STREQ(ColorNames[15], "White");
  size_t longest = 0;
  for (const char* name : ColorNames) longest = std::max(longest, std::strlen(name));
  EXPECT_EQ(longest, 13u);
}

}  // namespace
}  // namespace tintwell
