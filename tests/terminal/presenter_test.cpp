/*
 * Checks the bytes a Presenter sends for a console model. Most tests draw on a Console, call
 * Present, and feed the returned bytes to an Emulator whose cells are then compared with the
 * model. The presenter carries what it has already sent from one call to the next, so an emulator
 * has to receive each frame once and in order, or later differences land on the wrong screen. Some
 * tests also pin the exact bytes, or hold their number against MinimalBytes. The ChoosePalette and
 * RowsNeeded tables call those functions directly, without a terminal.
 */
#include "terminal/presenter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "minimal_encoding.h"
#include "screen/cp437.h"
#include "screen/main_screen.h"
#include "settings/color_settings.h"
#include "support/emulator.h"
#include "support/sample_settings.h"

namespace tintwell {
namespace {

using test_support::Emulator;

// Present returns the number of bytes it put in presenter.out. The string copies them after
// Present has returned, so a later frame can't alter a result a test still holds.
std::string PresentOnce(Presenter& presenter, const Console& console) {
  return std::string(presenter.out, Present(presenter, console));
}

ColorSettings Ordinary() {
  return test_support::SampleSettings();
}

// The lowest row with text on the reviewed main screen, from its golden
// file (a row of 80 cells and a '|' for each of the 25), so that the layout
// is written down in one place.
int MainScreenLowestRow() {
  // GOLDEN_DIR comes from the build. If the file can't be opened, the first getline fails and the
  // result is 0, which the caller asserts against.
  std::ifstream golden(std::string(GOLDEN_DIR) + "/main_ordinary.txt");
  std::string line;
  int lowest = 0;
  for (int row = 1; row <= kRows && std::getline(golden, line); ++row) {
    // The last bar closes the row, so a bar within the row's text does no harm. A line without one
    // isn't a golden row, and 0 reports that.
    size_t end = line.rfind('|');
    if (end == std::string::npos) return 0;
    // On a blank row the first non-space is the closing bar itself, so with 80 spaces the test is
    // 80 < 80 and the row doesn't count.
    if (line.find_first_not_of(' ') < end) lowest = row;
  }
  return lowest;
}

// One model, one presenter and one default-sized terminal that belong together. Tests that need
// another size or an 8-bit terminal build their own Emulator and leave this one alone.
struct Fixture {
  std::unique_ptr<Console> console = std::make_unique<Console>();
  std::unique_ptr<Presenter> presenter = std::make_unique<Presenter>();
  Emulator emulator;
};

TEST(Presenter, TheFirstFrameShowsEveryCellInItsGlyphAndColors) {
  Fixture f;
  DrawMainScreen(*f.console, Ordinary(), kMainScreenLayout);
  // A blinking cell in the last column of the last row, set directly since
  // writing there would scroll the model.
  f.console->cells[24][79] = Cell{'*', 0x80 | 0x50 | 0x0C};
  std::string frame = PresentOnce(*f.presenter, *f.console);
  // rfind with position 0 can match only at the very start, which makes this a "starts with"
  // check.
  EXPECT_EQ(frame.rfind("\x1b[0m\x1b[2J", 0), 0u) << "begins by clearing the terminal";
  f.emulator.Feed(frame);
  EXPECT_EQ(f.emulator.Compare(*f.console), "");
  // Had the character in the last cell made the terminal scroll, row 1 would have moved off and
  // taken this T with it.
  EXPECT_EQ(f.emulator.Glyph(1, 1), uint32_t('T')) << "nothing scrolled";
}

// Each case changes a main screen that is already shown, so the expected bytes hold only the
// difference. They also depend on the cursor resting in the last cell after the first frame: "\r"
// alone reaches column 1 of row 25, and ESC M goes up to row 24. WriteLabel takes the column
// before the row, while the cursor sequence has the row first.
TEST(Presenter, SendsOnlyWhatChanged) {
  struct Case {
    const char* name;
    void (*change)(Console&);
    std::string expected;
  } cases[] = {
      {"nothing changed", [](Console&) {}, ""},
      {"one cell, same colours", [](Console& c) { WriteLabel(c, "X", 0, 10, 4, 7, 0); },
       "\x1b[4;10HX"},
      {"one cell, new colours", [](Console& c) { WriteLabel(c, "X", 0, 10, 4, 12, 1); },
       "\x1b[4;10H\x1b[91;44mX"},
      {"two cells side by side move once", [](Console& c) { WriteLabel(c, "XY", 0, 79, 2, 7, 0); },
       "\x1b[2d\bXY"},
      {"a code page 437 glyph as UTF-8", [](Console& c) { WriteLabel(c, "\xB1", 0, 1, 25, 7, 0); },
       "\r\xE2\x96\x92"},
      {"a cell drawn again unchanged sends nothing",
       [](Console& c) { WriteLabel(c, "Tintwell", 0, 1, 1, 7, 0); }, ""},
      {"the last cell of a row, then the first of the next",
       [](Console& c) {
         // The cursor is already in column 80, so ESC [3d sets the row alone, in 4 bytes where a
         // full address takes 7. After X, CR LF reaches the start of row 4 in two.
         WriteLabel(c, "X", 0, 80, 3, 7, 0);
         WriteLabel(c, "Y", 0, 1, 4, 7, 0);
       },
       "\x1b[3dX\r\nY"},
      {"one run whose colours change in its middle",
       [](Console& c) {
         WriteLabel(c, "ABCDEFGHIJ", 0, 60, 24, 7, 0);
         // Overwrites columns 64 and 65, leaving ABCD before them and GHIJ after. The run is still
         // sent without a second move, only with a colour change on either side of EF.
         WriteLabel(c, "EF", 0, 64, 24, 12, 1);
       },
       "\x1bM\x1b[60GABCD\x1b[91;44mEF\x1b[37;40mGHIJ"},
  };
  for (const auto& c : cases) {
    Fixture f;
    DrawMainScreen(*f.console, Ordinary(), kMainScreenLayout);
    // This frame has to be produced and fed before the change. Without it the next call would be a
    // first frame and repaint everything.
    f.emulator.Feed(PresentOnce(*f.presenter, *f.console));
    c.change(*f.console);
    std::string sent = PresentOnce(*f.presenter, *f.console);
    EXPECT_EQ(sent, c.expected) << c.name;
    // The bytes matched above are also played, which shows that the expected string itself leads
    // to the right screen.
    f.emulator.Feed(sent);
    EXPECT_EQ(f.emulator.Compare(*f.console), "") << c.name;
  }
}

// From a blank screen in light gray on black, with the cursor left in the
// last cell: each case shows one rule of the shortest encoding.
TEST(Presenter, ChoosesTheShortestSequences) {
  // Column and row count from 1. Colours are in the PC's order, so 12 is bright red (SGR 91) and 1
  // is blue (SGR 44). Bit 0x10 of the foreground is blink: 0x1C is bright red, blinking.
  struct Label {
    const char* text;
    uint8_t column, row, foreground, background;
  };
  struct Case {
    const char* name;
    Palette palette;
    std::vector<Label> labels;  // written in this order
    // The lengths explain the choices. ESC [;32;44m resets through its empty first parameter and
    // is two bytes shorter than naming 25 for blink off. A gap of one cell costs one space against
    // three bytes for ESC [C, but nine cells cost four bytes as ESC [9C. After X in column 20 the
    // cursor is in column 21, so ESC D and three backspaces reach column 18 of the next row in
    // five bytes, against seven for ESC [5;18H.
    std::string expected;
  } cases[] = {
      {"the foreground alone", Palette::Ansi, {{"X", 10, 4, 12, 0}}, "\x1b[4;10H\x1b[91mX"},
      {"the background alone", Palette::Ansi, {{"X", 10, 4, 7, 1}}, "\x1b[4;10H\x1b[44mX"},
      {"blink on, then off",
       Palette::Ansi,
       {{"X", 10, 4, 0x1C, 0}, {"Y", 11, 4, 12, 0}},
       "\x1b[4;10H\x1b[91;5mX\x1b[25mY"},
      {"a reset where blink ends and both colours change",
       Palette::Ansi,
       {{"X", 10, 4, 0x1C, 0}, {"Y", 11, 4, 2, 1}},
       "\x1b[4;10H\x1b[91;5mX\x1b[;32;44mY"},
      {"the PC's own colour",
       Palette::Pc,
       {{"X", 10, 4, 12, 0}},
       "\x1b[4;10H\x1b[38;2;255;85;85mX"},
      {"a row alone, then CR LF",
       Palette::Ansi,
       {{"X", 80, 3, 7, 0}, {"Y", 1, 4, 7, 0}},
       "\x1b[3dX\r\nY"},
      {"a short gap written again",
       Palette::Ansi,
       {{"X", 10, 4, 7, 0}, {"Y", 12, 4, 7, 0}},
       "\x1b[4;10HX Y"},
      {"a long gap moved over",
       Palette::Ansi,
       {{"X", 10, 4, 7, 0}, {"Y", 20, 4, 7, 0}},
       "\x1b[4;10HX\x1b[9CY"},
      {"down one and back three",
       Palette::Ansi,
       {{"X", 20, 4, 7, 0}, {"Y", 18, 5, 7, 0}},
       "\x1b[4;20HX\033D\b\b\bY"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.presenter->palette = c.palette;
    ClearScreen(*f.console);
    // Showing the blank screen first puts the cursor and colours in the known state that all the
    // expected strings start from.
    f.emulator.Feed(PresentOnce(*f.presenter, *f.console));
    // All labels are written before the next Present, so the presenter sees them as one change and
    // has to choose the path between them.
    for (const Label& l : c.labels) {
      WriteLabel(*f.console, l.text, 0, l.column, l.row, l.foreground, l.background);
    }
    std::string sent = PresentOnce(*f.presenter, *f.console);
    EXPECT_EQ(sent, c.expected) << c.name;
    f.emulator.Feed(sent);
    EXPECT_EQ(f.emulator.Compare(*f.console, c.palette), "") << c.name;
  }
}

TEST(Presenter, AColorKeySendsTheCellsOfTheNameAndThePanel) {
  Fixture f;
  ColorSettings settings = Ordinary();
  DrawMainScreen(*f.console, settings, kMainScreenLayout);
  f.emulator.Feed(PresentOnce(*f.presenter, *f.console));
  settings.slot[Messages] = 13;
  // The whole screen is drawn again, yet only cells that differ from the last frame may be sent.
  // The bound of 100 bytes would fail on a full repaint.
  DrawMainScreen(*f.console, settings, kMainScreenLayout);
  std::string sent = PresentOnce(*f.presenter, *f.console);
  EXPECT_GT(sent.size(), 0u);
  EXPECT_LT(sent.size(), 100u) << "the menu line and three words of the panel";
  f.emulator.Feed(sent);
  EXPECT_EQ(f.emulator.Compare(*f.console), "");
}

// The first main screen, then every colour key stepped through all of its
// values, in both palettes: each frame within 5% of the fewest bytes that
// could bring the terminal there, and shown cell for cell as the model.
TEST(Presenter, EveryFrameIsWithinAHairOfTheMinimalEncoding) {
  // Only the slot drives the test. The key letter is there for the failure messages.
  const struct {
    char key;
    ColorSlot slot;
  } keys[] = {{'C', ColorBackground}, {'W', BwBackground}, {'B', Border},   {'E', Emphasis},
              {'F', Foreground},      {'H', Highlights},   {'M', Messages}, {'R', Reports}};
  for (Palette palette : {Palette::Ansi, Palette::Pc}) {
    const char* name = palette == Palette::Pc ? "PC palette" : "ANSI palette";
    Fixture f;
    f.presenter->palette = palette;
    Pen pen;
    ColorSettings settings = Ordinary();
    DrawMainScreen(*f.console, settings, kMainScreenLayout);
    std::string frame = PresentOnce(*f.presenter, *f.console);
    // The null pointer stands for a terminal whose content is unknown, so the minimum is that of a
    // whole first frame.
    size_t floor = MinimalBytes(palette, nullptr, f.console->cells, pen);
    // Whole-number form of "at most 5% more". A floor of 200 allows 210 bytes, a floor of 19
    // allows only 19 (1995 / 100), and a floor of 0 demands that nothing is sent.
    EXPECT_LE(frame.size() * 100, floor * 105)
        << name << ", first frame: " << frame.size() << " bytes against " << floor;
    f.emulator.Feed(frame);
    // ASSERT rather than EXPECT: each later frame is a difference from this one, so after a
    // mismatch the rest would only repeat the failure.
    ASSERT_EQ(f.emulator.Compare(*f.console, palette), "") << name;
    auto before = std::make_unique<Console>();
    for (const auto& k : keys) {
      // The bound is inclusive: a maximum of 7 gives 8 presses, one for each value from 0 to 7.
      // The settings carry over from key to key and are not reset.
      for (int press = 0; press <= SteppingMaximum(k.slot); ++press) {
        *before = *f.console;
        CycleValue(settings.slot[k.slot], SteppingMaximum(k.slot));
        DrawMainScreen(*f.console, settings, kMainScreenLayout);
        std::string sent = PresentOnce(*f.presenter, *f.console);
        // The minimum is worked out for the same step the presenter took, from the copy made
        // before the key to the screen drawn after it.
        floor = MinimalBytes(palette, &before->cells, f.console->cells, pen);
        EXPECT_LE(sent.size() * 100, floor * 105)
            << name << ", key " << k.key << " to " << int(settings.slot[k.slot]) << ": "
            << sent.size() << " bytes against " << floor;
        f.emulator.Feed(sent);
        ASSERT_EQ(f.emulator.Compare(*f.console, palette), "") << name << ", key " << k.key;
      }
    }
  }
}

// Cells changed at random, any glyph in any attribute anywhere, frame after
// frame: every move and SGR the presenter picks lands where the model says,
// and none costs more than the fewest bytes would.
TEST(Presenter, RandomChangesShowCellForCellAtNoMoreThanTheMinimal) {
  struct Mode {
    Palette palette;
    bool utf8;
  } modes[] = {{Palette::Ansi, true}, {Palette::Pc, true}, {Palette::Ansi, false}};
  for (const Mode& mode : modes) {
    Fixture f;
    f.presenter->palette = mode.palette;
    f.presenter->utf8 = mode.utf8;
    // Built for the mode's character set, and used in place of the fixture's own emulator.
    Emulator emulator(kRows, kColumns, mode.utf8);
    Pen pen;
    auto before = std::make_unique<Console>();
    // The fixed seed and the generator's standard definition give the same changes on every run,
    // so a frame number in a failure can be reproduced.
    std::minstd_rand random(7);
    for (int frame = 0; frame < 60; ++frame) {
      *before = *f.console;
      // Between 1 and 20 changes. Two may hit the same cell, and then the last one counts.
      int changes = 1 + static_cast<int>(random() % 20);
      for (int k = 0; k < changes; ++k) {
        // A cell number from 0 to 1999, split into row and column below: 165 is row index 2,
        // column index 5.
        auto at = random() % (kRows * kColumns);
        // Neighbours of one attribute now and then, so gaps can be rewritten.
        uint8_t attribute = random() % 3 == 0 ? 0x07 : static_cast<uint8_t>(random());
        // About half the glyphs are lower-case letters and the rest are any byte, control codes
        // included, cut to 8 bits by the cast.
        f.console->cells[at / kColumns][at % kColumns] = Cell{
            static_cast<uint8_t>(random() % 2 == 0 ? 'a' + random() % 26 : random()), attribute};
      }
      std::string sent = PresentOnce(*f.presenter, *f.console);
      size_t floor =
          MinimalBytes(mode.palette, frame == 0 ? nullptr : &before->cells, f.console->cells, pen);
      // MinimalBytes is given the palette but not the character set, so the length is held to it
      // only in UTF-8. The 8-bit mode is checked by its screen alone.
      if (mode.utf8) {
        // Eight bytes are the two opening sequences, ESC [0m and ESC [2J, of four bytes each.
        size_t clear = frame == 0 ? 8 : 0;  // the first frame clears the terminal
        EXPECT_LE(sent.size(), floor + clear) << "frame " << frame;
      }
      emulator.Feed(sent);
      ASSERT_EQ(emulator.Compare(*f.console, mode.palette,
                                 mode.utf8 ? nullptr : test_support::EightBitGlyph),
                "")
          << "frame " << frame << (mode.utf8 ? "" : ", 8-bit");
    }
  }
}

TEST(Presenter, WithoutUtf8DrawsLinesByTheLineDrawingSetAndTheRestInAscii) {
  Fixture f;
  f.presenter->utf8 = false;
  Emulator eightBit(kRows, kColumns, false);
  ColorSettings settings = Ordinary();
  DrawMainScreen(*f.console, settings, kMainScreenLayout);
  // Every byte's glyph, over the screen's lower rows.
  for (int byte = 0; byte < 256; ++byte) {
    // Lays the 256 bytes out as four rows of 64. Byte 0xCD, which is 205, goes to cells[20][21],
    // since 205 is 3 * 64 + 13.
    f.console->cells[17 + byte / 64][8 + byte % 64] = Cell{static_cast<uint8_t>(byte), 0x1E};
  }
  std::string frame = PresentOnce(*f.presenter, *f.console);
  settings.slot[Border] = 12;  // the panel's border, in line glyphs, anew
  DrawMainScreen(*f.console, settings, kMainScreenLayout);
  std::string key = PresentOnce(*f.presenter, *f.console);
  EXPECT_GT(key.size(), 0u);
  // The second string is only a difference from the first, so the order of this list matters to
  // the emulator.
  for (const std::string* sent : {&frame, &key}) {
    // Where char is signed, a byte above 0x7F would be negative and pass the comparison. The cast
    // prevents that.
    for (char c : *sent) ASSERT_LT(static_cast<uint8_t>(c), 0x80) << "7-bit bytes only";
    // Finds the last choice of character set in the frame. ESC ( B selects ASCII; a frame ending
    // in the line drawing set would garble any text written after it.
    size_t last = sent->rfind("\x1b(");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(sent->substr(last, 3), "\x1b(B") << "each frame leaves the terminal in ASCII";
    eightBit.Feed(*sent);
  }
  EXPECT_EQ(eightBit.Compare(*f.console, Palette::Ansi, test_support::EightBitGlyph), "");
}

// Without a choice, "truecolor" or "24bit" selects the PC palette and anything else the ANSI one.
// A choice of "ansi" or "pc" overrides that, and an unknown one such as "vivid" is passed over,
// leaving COLORTERM to decide.
TEST(Presenter, ChoosesThePaletteFromTheEnvironment) {
  struct Case {
    const char* colorterm;
    const char* choice;
    Palette palette;
  } cases[] = {
      {nullptr, nullptr, Palette::Ansi},    {"truecolor", nullptr, Palette::Pc},
      {"24bit", nullptr, Palette::Pc},      {"yes", nullptr, Palette::Ansi},
      {"truecolor", "ansi", Palette::Ansi}, {nullptr, "pc", Palette::Pc},
      {"truecolor", "vivid", Palette::Pc},  {nullptr, "vivid", Palette::Ansi},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChoosePalette(c.colorterm, c.choice), c.palette)
        << (c.colorterm ? c.colorterm : "-") << " " << (c.choice ? c.choice : "-");
  }
}

// The rows fix an order of precedence. An explicit choice wins; then a non-empty STY means ANSI,
// even with TMUX set; then a TERM of the screen family means ANSI unless TMUX is set. Only after
// these does COLORTERM count.
TEST(Presenter, UnderAMultiplexerOfSixteenColoursChoosesThemUnlessAskedForThePcs) {
  struct Case {
    const char* what;
    const char* colorterm;
    const char* choice;
    const char* sty;
    const char* term;
    const char* tmux;
    Palette palette;
  } cases[] = {
      {"screen passes 24-bit colour on", "truecolor", nullptr, "1234.pts-0.host", "screen", nullptr,
       Palette::Ansi},
      {"tmux inside screen", "truecolor", nullptr, "1234.pts-0.host", "tmux-256color",
       "/tmp/tmux-0/default,1,0", Palette::Ansi},
      {"screen's TERM without STY", "truecolor", nullptr, nullptr, "screen.xterm-256color", nullptr,
       Palette::Ansi},
      {"tmux sets TERM=screen and takes 24-bit colour", "truecolor", nullptr, nullptr,
       "screen-256color", "/tmp/tmux-0/default,1,0", Palette::Pc},
      {"tmux, its own TERM", "truecolor", nullptr, nullptr, "tmux-256color",
       "/tmp/tmux-0/default,1,0", Palette::Pc},
      {"TINTWELL_PALETTE=pc under screen", "truecolor", "pc", "1234.pts-0.host", "screen", nullptr,
       Palette::Pc},
      {"an empty STY is none", "truecolor", nullptr, "", "xterm-256color", nullptr, Palette::Pc},
      {"no multiplexer", "truecolor", nullptr, nullptr, "xterm-256color", nullptr, Palette::Pc},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChoosePalette(c.colorterm, c.choice, c.sty, c.term, c.tmux), c.palette) << c.what;
  }
}

TEST(Presenter, TheNoticeIsLightGrayOnBlackNotTheTerminalsDefault) {
  for (Palette palette : {Palette::Ansi, Palette::Pc}) {
    Fixture f;
    f.presenter->palette = palette;
    DrawMainScreen(*f.console, Ordinary(), kMainScreenLayout);
    SetTerminalSize(*f.presenter, 70, 20);
    // Emulator takes rows before columns, the reverse of SetTerminalSize above.
    Emulator small(20, 70);
    small.Feed(PresentOnce(*f.presenter, *f.console));
    ASSERT_EQ(small.Glyph(1, 1), uint32_t('T'));
    // The first cell holds the notice's text. The bottom corner holds none, so its colours can
    // only come from clearing the screen after they were set.
    for (auto [row, column] : {std::pair{1, 1}, std::pair{1, 60}, std::pair{20, 70}}) {
      if (palette == Palette::Ansi) {
        EXPECT_EQ(small.Foreground(row, column), 7) << row << "," << column;
        EXPECT_EQ(small.Background(row, column), 0) << row << "," << column;
      } else {
        EXPECT_EQ(small.ForegroundRgb(row, column), 0xAAAAAA) << row << "," << column;
        EXPECT_EQ(small.BackgroundRgb(row, column), 0x000000) << row << "," << column;
      }
    }
  }
}

TEST(Presenter, RepaintsEverythingAfterAResizeAndWaitsWhileTooSmall) {
  Fixture f;
  DrawMainScreen(*f.console, Ordinary(), kMainScreenLayout);
  // The bytes are dropped on purpose. The call only makes the presenter take the screen as shown,
  // so that a full repaint later can be due to nothing but the resize.
  PresentOnce(*f.presenter, *f.console);

  // Tall enough but ten columns too narrow, so the width alone brings up the notice.
  SetTerminalSize(*f.presenter, 70, 25);
  std::string small = PresentOnce(*f.presenter, *f.console);
  EXPECT_NE(small.find(kTooSmallNotice), std::string::npos);
  EXPECT_EQ(PresentOnce(*f.presenter, *f.console), "") << "the notice is sent once";

  SetTerminalSize(*f.presenter, 100, 30);
  Emulator large(30, 100);
  // Fills 29 of the 30 rows, which leaves x in the cells beyond 80 columns and 25 rows that are
  // checked at the end.
  large.Feed(std::string(100 * 29, 'x'));  // whatever was on the terminal
  std::string frame = PresentOnce(*f.presenter, *f.console);
  large.Feed(frame);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(large.Glyph(row, column), kCp437[f.console->cells[row - 1][column - 1].glyph]);
    }
  }
  EXPECT_EQ(large.Glyph(1, 90), uint32_t(' ')) << "the rest of a larger terminal is cleared";
  EXPECT_EQ(large.Glyph(28, 5), uint32_t(' '));
}

