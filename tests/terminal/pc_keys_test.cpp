/*
 * Holds CharacterCode to a table: Ctrl with a letter gives 1 to 26 in either case, a plain
 * character its code page 437 byte.
 */
#include "terminal/pc_keys.h"

#include <gtest/gtest.h>

namespace tintwell::pc {
namespace {

struct CharacterCase {
  uint32_t codePoint;
  bool ctrl;
  // An int, so that -1 for no code stays apart from byte 0xFF.
  int code;
};

TEST(CharacterCode, GivesThePcCodeOfACharacterKey) {
  // '@' and '[' border the capitals: masking with 0x1F would make them 0 and 27, but with Ctrl
  // they must give -1.
  const CharacterCase cases[] = {
      {'a', true, 1},     {'A', true, 1},      {'c', true, 3},      {'z', true, 26},
      {'Z', true, 26},    {'q', false, 'q'},   {'S', false, 'S'},   {0x1B, false, 0x1B},
      {0xE9, false, 0x82},  // é
      {0xFC, false, 0x81},  // ü
      {0x2591, false, 0xB0},  // a light shade
      {0x20AC, false, -1},  // the euro sign: no byte for it
      {0x1F600, false, -1},
      {'1', true, -1},    {'[', true, -1},     {0xE9, true, -1},    {'@', true, -1},
  };
  for (const CharacterCase& c : cases) {
    EXPECT_EQ(CharacterCode(c.codePoint, c.ctrl), c.code)
        << "U+" << std::hex << c.codePoint << (c.ctrl ? " with Ctrl" : "");
  }
}

}  // namespace
}  // namespace tintwell::pc
