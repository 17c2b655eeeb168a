#include "minimal_encoding.h"

#include <algorithm>

#include "screen/cp437.h"

namespace tintwell {
namespace {

int Digits(int n) {
  return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

// ESC [ n letter, where n = 1 may be left out.
int CountedMove(int n) {
  return 3 + (n == 1 ? 0 : Digits(n));
}

int Absolute(int row, int column) {
  if (row == 1 && column == 1) return 3;    // ESC [ H
  if (column == 1) return 3 + Digits(row);  // ESC [ r H
  return 4 + Digits(row) + Digits(column);  // ESC [ r ; c H
}

int Horizontal(int from, int to) {
  if (from == to) return 0;
  int best = 3 + (to == 1 ? 0 : Digits(to));  // ESC [ c G
  if (to == 1) best = std::min(best, 1);      // CR
  if (to > from) best = std::min(best, CountedMove(to - from));
  if (to > 1) best = std::min(best, 1 + CountedMove(to - 1));                 // CR, then forward
  if (to < from) best = std::min({best, from - to, CountedMove(from - to)});  // BS or back
  return best;
}

int Vertical(int from, int to) {
  if (from == to) return 0;
  int best = 3 + (to == 1 ? 0 : Digits(to));                                  // ESC [ r d
  if (to > from) best = std::min({best, to - from, CountedMove(to - from)});  // LF or down
  if (to < from) best = std::min(best, CountedMove(from - to));
  return best;
}

}  // namespace

int MoveBytes(const Pen& pen, int row, int column) {
  if (pen.row == 0) return Absolute(row, column);
  if (pen.row == row && pen.column == column) return 0;
  return std::min(Absolute(row, column), Vertical(pen.row, row) + Horizontal(pen.column, column));
}

// Each colour takes two digits (30-37, 90-97, 40-47); blink is 5 and 25.
int SgrBytes(int from, int to) {
  if (from == to) return 0;
  int blinkOn = (to & kBlinkBit) != 0 ? 1 : 0;
  int reset = 3 + 1 + 3 + 3 + blinkOn * 2;  // ESC [ 0 ; f f ; b b [; 5] m
  if (from < 0) return reset;
  int length = 0;
  int parts = 0;
  if ((from & 0x0F) != (to & 0x0F)) length += 2, ++parts;
  if ((from & 0x70) != (to & 0x70)) length += 2, ++parts;
  if ((from & 0x80) != (to & 0x80)) length += blinkOn != 0 ? 1 : 2, ++parts;
  return std::min(reset, 3 + length + parts - 1);
}

size_t MinimalBytes(const Frame* before, const Frame& after, Pen& pen) {
  size_t bytes = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const Cell& cell = after.cells[r][c];
      if (before != nullptr && before->cells[r][c] == cell) continue;
      bytes += static_cast<size_t>(MoveBytes(pen, r + 1, c + 1));
      bytes += static_cast<size_t>(SgrBytes(pen.attribute, cell.attribute));
      char utf8[4];
      bytes += static_cast<size_t>(Cp437ToUtf8(cell.glyph, utf8));
      pen.row = r + 1;
      pen.column = std::min(c + 2, kColumns);  // autowrap is off: the last column keeps it
      pen.attribute = cell.attribute;
    }
  }
  return bytes;
}

}  // namespace tintwell
