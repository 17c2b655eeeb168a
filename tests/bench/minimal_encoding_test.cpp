// The bar the presenter is held to: each count worked out by hand from the
// sequences it stands for.
#include "minimal_encoding.h"

#include <gtest/gtest.h>

namespace tintwell {
namespace {

TEST(MinimalEncoding, TheCheapestMoveThatLandsOnTheCell) {
  struct Case {
    Pen from;
    int row, column;
    int bytes;
    const char* as;
  };
  const Case cases[] = {
      {{}, 1, 1, 3, "ESC[H, cursor not known"},
      {{}, 5, 1, 4, "ESC[5H"},
      {{}, 1, 5, 5, "ESC[;5H"},
      {{}, 12, 34, 8, "ESC[12;34H"},
      {{3, 80, 7}, 4, 1, 2, "CR LF"},
      {{3, 1, 7}, 5, 1, 2, "LF LF"},
      {{3, 11, 7}, 3, 11, 0, "already there"},
      {{3, 11, 7}, 3, 12, 3, "ESC[C"},
      {{3, 11, 7}, 3, 13, 4, "ESC[2C"},
      {{3, 20, 7}, 3, 18, 2, "two backspaces"},
      {{3, 20, 7}, 3, 2, 4, "CR ESC[C"},
      {{3, 5, 7}, 6, 5, 4, "ESC[3B: LF would also bring the cursor to column 1"},
      {{3, 5, 7}, 4, 2, 5, "CR LF ESC[C"},
      {{3, 5, 7}, 20, 5, 5, "ESC[17B"},
      {{25, 80, 7}, 5, 10, 7, "ESC[5;10H"},
      {{25, 80, 7}, 24, 1, 3, "ESC M CR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoveBytes(c.from, c.row, c.column), c.bytes) << c.as;
  }
}

TEST(MinimalEncoding, TheShortestSgr) {
  struct Case {
    Palette palette;
    int from, to;
    int bytes;
    const char* as;
  };
  const Case cases[] = {
      {Palette::Ansi, -1, 0x1E, 9, "ESC[;93;44m, attribute not known"},
      {Palette::Ansi, -1, 0x9E, 11, "ESC[;93;44;5m"},
      {Palette::Ansi, 0x1E, 0x1E, 0, "nothing"},
      {Palette::Ansi, 0x1E, 0x1F, 5, "ESC[97m"},
      {Palette::Ansi, 0x1E, 0x2E, 5, "ESC[42m"},
      {Palette::Ansi, 0x1E, 0x2F, 8, "ESC[97;42m"},
      {Palette::Ansi, 0x1E, 0x9E, 4, "ESC[5m"},
      {Palette::Ansi, 0x9E, 0x1E, 5, "ESC[25m"},
      {Palette::Ansi, 0x9E, 0x1F, 8, "ESC[97;25m"},
      {Palette::Ansi, 0x9E, 0x2F, 9, "ESC[;97;42m beats ESC[97;42;25m"},
      {Palette::Pc, -1, 0x1E, 32, "ESC[;38;2;255;255;85;48;2;0;0;170m"},
      {Palette::Pc, 0x1E, 0x10, 13, "ESC[38;2;0;0;0m"},
      {Palette::Pc, 0x1E, 0x0E, 13, "ESC[48;2;0;0;0m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SgrBytes(c.palette, c.from, c.to), c.bytes) << c.as;
  }
}

TEST(MinimalEncoding, WholeFramesAndChanges) {
  const CellGrid blank;
  Pen pen;
  // ESC[H ESC[;37;40m, then 80 blanks a row with CR LF between rows.
  EXPECT_EQ(MinimalBytes(Palette::Ansi, nullptr, blank, pen), 3u + 9u + 2000u + 24u * 2u);
  EXPECT_EQ(pen.row, 25);
  EXPECT_EQ(pen.column, 80);
  EXPECT_EQ(MinimalBytes(Palette::Ansi, &blank, blank, pen), 0u) << "nothing changed";

  CellGrid changed;
  changed[4][9] = {'A', 0x07};
  changed[4][11] = {0xCD, 0x1F};  // a double line: three bytes of UTF-8
  // ESC[5;10H A, then ESC[C over the unchanged cell, ESC[97;44m and the line.
  EXPECT_EQ(MinimalBytes(Palette::Ansi, &blank, changed, pen), 7u + 1u + 3u + 8u + 3u);
  EXPECT_EQ(pen.attribute, 0x1F);
}

}  // namespace
}  // namespace tintwell
