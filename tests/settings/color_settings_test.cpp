/*
 * Checks how colour values step and wrap, how long and how spelled the built-in names are, and
 * what the two text parsers accept. ColorNames and SlotNames serve as input as well as
 * expectation: each entry is respelled and read back through ParseColorName or ParseSlotName, and
 * must give its own index. The tests share no changing state, so they can run in any order.
 */
#include "settings/color_settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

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
    // CycleValue changes its argument in place, so a copy is stepped and c.value stays intact for
    // the message.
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
    // That is expected + 1 steps: with a maximum of 7, eight steps run 1, 2 and so on to 7, then
    // 0.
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
  // "Light magenta" sets this length: 5 letters, a space and 7 letters.
  EXPECT_EQ(longest, 13u);
}

TEST(ColorNames, EveryNameAndSlotNameReadsBackInAnyCaseAndWithAnyJoiner) {
  for (int value = 0; value < kColorCount; ++value) {
    std::string name = ColorNames[value];
    std::string shouted, dashed;
    for (char c : name) {
      shouted += static_cast<char>(c == ' ' ? '_' : std::toupper(static_cast<unsigned char>(c)));
      dashed += c == ' ' ? '-' : c;
    }
    // For value 12 the texts are "Light red", "LIGHT_RED", "Light-red" and "12".
    for (const std::string& text : {name, shouted, dashed, std::to_string(value)}) {
      // Starts at a value no case expects, so a parser that returns true without storing a result
      // fails.
      uint8_t read = 255;
      EXPECT_TRUE(ParseColorName(text.data(), text.size(), read)) << text;
      EXPECT_EQ(read, value) << text;
    }
  }
  for (int k = 0; k < kSlotCount; ++k) {
    std::string name = SlotNames[k];
    for (char& c : name) c = c == '-' ? ' ' : static_cast<char>(std::toupper(c));
    ColorSlot slot = Reports;
    EXPECT_TRUE(ParseSlotName(name.data(), name.size(), slot)) << name;
    EXPECT_EQ(slot, k) << name;
  }
}

TEST(ColorNames, NearMissesAreNoNamesAndLargeNumbersStayOutOfRange) {
  for (const char* text : {"", "Light", "Lightred", "Light  red", "Light red ", "Blue1", "x", "+1",
                           "-1", " 7", "Grey"}) {
    uint8_t value = 0;
    EXPECT_FALSE(ParseColorName(text, std::strlen(text), value)) << text;
  }
  for (const char* text : {"", "colour", "border-", "bwbackground", "color background x"}) {
    ColorSlot slot = Border;
    EXPECT_FALSE(ParseSlotName(text, std::strlen(text), slot)) << text;
  }
  // True means only that the text was a number: 16 comes back as 16 and anything above 255 is held
  // at 255, so the range is left for the caller to check.
  struct Case {
    const char* text;
    uint8_t value;
  } numbers[] = {{"007", 7}, {"16", 16}, {"255", 255}, {"256", 255}, {"99999999999", 255}};
  for (const Case& c : numbers) {
    uint8_t value = 0;
    EXPECT_TRUE(ParseColorName(c.text, std::strlen(c.text), value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // The menu lists every slot once.
  uint8_t seen = 0;
  // The shift binds before the OR, so each slot sets its own bit; a menu without slot 3 would end
  // at 0xF7.
  for (ColorSlot slot : kMenuOrder) seen = static_cast<uint8_t>(seen | 1u << slot);
  EXPECT_EQ(seen, 0xFF);
}

}  // namespace
}  // namespace tintwell
