#include "terminal/charset.h"

#include <gtest/gtest.h>

namespace tintwell {
namespace {

TEST(Charset, TellsUtf8FromEverythingElse) {
  EXPECT_TRUE(IsUtf8Codeset("UTF-8"));
  EXPECT_TRUE(IsUtf8Codeset("utf8"));
  EXPECT_FALSE(IsUtf8Codeset("ANSI_X3.4-1968"));  // the C locale's
  EXPECT_FALSE(IsUtf8Codeset("ISO-8859-1"));
  EXPECT_FALSE(IsUtf8Codeset(nullptr));
}

TEST(Charset, MapsTheUpperHalfOfAnEightBitSet) {
  struct Case {
    const char* codeset;
    uint8_t byte;
    uint16_t point;
  } cases[] = {
      {"ISO-8859-1", 0xE9, 0x00E9},   // é
      {"ISO-8859-15", 0xA4, 0x20AC},  // the euro sign, where Latin-1 has ¤
      {"KOI8-R", 0x80, 0x2500},       // a box line
      {"KOI8-R", 0xC1, 0x0430},       // Cyrillic a
      {"ANSI_X3.4-1968", 0xE9, 0},    // ASCII has no upper half
  };
  for (const Case& c : cases) {
    uint16_t points[128];
    ASSERT_TRUE(UpperHalf(c.codeset, points)) << c.codeset;
    EXPECT_EQ(points[c.byte - 0x80], c.point) << c.codeset << " byte " << int(c.byte);
  }
  uint16_t points[128];
  points[0] = 1;
  EXPECT_FALSE(UpperHalf("NO-SUCH-SET", points));
  EXPECT_EQ(points[0], 0);
}

}  // namespace
}  // namespace tintwell
