// The text console as a pure in-memory model: 80x25 cells of code page 437
// bytes and attribute bytes, a cursor and a current attribute, with every
// rule of the console (wrap, scroll, carriage return, line feed) and the
// label primitive. What shows it on a real terminal lives elsewhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace tintwell {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

// Attribute byte: foreground bits 0-3, background bits 4-6, blink bit 7.
inline constexpr uint8_t kBlinkBit = 0x80;
inline constexpr uint8_t kHotColor = 14;  // yellow

struct Cell {
  uint8_t glyph = ' ';
  uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

// Where key codes come from: a scripted queue in tests, the terminal when
// running. Ctrl-Break arrives out of band, as BreakPending.
struct KeySource {
  virtual bool KeyWaiting() = 0;      // never blocks, never consumes
  virtual uint8_t ReadKeyCode() = 0;  // blocks until a key comes
  virtual void WaitForKey() = 0;      // blocks until a key or a break comes
  virtual bool BreakPending() = 0;
  virtual void DiscardKeys() = 0;

 protected:
  // Never deleted through this type, so no deleting destructor that would
  // need the C++ runtime's operator delete.
  ~KeySource() = default;
};

struct Console {
  Cell cells[kRows][kColumns];
  uint8_t column = 1;  // 1-based, column first
  uint8_t row = 1;
  uint8_t attribute = 0x07;
  KeySource* keys = nullptr;
  bool broken = false;  // a keyboard break has ended the run
  uint32_t clears = 0;  // how many times the screen was cleared
};

void ClearScreen(Console& console);
void MoveCursor(Console& console, uint8_t column, uint8_t row);
void SetTextColor(Console& console, uint8_t color);
void SetTextBackground(Console& console, uint8_t color);
void WriteText(Console& console, std::string_view text);
void WriteLine(Console& console);
// Decimal, without leading zeros or blanks.
void WriteNumber(Console& console, unsigned value);
// The number with two decimals, as 1.0 gives "1.00".
void WriteFixed2(Console& console, unsigned hundredths);

bool KeyWaiting(Console& console);
uint8_t ReadKeyCode(Console& console);
// Blocks until KeyWaiting would be true or a break has ended the run.
void WaitForKey(Console& console);

// Places text at (column, row) in foreground on background and, when hot is
// not 0, writes the hot-th character again in yellow. Leaves the attribute
// at foreground on background and the cursor after the last character
// written.
void WriteLabel(Console& console, std::string_view text, uint8_t hot, uint8_t column, uint8_t row,
                uint8_t foreground, uint8_t background);

// Checks for a keyboard break, as every key read and output does; true once
// the run has been broken off.
bool CheckBreak(Console& console);

}  // namespace tintwell
