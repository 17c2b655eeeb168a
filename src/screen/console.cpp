/*
 * Text reaches the cell grid through PutRaw, which lays down printable runs itself and hands
 * control bytes and the row's last cell to PutByte, where wrapping and scrolling happen. The
 * public writes and key reads consult CheckBreak first, so once broken is set, output is dropped
 * and key reads return at once, while cursor moves and color changes still act. Cells take the
 * attribute current when they are written, so colors must be set before the text or the clear they
 * apply to.
 */
#include "screen/console.h"

#include <cstring>

namespace tintwell {
namespace {

void Blank(Console& console, int row) {
  const Cell blank{' ', console.attribute};
  for (Cell& cell : console.cells[row]) cell = blank;
}

// Leaves the column alone, so a new line at the left edge needs CR as well. On row 25 the cursor
// stays and the rows move up instead.
void LineFeed(Console& console) {
  if (console.row < kRows) {
    ++console.row;
    return;
  }
  std::memmove(console.cells[0], console.cells[1], sizeof console.cells - sizeof console.cells[0]);
  Blank(console, kRows - 1);
}

void PutByte(Console& console, uint8_t byte) {
  switch (byte) {
    case 13: console.column = 1; return;
    case 10: LineFeed(console); return;
    case 7: return;  // the bell: a model has nothing to ring
    case 8:
      if (console.column > 1) --console.column;
      return;
    default: break;
  }
  console.cells[console.row - 1][console.column - 1] = Cell{byte, console.attribute};
  if (console.column < kColumns) {
    ++console.column;
  } else {
    console.column = 1;
    LineFeed(console);
  }
}

// 7, 8, 10 and 13 as bits.
constexpr uint32_t kControls = (1U << 7) | (1U << 8) | (1U << 10) | (1U << 13);

bool Control(uint8_t byte) {
  return byte < 14 && ((kControls >> byte) & 1U) != 0;
}

// Printable runs are laid into the row in one go, as they neither wrap nor
// scroll until the row's last cell; only that cell and the control bytes
// take the byte-at-a-time path.
void PutRaw(Console& console, std::string_view text) {
  size_t next = 0;
  while (next < text.size()) {
    // Taken afresh on each pass, since PutByte may have moved to another row or scrolled.
    Cell* const row = console.cells[console.row - 1];
    const uint8_t attribute = console.attribute;
    int column = console.column - 1;
    // Stops short of the row's last cell, the one that wraps.
    const size_t room = static_cast<size_t>(kColumns - console.column);
    // At column 78, room is 2: columns 78 and 79 are filled here and column 80 goes to PutByte. At
    // column 80, room is 0 and the byte goes straight there.
    const size_t stop = text.size() - next > room ? next + room : text.size();
    // Eight bytes at a time while none of them is below 14, so none can be
    // a control code.
    while (stop - next >= 8) {
      uint64_t eight = 0;
      std::memcpy(&eight, text.data() + next, sizeof eight);
      constexpr uint64_t kOnes = ~uint64_t{0} / 255;
      // Subtracting 14 sets the top bit of a byte below 14, and ~eight discards bytes that had it
      // already. Bytes such as 9 also stop this loop; the one below then tests exactly.
      if (((eight - kOnes * 14) & ~eight & kOnes * 0x80) != 0) break;
      for (int i = 0; i < 8; ++i) {
        row[column + i] = Cell{static_cast<uint8_t>(text[next + i]), attribute};
      }
      column += 8;
      next += 8;
    }
    for (; next < stop; ++next) {
      const auto byte = static_cast<uint8_t>(text[next]);
      if (Control(byte)) break;
      row[column++] = Cell{byte, attribute};
    }
    // The cursor must be stored before PutByte, which places its byte by it.
    console.column = static_cast<uint8_t>(column + 1);
    if (next < text.size()) PutByte(console, static_cast<uint8_t>(text[next++]));
  }
}

}  // namespace

bool CheckBreak(Console& console) {
  if (console.broken) return true;
  if (console.keys == nullptr || !console.keys->BreakPending()) return false;
  console.keys->DiscardKeys();
  // PutRaw, not WriteText: broken is still false here, so WriteText would enter this function
  // again.
  PutRaw(console, "^C\r\n");
  console.broken = true;
  return true;
}

void ClearScreen(Console& console) {
  if (CheckBreak(console)) return;
  for (int r = 0; r < kRows; ++r) Blank(console, r);
  ++console.clears;
  console.column = 1;
  console.row = 1;
}

void MoveCursor(Console& console, uint8_t column, uint8_t row) {
  // A position off the screen is ignored whole, which keeps the cursor within the bounds that the
  // cell indexing relies on.
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  console.column = column;
  console.row = row;
}

void SetTextColor(Console& console, uint8_t color) {
  uint8_t background = console.attribute & 0x70;
  // Any high bit in color means blink: 0x1E over attribute 0x17 gives 0x9E, with background 1
  // kept.
  uint8_t blink = (color & 0xF0) != 0 ? kBlinkBit : 0;
  console.attribute = static_cast<uint8_t>(blink | background | (color & 0x0F));
}

void SetTextBackground(Console& console, uint8_t color) {
  console.attribute = static_cast<uint8_t>((console.attribute & 0x8F) | ((color & 7) << 4));
}

void WriteText(Console& console, std::string_view text) {
  if (CheckBreak(console)) return;
  PutRaw(console, text);
}

void WriteLine(Console& console) {
  WriteText(console, "\r\n");
}

void WriteNumber(Console& console, unsigned value) {
  char digits[10];
  int count = 0;
  // Runs at least once so that 0 prints a digit. Digits come lowest first, 407 as 7, 0, 4, and are
  // reversed below.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[10];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  WriteText(console, std::string_view(text, static_cast<size_t>(count)));
}

void WriteFixed2(Console& console, unsigned hundredths) {
  WriteNumber(console, hundredths / 100);
  // The tens digit is written even when zero: 105 gives "1" and then ".05".
  char fraction[3] = {'.', static_cast<char>('0' + hundredths / 10 % 10),
                      static_cast<char>('0' + hundredths % 10)};
  WriteText(console, std::string_view(fraction, 3));
}

bool KeyWaiting(Console& console) {
  if (CheckBreak(console)) return false;
  return console.keys != nullptr && console.keys->KeyWaiting();
}

uint8_t ReadKeyCode(Console& console) {
  if (CheckBreak(console) || console.keys == nullptr) return 0;
  console.keys->WaitForKey();
  // The wait may have ended on a break with no key queued, and reading then would block.
  if (CheckBreak(console)) return 0;
  return console.keys->ReadKeyCode();
}

void WaitForKey(Console& console) {
  if (CheckBreak(console) || console.keys == nullptr) return;
  console.keys->WaitForKey();
  CheckBreak(console);
}

void WriteLabel(Console& console, std::string_view text, uint8_t hot, uint8_t column, uint8_t row,
                uint8_t foreground, uint8_t background) {
  SetTextColor(console, foreground);
  SetTextBackground(console, background);
  MoveCursor(console, column, row);
  WriteText(console, text);
  // hot counts from 1, and a value past the text is ignored. With hot 3 at column 10, the third
  // character is rewritten at column 12.
  if (hot != 0 && hot <= text.size()) {
    MoveCursor(console, static_cast<uint8_t>(column + hot - 1), row);
    SetTextColor(console, kHotColor);
    WriteText(console, std::string_view(text.data() + hot - 1, 1));  // bounds checked above
    SetTextColor(console, foreground);
  }
}

}  // namespace tintwell
