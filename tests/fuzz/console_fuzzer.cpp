// Arbitrary console operations, each done twice: by the console, whose text
// goes into the row eight bytes at a time where it can, and by a reference
// that writes one byte at a time by the console's rules. The two must agree
// cell for cell, in the cursor and in the attribute, after every operation;
// the cursor stays on the screen and no byte outside the grid changes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "screen/console.h"

using namespace tintwell;

namespace {

// The console sits between two filled guards in one object, so a write that runs off either end of
// it lands in bytes that are checked afterwards.
struct Guarded {
  uint8_t before[64];
  Console console;
  uint8_t after[64];
};

// The rules for one byte, written out plainly.
void ReferenceLineFeed(Console& c) {
  // Rows count from 1. Above the bottom row a line feed just moves down; on it the cursor stays
  // and the grid scrolls. The column is kept either way.
  if (c.row < kRows) {
    ++c.row;
    return;
  }
  // Going from the top down, a row is copied up before the next one overwrites it.
  for (int r = 1; r < kRows; ++r) {
    for (int col = 0; col < kColumns; ++col) c.cells[r - 1][col] = c.cells[r][col];
  }
  // The freed row takes the current attribute, not that of the text that scrolled away.
  for (Cell& cell : c.cells[kRows - 1]) cell = Cell{' ', c.attribute};
}

// Codes 13, 10, 7 and 8 are never drawn: 7 changes nothing, and 8 steps back without erasing and
// stops at column 1. Any other byte fills a cell.
void ReferenceByte(Console& c, uint8_t byte) {
  if (byte == 13) {
    c.column = 1;
  } else if (byte == 10) {
    ReferenceLineFeed(c);
  } else if (byte == 7) {
  } else if (byte == 8) {
    if (c.column > 1) --c.column;
  } else {
    // The cursor counts from 1 and the grid from 0, so the top left corner, 1 and 1, is
    // cells[0][0].
    c.cells[c.row - 1][c.column - 1] = Cell{byte, c.attribute};
    if (c.column < kColumns) {
      ++c.column;
    } else {
      // The wrap happens at once, not when the next byte comes, so filling the last cell of the
      // bottom row scrolls the screen.
      c.column = 1;
      ReferenceLineFeed(c);
    }
  }
}

void ReferenceText(Console& c, std::string_view text) {
  for (char byte : text) ReferenceByte(c, static_cast<uint8_t>(byte));
}

// Writes the whole text first, then the hot letter again over itself in its own color. The cursor
// is left just after that letter, not after the text.
void ReferenceLabel(Console& c, std::string_view text, uint8_t hot, uint8_t column, uint8_t row,
                    uint8_t foreground, uint8_t background) {
  SetTextColor(c, foreground);
  SetTextBackground(c, background);
  MoveCursor(c, column, row);
  ReferenceText(c, text);
  // Besides matching the label's rule, this keeps substr from throwing: a hot of 0 would ask for a
  // position far past the end.
  if (hot == 0 || hot > text.size()) return;  // callers give a hot letter inside the text
  // The hot letter counts from 1: column 10 with hot 3 gives 12. The sum is cut to a byte, so 250
  // with hot 10 gives 3.
  MoveCursor(c, static_cast<uint8_t>(column + hot - 1), row);
  SetTextColor(c, kHotColor);
  ReferenceText(c, text.substr(hot - 1, 1));
  SetTextColor(c, foreground);
}

bool Same(const Console& a, const Console& b) {
  return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.column == b.column &&
         a.row == b.row && a.attribute == b.attribute;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Guarded g;
  static Console reference;
  std::memset(g.before, 0x5A, sizeof g.before);
  std::memset(g.after, 0x5A, sizeof g.after);
  // Both consoles are static and must start afresh, or one input's result would depend on the
  // input before.
  g.console = Console{};
  reference = Console{};
  Console& c = g.console;
  Console& r = reference;
  size_t at = 0;
  // Past the end it gives 0, so an operation cut short still runs with whole arguments.
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    switch (next() % 9) {
      case 0:
        // Clearing, moving and coloring use the same functions on both sides, so comparing the two
        // tests the writing, not these.
        ClearScreen(c);
        ClearScreen(r);
        break;
      case 1: {
        uint8_t column = next();
        uint8_t row = next();
        MoveCursor(c, column, row);
        MoveCursor(r, column, row);
        break;
      }
      case 2: {
        uint8_t color = next();
        SetTextColor(c, color);
        SetTextColor(r, color);
        break;
      }
      case 3: {
        uint8_t color = next();
        SetTextBackground(c, color);
        SetTextBackground(r, color);
        break;
      }
      case 4: {
        size_t n = next();
        // Can't underflow, since at never passes size.
        if (n > size - at) n = size - at;
        std::string_view text(reinterpret_cast<const char*>(data + at), n);
        WriteText(c, text);
        ReferenceText(r, text);
        at += n;
        break;
      }
      case 5:
        WriteLine(c);
        ReferenceText(r, "\r\n");
        break;
      case 6: {
        // The two bytes may be read in either order, as the product is the same. The largest, 255
        // * 257 * 255, is 16,711,425 and fits the buffer.
        unsigned value = static_cast<unsigned>(next()) * 257u * next();
        WriteNumber(c, value);
        char digits[16];
        int n = std::snprintf(digits, sizeof digits, "%u", value);
        ReferenceText(r, std::string_view(digits, static_cast<size_t>(n)));
        break;
      }
      case 7: {
        // Separate declarators are evaluated from left to right, so the input bytes map to these
        // in a fixed order.
        uint8_t hot = next(), column = next(), row = next(), fg = next(), bg = next();
        size_t n = next();
        if (n > size - at) n = size - at;
        std::string_view text(reinterpret_cast<const char*>(data + at), n);
        WriteLabel(c, text, hot, column, row, fg, bg);
        ReferenceLabel(r, text, hot, column, row, fg, bg);
        at += n;
        break;
      }
      default: {
        unsigned hundredths = next();
        WriteFixed2(c, hundredths);
        char digits[16];
        // Pads the fraction to two digits: 5 gives 0.05 and 255 gives 2.55.
        int n = std::snprintf(digits, sizeof digits, "%u.%02u", hundredths / 100, hundredths % 100);
        ReferenceText(r, std::string_view(digits, static_cast<size_t>(n)));
        break;
      }
    }
    // Checked apart from the comparison, which would pass if both cursors left the screen
    // together.
    if (c.column < 1 || c.column > kColumns || c.row < 1 || c.row > kRows) std::abort();
    if (!Same(c, r)) std::abort();
  }
  for (uint8_t byte : g.before)
    if (byte != 0x5A) std::abort();
  for (uint8_t byte : g.after)
    if (byte != 0x5A) std::abort();
  return 0;
}
