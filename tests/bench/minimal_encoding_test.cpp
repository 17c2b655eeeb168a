// The yardstick the benchmark measures the presenter against: each count
// worked out by hand from the sequences it stands for.
#include "minimal_encoding.h"

#include <gtest/gtest.h>

#include <memory>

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
      {{}, 12, 34, 8, "ESC[12;34H"},
      {{3, 80, 7}, 4, 1, 2, "CR LF"},
      {{3, 11, 7}, 3, 11, 0, "already there"},
      {{3, 11, 7}, 3, 12, 3, "ESC[C"},
      {{3, 11, 7}, 3, 13, 4, "ESC[2C"},
      {{3, 20, 7}, 3, 18, 2, "two backspaces"},
      {{3, 20, 7}, 3, 2, 4, "CR ESC[C"},
      {{3, 5, 7}, 6, 5, 3, "three LFs"},
      {{3, 5, 7}, 20, 5, 5, "ESC[17B"},
      {{25, 80, 7}, 5, 10, 7, "ESC[5;10H"},
      {{25, 80, 7}, 24, 1, 4, "CR ESC[A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoveBytes(c.from, c.row, c.column), c.bytes) << c.as;
  }
}

TEST(MinimalEncoding, TheShortestSgr) {
  struct Case {
    int from, to;
    int bytes;
    const char* as;
  };
  const Case cases[] = {
      {-1, 0x1E, 10, "ESC[0;93;44m, attribute not known"},
      {-1, 0x9E, 12, "ESC[0;93;44;5m"},
      {0x1E, 0x1E, 0, "nothing"},
      {0x1E, 0x1F, 5, "ESC[97m"},
      {0x1E, 0x2E, 5, "ESC[42m"},
      {0x1E, 0x2F, 8, "ESC[97;42m"},
      {0x1E, 0x9E, 4, "ESC[5m"},
      {0x9E, 0x1E, 5, "ESC[25m"},
      {0x9E, 0x2F, 10, "ESC[0;97;42m beats ESC[97;42;25m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SgrBytes(c.from, c.to), c.bytes) << c.as;
  }
}

TEST(MinimalEncoding, WholeFramesAndChanges) {
  auto blank = std::make_unique<Frame>();
  Pen pen;
  // ESC[H ESC[0;37;40m, then 80 blanks a row with CR LF between rows.
  EXPECT_EQ(MinimalBytes(nullptr, *blank, pen), 3u + 10u + 2000u + 24u * 2u);
  EXPECT_EQ(pen.row, 25);
  EXPECT_EQ(pen.column, 80);
  EXPECT_EQ(MinimalBytes(blank.get(), *blank, pen), 0u) << "nothing changed";

  auto changed = std::make_unique<Frame>(*blank);
  changed->cells[4][9] = {'A', 0x07};
  changed->cells[4][11] = {0xCD, 0x1F};  // a double line: three bytes of UTF-8
  // ESC[5;10H A, ESC[C ESC[97;44m and the line.
  EXPECT_EQ(MinimalBytes(blank.get(), *changed, pen), 7u + 1u + 3u + 8u + 3u);
  EXPECT_EQ(pen.attribute, 0x1F);
}

}  // namespace
}  // namespace tintwell