TEST(Presenter, AScreenNeedsTheRowsDownToItsLowestRowOfAnythingButGrayBlanks) {
  const int mainRows = MainScreenLowestRow();
  ASSERT_GT(mainRows, 0) << "the golden main screen is read";
  struct Case {
    const char* name;
    void (*draw)(Console&);
    int rows;
  } cases[] = {
      {"the main screen", [](Console& c) { DrawMainScreen(c, Ordinary(), kMainScreenLayout); },
       mainRows},
      {"a blank screen", [](Console& c) { ClearScreen(c); }, 0},
      {"text on row 24", [](Console& c) { WriteLabel(c, "Saved.", 0, 1, 24, 7, 0); }, 24},
      {"a blank on a colour",
       [](Console& c) {
         c.cells[24][40] = Cell{' ', 0x10};
       },
       25},
      {"a blank in white",
       [](Console& c) {
         // Looks the same as a gray blank, but any attribute other than 0x07 makes the row count.
         c.cells[21][0] = Cell{' ', 0x0F};
       },
       22},
      {"glyphs 0 and 255 are blanks too",
       [](Console& c) {
         c.cells[24][0] = c.cells[24][1] = Cell{0, 0x07};
         c.cells[24][2] = Cell{0xFF, 0x07};
       },
       0},
  };
  // Several cases draw without ClearScreen and so rely on a new Console being all gray blanks. The
  // 0 expected for glyphs 0 and 255 depends on it.
  for (const auto& c : cases) {
    auto console = std::make_unique<Console>();
    c.draw(*console);
    EXPECT_EQ(RowsNeeded(*console), c.rows) << c.name;
  }

  // The main screen on terminals exactly as tall as it needs and one row less.
  Fixture f;
  DrawMainScreen(*f.console, Ordinary(), kMainScreenLayout);
  SetTerminalSize(*f.presenter, 80, mainRows - 1);
  // The colours are set before the erase so that the cleared cells take them. The notice ends in
  // the rows needed: for a screen of 23 rows, "23.".
  EXPECT_EQ(PresentOnce(*f.presenter, *f.console), std::string("\x1b[0m\x1b[37;40m\x1b[2J\x1b[H") +
                                                       kTooSmallNotice + std::to_string(mainRows) +
                                                       ".");
  // One row more is enough, and the change of size makes the next frame a full one, which suits
  // the fresh emulator below.
  SetTerminalSize(*f.presenter, 80, mainRows);
  Emulator emulator(mainRows, 80);
  emulator.Feed(PresentOnce(*f.presenter, *f.console));
  EXPECT_EQ(emulator.Compare(*f.console, mainRows, 0), "");
  EXPECT_EQ(emulator.Glyph(1, 1), uint32_t('T')) << "nothing scrolled";
}

