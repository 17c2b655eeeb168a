/*
 * Checks the 80 by 25 text console through its cells, cursor and attribute, and then the code page
 * 437 conversions. The output rules sit in one table, where a case acts on a fresh console before
 * the results are compared; key input and the keyboard break have tests of their own because they
 * need scripted keys attached first. Cursor positions count from 1, while cells is indexed from 0
 * with the row first, so column 80 of row 25 is cells[24][79]. An attribute byte has the text
 * colour in its low four bits, the background in the next three and blink in the top one.
 */
#include "screen/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "screen/cp437.h"
#include "support/scripted_keys.h"

namespace tintwell {
namespace {

// One row of the rule table: act drives the console, the three numbers are compared next, and
// check looks at cells last. The rows fill the fields by position, so the order here must match
// theirs.
struct RuleCase {
  const char* name;
  std::function<void(Console&)> act;
  // Counted from 1, unlike the indices that check uses.
  uint8_t column, row;  // the cursor afterwards
  uint8_t attribute;    // the current attribute afterwards
  std::function<void(const Console&)> check;
};

// For cases that the cursor and attribute settle alone. The loop calls check without testing it,
// and an empty std::function would throw.
void NoCheck(const Console&) {}

TEST(Console, FollowsTheRulesOfTheTextConsole) {
  const RuleCase cases[] = {
      {"clear homes the cursor and blanks in the current attribute",
       [](Console& c) {
         // Colour 2 on background 1 makes 0x12. Both opposite corners must have it, which tells
         // blanking in the current attribute from blanking in the initial 0x07.
         SetTextColor(c, 2);
         SetTextBackground(c, 1);
         WriteText(c, "xyz");
         ClearScreen(c);
       },
       1, 1, 0x12,
       [](const Console& c) {
         EXPECT_EQ(c.cells[0][0], (Cell{' ', 0x12}));
         EXPECT_EQ(c.cells[24][79], (Cell{' ', 0x12}));
       }},
      {"a character at (80, 25) scrolls and leaves the cursor at (1, 25)",
       [](Console& c) {
         MoveCursor(c, 1, 1);
         WriteText(c, "top");
         MoveCursor(c, 1, 2);
         WriteText(c, "second");
         SetTextBackground(c, 4);
         MoveCursor(c, 80, 25);
         // Z is drawn on row 25, and filling the last cell scrolls at once, so it is found on row
         // 24, in cells[23][79]. Background 4 with the initial colour 7 makes 0x47.
         WriteText(c, "Z");
       },
       1, 25, 0x47,
       [](const Console& c) {
         EXPECT_EQ(c.cells[0][0].glyph, 's') << "row 2 moved up to row 1";
         EXPECT_EQ(c.cells[23][79], (Cell{'Z', 0x47}));
         EXPECT_EQ(c.cells[24][0], (Cell{' ', 0x47})) << "new bottom row in the current attribute";
       }},
      {"MoveCursor to column 0 leaves the cursor",
       [](Console& c) {
         MoveCursor(c, 7, 9);
         // The bad column voids the whole move: row 3 is valid but is not taken either.
         MoveCursor(c, 0, 3);
       },
       7, 9, 0x07, NoCheck},
      {"MoveCursor to column 81 or row 26 leaves the cursor",
       [](Console& c) {
         MoveCursor(c, 7, 9);
         MoveCursor(c, 81, 3);
         MoveCursor(c, 3, 26);
         // Row 0 is refused like row 26, so after three bad moves the cursor is still at (7, 9).
         MoveCursor(c, 3, 0);
       },
       7, 9, 0x07, NoCheck},
      {"13 goes to column 1 of the same row",
       [](Console& c) {
         MoveCursor(c, 10, 4);
         WriteText(c, "ab\r");
       },
       1, 4, 0x07, NoCheck},
      {"10 goes one row down in the same column",
       [](Console& c) {
         MoveCursor(c, 10, 4);
         // The line feed does not return to column 1: ab takes the cursor from column 10 to 12,
         // and it stays at 12 on row 5.
         WriteText(c, "ab\n");
       },
       12, 5, 0x07, NoCheck},
      {"WriteLine on row 25 scrolls",
       [](Console& c) {
         MoveCursor(c, 1, 1);
         WriteText(c, "gone");
         MoveCursor(c, 5, 25);
         // After the scroll row 1 holds what row 2 held, which was blank.
         WriteLine(c);
       },
       1, 25, 0x07, [](const Console& c) { EXPECT_EQ(c.cells[0][0].glyph, ' '); }},
      {"writing past column 80 wraps to the next row",
       [](Console& c) {
         MoveCursor(c, 79, 3);
         WriteText(c, "abc");
       },
       2, 4, 0x07,
       [](const Console& c) {
         EXPECT_EQ(c.cells[2][78].glyph, 'a');
         EXPECT_EQ(c.cells[2][79].glyph, 'b');
         EXPECT_EQ(c.cells[3][0].glyph, 'c');
       }},
      {"a run that fills a row to column 80 leaves the cursor on the next row",
       [](Console& c) {
         MoveCursor(c, 1, 3);
         // The wrap comes with the 80th character, not with the one after it: the cursor is
         // already at (1, 4) while row 4 is still blank.
         WriteText(c, std::string(80, 'x'));
       },
       1, 4, 0x07,
       [](const Console& c) {
         EXPECT_EQ(c.cells[2][79].glyph, 'x');
         EXPECT_EQ(c.cells[3][0].glyph, ' ');
       }},
      {"one long text wraps row after row and scrolls at the foot",
       [](Console& c) {
         MoveCursor(c, 71, 24);
         // The ten a's fill columns 71 to 80 of row 24 and the b's fill row 25, which scrolls
         // once. The a's end on row 23, the b's on row 24, and c starts the new row 25, leaving
         // the cursor in column 2.
         WriteText(c, std::string(10, 'a') + std::string(80, 'b') + "c");
       },
       2, 25, 0x07,
       [](const Console& c) {
         EXPECT_EQ(c.cells[22][69].glyph, ' ');
         EXPECT_EQ(c.cells[22][70].glyph, 'a');
         EXPECT_EQ(c.cells[22][79].glyph, 'a');
         EXPECT_EQ(c.cells[23][0].glyph, 'b');
         EXPECT_EQ(c.cells[23][79].glyph, 'b');
         EXPECT_EQ(c.cells[24][0].glyph, 'c');
         EXPECT_EQ(c.cells[24][1].glyph, ' ');
       }},
      {"control codes amid text act where they stand",
       [](Console& c) {
         MoveCursor(c, 1, 5);
         // After abc the cursor is in column 4; 8 takes it to 3, where X replaces c. 13 returns to
         // column 1, where Y replaces a, and 10 drops from column 2 to row 6, so Z lands in column
         // 2.
         WriteText(c, "abc\bX\rY\nZ");
       },
       3, 6, 0x07,
       [](const Console& c) {
         EXPECT_EQ(c.cells[4][0].glyph, 'Y');
         EXPECT_EQ(c.cells[4][1].glyph, 'b');
         EXPECT_EQ(c.cells[4][2].glyph, 'X');
         EXPECT_EQ(c.cells[4][3].glyph, ' ');
         EXPECT_EQ(c.cells[5][0].glyph, ' ');
         EXPECT_EQ(c.cells[5][1].glyph, 'Z');
       }},
      {"8 moves left without erasing, not past column 1; 7 draws nothing",
       [](Console& c) {
         MoveCursor(c, 1, 2);
         // ab leaves column 3; two backspaces reach column 1 and the third has no effect. The
         // letters must survive, since moving left does not blank.
         WriteText(c, "ab\b\b\b\a");
       },
       1, 2, 0x07,
       [](const Console& c) {
         EXPECT_EQ(c.cells[1][0].glyph, 'a');
         EXPECT_EQ(c.cells[1][1].glyph, 'b');
       }},
      {"other control codes are drawn as glyphs",
       [](Console& c) {
         MoveCursor(c, 1, 1);
         // Three glyphs move the cursor from column 1 to 4; 27 is drawn too and starts no escape
         // sequence.
         WriteText(c, "\x18\x19\x1b");
       },
       4, 1, 0x07,
       [](const Console& c) {
         EXPECT_EQ(c.cells[0][0].glyph, 0x18);
         EXPECT_EQ(c.cells[0][2].glyph, 0x1b);
       }},
      {"codes below 14 other than 7, 8, 10 and 13 are glyphs amid long text",
       [](Console& c) {
         MoveCursor(c, 1, 1);
         // 8 letters, 3 codes, 9 letters and 1 code make 21 glyphs, so the cursor ends in column
         // 22. The letter after \x0C must not be a hex digit, or the compiler would read it into
         // the escape.
         WriteText(c, "abcdefgh\x01\x0B\x0Cijklmnopq\x09");
       },
       22, 1, 0x07,
       [](const Console& c) {
         EXPECT_EQ(c.cells[0][7].glyph, 'h');
         EXPECT_EQ(c.cells[0][8].glyph, 0x01);
         EXPECT_EQ(c.cells[0][10].glyph, 0x0C);
         EXPECT_EQ(c.cells[0][19].glyph, 'q');
         EXPECT_EQ(c.cells[0][20].glyph, 0x09);
       }},
      {"SetTextColor above 15 keeps the low bits and blinks",
       [](Console& c) {
         SetTextBackground(c, 3);
         // 0x1E is above 15: its low four bits give colour 0x0E, and blink adds 0x80 over
         // background 0x30, making 0xBE.
         SetTextColor(c, 0x1E);
       },
       1, 1, 0x80 | 0x30 | 0x0E, NoCheck},
      {"SetTextColor within 0..15 clears blink; the background stays",
       [](Console& c) {
         SetTextBackground(c, 3);
         SetTextColor(c, 0x9E);
         // 0x9E has just set blink, so the plain 5 has something to clear; 0x35 remains.
         SetTextColor(c, 5);
       },
       1, 1, 0x35, NoCheck},
      {"SetTextBackground uses the low three bits and keeps blink",
       [](Console& c) {
         SetTextColor(c, 0x12);
         // 12 & 7 is 4, giving 0x40; the blink set by 0x12 must outlast the change.
         SetTextBackground(c, 12);
       },
       1, 1, 0x80 | 0x40 | 0x02, NoCheck},
      {"WriteLabel without a hot letter leaves the cursor right after the text",
       [](Console& c) {
         // The arguments after the text are hot index, column, row, colour and background. Six
         // characters from column 3 end in column 8, the trailing blank included, so 1.00 starts
         // in column 9.
         WriteLabel(c, "Title ", 0, 3, 2, 11, 1);
         WriteText(c, "1.00");
       },
       13, 2, 0x1B,
       [](const Console& c) {
         EXPECT_EQ(c.cells[1][8], (Cell{'1', 0x1B})) << "follows on the same row";
       }},
      {"WriteLabel with hot index 3 at column 3 lights column 5",
       [](Console& c) { WriteLabel(c, "B/W background", 3, 3, 10, 7, 2); }, 6, 10, 0x27,
       [](const Console& c) {
         EXPECT_EQ(c.cells[9][2], (Cell{'B', 0x27}));
         EXPECT_EQ(c.cells[9][4], (Cell{'W', 0x2E})) << "yellow on the label's background";
         EXPECT_EQ(c.cells[9][5], (Cell{' ', 0x27}));
         EXPECT_EQ(c.cells[9][15], (Cell{'d', 0x27}));
       }},
      {"numbers are plain decimals; the version has two decimals",
       [](Console& c) {
         MoveCursor(c, 1, 1);
         WriteNumber(c, 0);
         WriteText(c, " ");
         WriteNumber(c, 255);
         WriteText(c, " ");
         // The argument is in hundredths: 100 shows as 1.00.
         WriteFixed2(c, 100);
       },
       11, 1, 0x07,
       [](const Console& c) {
         const char* expected = "0 255 1.00";
         for (int i = 0; expected[i] != 0; ++i) EXPECT_EQ(c.cells[0][i].glyph, expected[i]) << i;
       }},
  };
  for (const RuleCase& c : cases) {
    // A new console for each case, so cases may rely on the initial cursor (1, 1) and attribute
    // 0x07.
    auto console = std::make_unique<Console>();
    c.act(*console);
    EXPECT_EQ(console->column, c.column) << c.name;
    EXPECT_EQ(console->row, c.row) << c.name;
    EXPECT_EQ(console->attribute, c.attribute) << c.name;
    // The checks inside the lambdas do not name their case; this adds the name to their failures
    // until the iteration ends.
    SCOPED_TRACE(c.name);
    c.check(*console);
  }
}

TEST(Console, ReadsKeysAndTheHalvesOfExtendedKeys) {
  // Declared before the console, which keeps a pointer to it, so that it is destroyed after it.
  test_support::ScriptedKeys keys{'a', 0, test_support::kUp, 27};
  auto console = std::make_unique<Console>();
  console->keys = &keys;
  EXPECT_TRUE(KeyWaiting(*console));
  EXPECT_TRUE(KeyWaiting(*console)) << "KeyWaiting consumes nothing";
  EXPECT_EQ(ReadKeyCode(*console), 'a');
  EXPECT_EQ(ReadKeyCode(*console), 0);
  EXPECT_TRUE(KeyWaiting(*console)) << "the scan code waits";
  EXPECT_EQ(ReadKeyCode(*console), test_support::kUp);
  EXPECT_EQ(ReadKeyCode(*console), 27);
  EXPECT_FALSE(KeyWaiting(*console));
}

TEST(Console, AKeyboardBreakWritesCaretCAndEndsAllOutput) {
  test_support::ScriptedKeys keys{'x', test_support::kBreak, 'y'};
  auto console = std::make_unique<Console>();
  console->keys = &keys;
  MoveCursor(*console, 5, 3);
  // The break is queued behind x at this point, so this text still appears, in columns 5 and 6 of
  // row 3.
  WriteText(*console, "ok");
  EXPECT_EQ(ReadKeyCode(*console), 'x');
  EXPECT_FALSE(console->broken);
  // With x read, the break is next. ^C takes columns 7 and 8, where this text would have begun,
  // and the cursor goes to the start of row 4.
  WriteText(*console, "lost");  // the next output notices the break
  EXPECT_TRUE(console->broken);
  EXPECT_EQ(console->cells[2][6].glyph, '^');
  EXPECT_EQ(console->cells[2][7].glyph, 'C');
  EXPECT_EQ(console->cells[2][8].glyph, ' ') << "nothing after the break is written";
  EXPECT_EQ(console->column, 1);
  EXPECT_EQ(console->row, 4);
  EXPECT_FALSE(KeyWaiting(*console)) << "waiting keys are discarded";
  // y was never read, so a count of zero shows that the break emptied the queue.
  EXPECT_EQ(keys.remaining(), 0u);
  ClearScreen(*console);
  EXPECT_EQ(console->cells[2][6].glyph, '^') << "no output after the break";
}

// Code page 437 as the PC's character generator draws it, sixteen glyphs a
// row, checked glyph by glyph against the Unicode names. Byte 0 shows as a
// blank; 0xE6 is the micro sign (U+00B5), not Greek mu; 0xF9 the bullet
// operator (U+2219) and 0xFA the middle dot (U+00B7); 0xFF the no-break space.
const char* const kCp437Rows[16] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼",       // 0x00
    "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",       // 0x10
    " !\"#$%&'()*+,-./",      // 0x20
    "0123456789:;<=>?",       // 0x30
    "@ABCDEFGHIJKLMNO",       // 0x40
    "PQRSTUVWXYZ[\\]^_",      // 0x50
    "`abcdefghijklmno",       // 0x60
    "pqrstuvwxyz{|}~⌂",       // 0x70
    "ÇüéâäàåçêëèïîìÄÅ",       // 0x80
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",       // 0x90
    "áíóúñÑªº¿⌐¬½¼¡«»",       // 0xA0
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",       // 0xB0
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧",       // 0xC0
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",       // 0xD0
    "αßΓπΣσµτΦΘΩδ∞φε∩",       // 0xE0
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",  // 0xF0
};

// The next UTF-8 character of text from at.
std::string NextCharacter(const char* text, size_t& at) {
  // The lead byte tells the length: 0xC3 starts a two-byte character, 0xE2 a three-byte one, and
  // below 0xC0 the byte stands alone. at must be on a lead byte and is moved past the character.
  size_t length = 1;
  // Plain char may be signed, and a negative value would fail the comparisons below.
  auto lead = static_cast<uint8_t>(text[at]);
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  std::string character(text + at, length);
  at += length;
  return character;
}

TEST(Cp437, MapsEveryByteToItsGlyph) {
  for (int row = 0; row < 16; ++row) {
    size_t at = 0;
    for (int column = 0; column < 16; ++column) {
      int byte = row * 16 + column;
      std::string expected = NextCharacter(kCp437Rows[row], at);
      char out[4];
      // The length is returned, so the string is built from it and not from a terminator.
      int length = Cp437ToUtf8(static_cast<uint8_t>(byte), out);
      EXPECT_EQ(std::string(out, static_cast<size_t>(length)), expected) << "byte " << byte;
    }
    // A seventeenth glyph in a row would leave at short of the terminator.
    EXPECT_EQ(kCp437Rows[row][at], '\0') << "row " << row << " holds 16 glyphs";
  }
  // The way back covers the upper half exactly once each.
  for (int byte = 0x80; byte < 256; ++byte) EXPECT_EQ(UnicodeToCp437(kCp437[byte]), byte);
  // -1 stands for no key byte: A is in the code page, but below the upper half that is mapped
  // back.
  EXPECT_EQ(UnicodeToCp437('A'), -1);
  // This is the glyph of byte 1 in the table above, yet it has no way back.
  EXPECT_EQ(UnicodeToCp437(0x263A), -1) << "control pictures are not keys";
  EXPECT_EQ(UnicodeToCp437(0x4E2D), -1);
}

}  // namespace
}  // namespace tintwell
