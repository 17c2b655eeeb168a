/*
 * Measures how much of the console is in use by scanning from the bottom row up, or from the right
 * column left, until something turns up. RowsNeeded counts a coloured blank as content, while the
 * plain-text pair looks at glyphs alone.
 */
#include "screen/too_small.h"

#include <cstdio>
#include <cstring>

namespace tintwell {
namespace {

bool BlankCell(const Cell& cell) {
  return BlankGlyph(cell.glyph) && cell.attribute == 0x07;
}

bool BlankRow(const Console& console, int row) {
  // Mostly the row is spaces in the default colours, which one compare settles.
  static constexpr Cell kSpaces[kColumns]{};
  // Rows blanked with glyph 0 or 0xFF fail this byte compare and are settled by the loop.
  if (std::memcmp(console.cells[row - 1], kSpaces, sizeof kSpaces) == 0) return true;
  for (const Cell& cell : console.cells[row - 1]) {
    if (!BlankCell(cell)) return false;
  }
  return true;
}

}  // namespace

int RowsNeeded(const Console& console) {
  for (int r = kRows; r > 0; --r) {
    if (!BlankRow(console, r)) return r;
  }
  return 0;
}

int FormatNotice(const char* head, int rows, int width, char (&text)[80]) {
  int n = std::snprintf(text, sizeof text, "%s%d.", head, rows);
  if (n < 0) n = 0;
  // snprintf returns the length the uncut text would have had, which may lie past the buffer.
  if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;
  if (n > width) n = width < 0 ? 0 : width;
  text[n] = '\0';
  return n;
}

int PlainTextRows(const Console& console) {
  for (int r = kRows; r > 0; --r) {
    if (PlainTextLength(console, r) > 0) return r;
  }
  return 0;
}

int PlainTextLength(const Console& console, int row) {
  for (int c = kColumns; c > 0; --c) {
    if (!BlankGlyph(console.cells[row - 1][c - 1].glyph)) return c;
  }
  return 0;
}

}  // namespace tintwell
