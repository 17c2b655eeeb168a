/*
 * Draws the page's message screens on a console already filled with other text and checks what is
 * left, either against a golden file or row by row. Starting from a filled console makes any cell
 * a drawing function fails to clear show up.
 */
#include "flow/page_screens.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "screen/screen_dump.h"
#include "support/golden.h"

namespace tintwell {
namespace {

using test_support::ExpectGolden;

// Each screen drawn over a screen full of something else, which it must
// clear whole.
std::unique_ptr<Console> Littered() {
  auto console = std::make_unique<Console>();
  SetTextColor(*console, 14);
  SetTextBackground(*console, 1);
  // Stops one cell short, so the cursor isn't pushed past the end of the screen.
  for (int i = 0; i < kRows * kColumns - 1; ++i) WriteText(*console, "#");
  return console;
}

TEST(PageScreens, MatchTheReviewedScreens) {
  struct Case {
    const char* golden;
    void (*draw)(Console&);
  } cases[] = {
      {"page_open.txt", [](Console& c) { DrawOpenRequest(c); }},
      {"page_no_target.txt", [](Console& c) { DrawNoTarget(c, "floppy.img"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    auto console = Littered();
    c.draw(*console);
    ExpectGolden(*console, c.golden);
  }
}

TEST(PageScreens, ALongNameIsCutSoTheLineFitsItsRow) {
  const std::string name(120, 'n');
  auto console = Littered();
  DrawNoTarget(*console, name.c_str());
  const std::string row4 = RowText(*console, 4);
  // The cut name and its dots must fit an 80-column row: 54 letters and the 25 characters from
  // "..." on make 79.
  EXPECT_EQ(row4.find("... holds no VORLUND.EXE."), 54u);
  EXPECT_EQ(row4.substr(0, 54), std::string(54, 'n'));
  EXPECT_EQ(RowText(*console, 5).substr(0, 48), kOpenRequest);
  EXPECT_EQ(console->row, 6) << "nothing wrapped onto another row";
}

TEST(PageScreens, ARefusalStandsAboveTheRequest) {
  auto console = Littered();
  DrawRefusal(*console, "disk.qcow2 is a qcow2 image, which this program doesn't read.");
  EXPECT_EQ(RowText(*console, 4).substr(0, 61),
            "disk.qcow2 is a qcow2 image, which this program doesn't read.");
  EXPECT_EQ(RowText(*console, 5).substr(0, 48), kOpenRequest);
  // The row above was full of # signs, so 80 blanks prove it was cleared.
  EXPECT_EQ(RowText(*console, 3), std::string(80, ' '));
}

}  // namespace
}  // namespace tintwell
