/*
 * Draws the main screen and the preview panel into a Console in memory and checks the resulting
 * cells, cursor and drawing colour. Two tests compare a whole dump with a reviewed golden file;
 * the others look at chosen rows and cells or compare two dumps. Screen positions are 1-based
 * while the cells array is 0-based, hence the "- 1" in the indexing. An attribute holds the
 * foreground in its low four bits and the background in the three bits above them.
 */
#include <gtest/gtest.h>

#include <memory>

#include "screen/main_screen.h"
#include "screen/preview.h"
#include "screen/screen_dump.h"
#include "support/golden.h"
#include "support/sample_settings.h"

namespace tintwell {
namespace {

// The loop's layout.
void Draw(Console& console, const ColorSettings& settings) {
  DrawMainScreen(console, settings, kMainScreenLayout);
}

// In slot order: B/W background, colour background, border, emphasis,
// foreground, highlights, messages, reports.
ColorSettings Settings(std::initializer_list<uint8_t> slots, uint8_t major = 3, uint8_t minor = 5) {
  ColorSettings settings;
  int k = 0;
  // Nothing checks k, so a caller must not pass more values than slot has room for; the tests here
  // pass eight.
  for (uint8_t value : slots) settings.slot[k++] = value;
  settings.VersionMajor = major;
  settings.VersionMinor = minor;
  return settings;
}

using test_support::ExpectGolden;

TEST(MainScreen, MatchesTheReviewedScreenForOrdinaryColors) {
  auto console = std::make_unique<Console>();
  Draw(*console, test_support::SampleSettings());
  // A golden file that cannot be opened reads as empty text, so it fails as a difference and the
  // drawn screen is still written out for review.
  ExpectGolden(*console, "main_ordinary.txt");
}

TEST(MainScreen, ABackgroundAbove7PaintsThePanelInItsLowBitsButIsNamedAsItIs) {
  auto console = std::make_unique<Console>();
  // Background 12 is binary 1100; its low three bits give 4, the red that fills the panel.
  Draw(*console, Settings({1, 12, 15, 14, 7, 11, 13, 10}));
  ExpectGolden(*console, "main_red_panel.txt");
}

TEST(MainScreen, ShowsTheLongestNameAndTheLargestVersion) {
  auto console = std::make_unique<Console>();
  Draw(*console, Settings({13, 1, 15, 14, 7, 11, 12, 10}, 255, 255));
  // The label with its colon and blank takes 20 columns and the name 13, so the last letter stands
  // in column 33, index 32.
  EXPECT_EQ(RowText(*console, 10).substr(0, 34), "  B/W background  : Light magenta ");
  EXPECT_EQ(console->cells[9][32].glyph, 'a') << "the line ends in column 33";
  EXPECT_EQ(console->cells[9][33].glyph, ' ');
  EXPECT_EQ(RowText(*console, 4).substr(0, 24), "Vorlund version 255.255 ");
}

TEST(MainScreen, ShowsTheVersionBytesAsPlainDecimals) {
  struct Case {
    uint8_t major, minor;
    const char* shown;
  } cases[] = {{3, 5, "3.5"}, {1, 10, "1.10"}, {0, 0, "0.0"}, {255, 255, "255.255"}};
  for (const Case& c : cases) {
    auto console = std::make_unique<Console>();
    Draw(*console, Settings({0, 0, 0, 0, 0, 0, 0, 0}, c.major, c.minor));
    std::string expected = std::string("Vorlund version ") + c.shown;
    // Padding to the full 80 columns also proves that nothing follows the version on its row.
    EXPECT_EQ(RowText(*console, 4), expected + std::string(80 - expected.size(), ' '));
  }
}

TEST(MainScreen, LightsEachCommandLetterAndKeepsThePromptWhiteOnBlack) {
  auto console = std::make_unique<Console>();
  MainScreenLayout layout = kMainScreenLayout;
  // Foreground 2 on background 1 makes attribute 0x12, and a lit letter, 14 on the same
  // background, 0x1E.
  layout.foreground = 2;
  layout.background = 1;
  DrawMainScreen(*console, test_support::SampleSettings(), layout);
  struct Lit {
    int row, column;
    char letter;
  } lit[] = {{9, 3, 'C'},  {10, 5, 'W'}, {11, 3, 'B'}, {12, 3, 'E'}, {13, 3, 'F'}, {14, 3, 'H'},
             {15, 3, 'M'}, {16, 3, 'R'}, {19, 3, 'S'}, {20, 3, 'K'}, {21, 3, 'Q'}};
  for (const Lit& l : lit) {
    EXPECT_EQ(console->cells[l.row - 1][l.column - 1], (Cell{uint8_t(l.letter), 0x1E})) << l.letter;
  }
  EXPECT_EQ(console->cells[9][3], (Cell{'/', 0x12})) << "B/W lights its third letter only";
  EXPECT_EQ(console->cells[22][0], (Cell{'P', 0x0F})) << "the prompt is white on black";
  EXPECT_EQ(console->cells[22][43], (Cell{'.', 0x0F}));
  EXPECT_EQ(console->cells[0][0], (Cell{'T', 0x12})) << "texts in F on B";
  // The prompt's 0x0F must not remain as the drawing colour.
  EXPECT_EQ(console->attribute, 0x12);
}

TEST(MainScreen, TwoDrawsLeaveTheSameScreenAndTheSameCursor) {
  const ColorSettings settings = Settings({3, 5, 9, 14, 2, 11, 12, 0});
  auto console = std::make_unique<Console>();
  Draw(*console, settings);
  const std::string first = DumpScreen(*console);
  // The second draw has to place everything itself rather than start from wherever the cursor was
  // left.
  MoveCursor(*console, 30, 3);  // whatever came between
  Draw(*console, settings);
  EXPECT_EQ(DumpScreen(*console), first);
  // Column 64 and row 16 are also where the Preview test finds the cursor for a panel at 50, 6.
  EXPECT_EQ(console->column, 64);
  EXPECT_EQ(console->row, 16);
  EXPECT_EQ(console->attribute, 0x07);
}

TEST(Preview, EachElementTakesItsSlotsColorOnTheColorBackground) {
  // Distinct colours per slot show which element took which.
  const ColorSettings settings = Settings({6, 1, 2, 3, 4, 5, 9, 10});
  auto console = std::make_unique<Console>();
  DrawPreview(*console, settings, 50, 6);
  // Offsets count from the panel's top left cell: at(3, 1) is column 53 of row 7.
  auto at = [&](int dx, int dy) { return console->cells[6 - 1 + dy][50 - 1 + dx]; };
  // The 0x10 is the colour background, slot value 1, shifted into place, so colour(10) is 0x1A.
  auto colour = [](uint8_t fg) { return uint8_t(0x10 | fg); };
  EXPECT_EQ(at(3, 1), (Cell{'D', colour(5)})) << "Disk in highlights";
  EXPECT_EQ(at(2, 1), (Cell{' ', colour(2)})) << "the blanks around it keep the border colour";
  EXPECT_EQ(at(8, 1), (Cell{'(', colour(2)}));
  EXPECT_EQ(at(9, 1), (Cell{'C', colour(10)})) << "drive name in reports";
  EXPECT_EQ(at(18, 1), (Cell{' ', colour(2)})) << "the four blanks after the drive name";
  EXPECT_EQ(at(7, 15), (Cell{' ', colour(2)})) << "blank before the hint in border colour";
  EXPECT_EQ(at(8, 15), (Cell{0x18, colour(3)})) << "hint in emphasis";
  EXPECT_EQ(at(22, 15), (Cell{'c', colour(3)}));
  EXPECT_EQ(at(23, 15), (Cell{' ', colour(2)}));
  EXPECT_EQ(at(24, 15), (Cell{0xDA, colour(2)}));
  EXPECT_EQ(at(15, 3), (Cell{'H', colour(4)})) << "labels in foreground";
  EXPECT_EQ(at(12, 3), (Cell{'1', colour(10)})) << "values in reports";
  EXPECT_EQ(at(9, 8), (Cell{'d', colour(9)})) << "message in messages";
  EXPECT_EQ(at(3, 13), (Cell{0xB1, colour(4)})) << "usage bar in foreground";
  EXPECT_EQ(at(30, 0), (Cell{0xBB, colour(2)}));
  // The panel's last row, 23, still shows the vertical edge here, not a corner.
  EXPECT_EQ(at(30, 17), (Cell{0xBA, colour(2)}));
  // The cursor after the last element, "ready".
  EXPECT_EQ(console->column, 50 + 14);
  EXPECT_EQ(console->row, 6 + 10);
  EXPECT_EQ(console->attribute, colour(9));
  // The whole rectangle is on the colour background; nothing outside it is.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      bool inside = row >= 6 && row <= 23 && column >= 50;
      // The mask drops the attribute's top bit, which is not part of the background number.
      uint8_t background = (console->cells[row - 1][column - 1].attribute >> 4) & 7;
      EXPECT_EQ(background, inside ? 1 : 0) << column << "," << row;
    }
  }
}

TEST(Preview, TheBwBackgroundChangesNothingInThePanel) {
  auto a = std::make_unique<Console>();
  auto b = std::make_unique<Console>();
  // Only the first slot differs, 0 against 7, so a difference between the dumps could come from
  // nothing else.
  DrawPreview(*a, Settings({0, 3, 15, 14, 7, 11, 12, 10}), 50, 6);
  DrawPreview(*b, Settings({7, 3, 15, 14, 7, 11, 12, 10}), 50, 6);
  EXPECT_EQ(DumpScreen(*a), DumpScreen(*b));
}

}  // namespace
}  // namespace tintwell