TEST(Presenter, OnATerminalTooSmallTheLastScreenIsLeftAsPlainText) {
  Fixture f;
  ClearScreen(*f.console);
  WriteLabel(*f.console, "VORLUND.EXE must be in the current drive and directory", 0, 1, 4, 7, 0);
  SetTerminalSize(*f.presenter, 40, 10);
  Emulator small(10, 40);
  small.Feed(std::string(f.presenter->out, Present(*f.presenter, *f.console)));
  EXPECT_EQ(small.Glyph(1, 1), uint32_t('T')) << "the notice while running";
  // PresentFinal fills the same buffer as Present. Unlike Present, it shows the screen's text even
  // though the terminal is too small.
  small.Feed(std::string(f.presenter->out, PresentFinal(*f.presenter, *f.console)));
  EXPECT_EQ(small.Glyph(4, 1), uint32_t('V'));
  // The 40th character is the e of "drive"; the rest of the line doesn't fit.
  EXPECT_EQ(small.Glyph(4, 40), uint32_t('e')) << "cut at the terminal's width";
  EXPECT_EQ(small.Glyph(5, 1), uint32_t(' ')) << "nothing wrapped over";
  EXPECT_EQ(small.Glyph(1, 1), uint32_t(' '));
  EXPECT_EQ(small.CursorRow(), 5);
  EXPECT_EQ(small.CursorColumn(), 1);
}

