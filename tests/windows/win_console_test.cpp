#include "terminal/win_console.h"

#include <gtest/gtest.h>

#include <memory>

#include "screen/cp437.h"

namespace tintwell {
namespace {

TEST(WinConsoleCell, GlyphAsUnicodeAttributeAsIs) {
  struct Case {
    Cell cell;
    WCHAR character;
    WORD attributes;
  };
  const Case cases[] = {
      {{'A', 0x07}, L'A', 0x07},
      {{0xCD, 0x1F}, 0x2550, 0x1F},  // double horizontal line, white on blue
      {{0xB1, 0x4E}, 0x2592, 0x4E},  // medium shade, yellow on red
      {{0x18, 0x70}, 0x2191, 0x70},  // the preview's up arrow
      {{0x00, 0x07}, L' ', 0x07},    // byte 0 shows blank
      {{0xFF, 0x8C}, 0x00A0, 0x8C},  // the blink bit reaches the console
  };
  for (const Case& c : cases) {
    CHAR_INFO out = ToConsoleCell(c.cell);
    EXPECT_EQ(out.Char.UnicodeChar, c.character) << int{c.cell.glyph};
    EXPECT_EQ(out.Attributes, c.attributes) << int{c.cell.glyph};
  }
}

struct Frames {
  std::unique_ptr<Console> console = std::make_unique<Console>();
  CHAR_INFO frame[kRows][kColumns] = {};
};

TEST(WinConsoleFrame, FirstFrameIsWholeThenOnlyTheChangedRectangle) {
  Frames f;
  SMALL_RECT changed{};
  ASSERT_TRUE(UpdateFrame(f.frame, *f.console, true, changed));
  EXPECT_EQ(changed.Left, 0);
  EXPECT_EQ(changed.Top, 0);
  EXPECT_EQ(changed.Right, kColumns - 1);
  EXPECT_EQ(changed.Bottom, kRows - 1);

  EXPECT_FALSE(UpdateFrame(f.frame, *f.console, false, changed));

  f.console->cells[3][10].glyph = 'x';
  f.console->cells[7][2].attribute = 0x1E;
  f.console->cells[24][79].glyph = 0xDB;
  ASSERT_TRUE(UpdateFrame(f.frame, *f.console, false, changed));
  EXPECT_EQ(changed.Left, 2);
  EXPECT_EQ(changed.Top, 3);
  EXPECT_EQ(changed.Right, 79);
  EXPECT_EQ(changed.Bottom, 24);
  EXPECT_EQ(f.frame[3][10].Char.UnicodeChar, L'x');
  EXPECT_EQ(f.frame[7][2].Attributes, 0x1E);
  EXPECT_EQ(f.frame[24][79].Char.UnicodeChar, 0x2588);

  // Only the attribute of one cell changes: a rectangle of that one cell.
  f.console->cells[12][40].attribute = 0x47;
  ASSERT_TRUE(UpdateFrame(f.frame, *f.console, false, changed));
  EXPECT_EQ(changed.Left, 40);
  EXPECT_EQ(changed.Right, 40);
  EXPECT_EQ(changed.Top, 12);
  EXPECT_EQ(changed.Bottom, 12);
}

}  // namespace
}  // namespace tintwell