// The cursor goes to column 1 of the row after the last text, where a shell prompt can follow. If
// the text fills the terminal's last row, the screen has to scroll up one line to make that row.
TEST(Presenter, LeavesTheCursorBelowTheLowestRowOfText) {
  struct Case {
    const char* name;
    int lastTextRow;  // 0: a blank screen
    int height;
    int cursorRow;
    bool scrolls;
  } cases[] = {
      {"text down to row 23", 23, 25, 24, false},
      {"text on row 25 of a 25-row terminal", 25, 25, 25, true},
      {"text on row 25 of a taller terminal", 25, 40, 26, false},
      {"a blank screen", 0, 25, 1, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    ClearScreen(*f.console);
    for (int row = 1; row <= c.lastTextRow; ++row) {
      WriteLabel(*f.console, "text", 0, 1, static_cast<uint8_t>(row), 7, 0);
    }
    SetTerminalSize(*f.presenter, 80, c.height);
    Emulator emulator(c.height, 80);
    // No Present came before, so PresentFinal also has to work as the first output to a terminal.
    emulator.Feed(std::string(f.presenter->out, PresentFinal(*f.presenter, *f.console)));
    EXPECT_EQ(emulator.CursorRow(), c.cursorRow) << c.name;
    EXPECT_EQ(emulator.CursorColumn(), 1) << c.name;
    if (c.scrolls) {
      EXPECT_EQ(emulator.Glyph(24, 1), uint32_t('t')) << "the last row moved up one";
      // Every row held the same text, so it is this blank row that shows the scroll took place.
      EXPECT_EQ(emulator.Glyph(25, 1), uint32_t(' '));
    } else if (c.lastTextRow > 0) {
      EXPECT_EQ(emulator.Glyph(c.lastTextRow, 1), uint32_t('t')) << c.name;
    }
  }
}

}  // namespace
}  // namespace tintwell
