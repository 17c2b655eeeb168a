#include "terminal/presenter.h"

#include <cstdio>
#include <cstring>

#include "screen/cp437.h"

namespace tintwell {
namespace {

void Append(Presenter& p, const char* bytes, size_t n) {
  if (p.length + n > sizeof p.out) return;  // cannot happen: a frame is far smaller
  std::memcpy(p.out + p.length, bytes, n);
  p.length += n;
}

void Append(Presenter& p, const char* text) {
  Append(p, text, std::strlen(text));
}

void MoveTo(Presenter& p, int row, int column) {
  if (p.cursorRow == row && p.cursorColumn == column) return;
  char move[16];
  int n = std::snprintf(move, sizeof move, "\x1b[%d;%dH", row, column);
  Append(p, move, static_cast<size_t>(n));
  p.cursorRow = row;
  p.cursorColumn = column;
}

void UseAttribute(Presenter& p, uint8_t attribute) {
  if (p.attribute == attribute) return;
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  int fg = (foreground < 8 ? 30 : 90) + AnsiColor(foreground & 7);
  char sgr[24];
  int n = std::snprintf(sgr, sizeof sgr, "\x1b[0;%d;%d%sm", fg, 40 + AnsiColor(background),
                        (attribute & kBlinkBit) != 0 ? ";5" : "");
  Append(p, sgr, static_cast<size_t>(n));
  p.attribute = attribute;
}

void Forget(Presenter& p) {
  p.cursorRow = 0;
  p.cursorColumn = 0;
  p.attribute = -1;
}

void ShowNotice(Presenter& p, int rows) {
  Append(p, "\x1b[0m\x1b[2J\x1b[H");
  char notice[64];
  int n = std::snprintf(notice, sizeof notice, "%s%d.", kTooSmallNotice, rows);
  Append(p, notice, static_cast<size_t>(n < p.width ? n : p.width));
  Forget(p);
  p.noticeShown = true;
  p.valid = false;
}

bool BlankCell(const Cell& cell) {
  return (cell.glyph == ' ' || cell.glyph == 0 || cell.glyph == 0xFF) && cell.attribute == 0x07;
}

bool BlankRow(const Console& console, int row) {
  for (const Cell& cell : console.cells[row - 1]) {
    if (!BlankCell(cell)) return false;
  }
  return true;
}

// Rows 1 to the terminal's height, those that changed.
void PaintFrame(Presenter& p, const Console& console) {
  if (!p.valid) {
    // Whatever the terminal held, even beyond 80x25, is cleared once.
    Append(p, "\x1b[0m\x1b[2J");
    Forget(p);
  }
  int rows = p.height < kRows ? p.height : kRows;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const Cell& cell = console.cells[r][c];
      if (p.valid && cell == p.shown[r][c]) continue;
      MoveTo(p, r + 1, c + 1);
      UseAttribute(p, cell.attribute);
      char glyph[4];
      Append(p, glyph, static_cast<size_t>(Cp437ToUtf8(cell.glyph, glyph)));
      p.shown[r][c] = cell;
      // Without autowrap the cursor stays in the last column.
      p.cursorColumn = c + 2 <= kColumns ? c + 2 : 0;
      if (p.cursorColumn == 0) p.cursorRow = 0;
    }
  }
  // Rows below the terminal's end go unsent: growing, it is repainted whole.
  p.valid = true;
}

}  // namespace

int AnsiColor(int ibm) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[ibm & 7];
}

void SetTerminalSize(Presenter& presenter, int width, int height) {
  presenter.width = width;
  presenter.height = height;
  presenter.valid = false;
  presenter.noticeShown = false;
}

int RowsNeeded(const Console& console) {
  for (int r = kRows; r > 0; --r) {
    if (!BlankRow(console, r)) return r;
  }
  return 0;
}

size_t Present(Presenter& p, const Console& console) {
  p.length = 0;
  int needed = RowsNeeded(console);
  if (p.width < kColumns || p.height < needed) {
    if (!p.noticeShown) ShowNotice(p, needed);
    return p.length;
  }
  p.noticeShown = false;
  PaintFrame(p, console);
  return p.length;
}

size_t PresentFinal(Presenter& p, const Console& console) {
  int lowest = 0;
  int lastColumn[kRows] = {};
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      uint8_t glyph = console.cells[r][c].glyph;
      if (glyph != ' ' && glyph != 0 && glyph != 0xFF) {
        lowest = r + 1;
        lastColumn[r] = c + 1;
      }
    }
  }
  int needed = RowsNeeded(console);
  bool showing = p.valid && !p.noticeShown;
  if (p.width < kColumns || (p.height < needed && !showing)) {
    // Too small for the frame: the last screen's text, plainly and cut to
    // the width, so that what it said is not lost.
    p.length = 0;
    Append(p, "\x1b[0m\x1b[2J\x1b[H");
    for (int r = 0; r < lowest; ++r) {
      for (int c = 0; c < lastColumn[r] && c < p.width; ++c) {
        char glyph[4];
        Append(p, glyph, static_cast<size_t>(Cp437ToUtf8(console.cells[r][c].glyph, glyph)));
      }
      Append(p, "\r\n");
    }
    Forget(p);
    return p.length;
  }
  p.length = 0;
  PaintFrame(p, console);
  Append(p, "\x1b[0m");
  p.attribute = -1;
  if (needed < p.height) {
    MoveTo(p, needed + 1, 1);
    return p.length;
  }
  MoveTo(p, p.height, 1);
  for (int r = p.height + 1; r <= needed; ++r) {
    Append(p, "\r\n");  // scrolls, the new row blank in the default colours
    for (int c = 0; c < kColumns; ++c) {
      const Cell& cell = console.cells[r - 1][c];
      UseAttribute(p, cell.attribute);
      char glyph[4];
      Append(p, glyph, static_cast<size_t>(Cp437ToUtf8(cell.glyph, glyph)));
    }
    Append(p, "\x1b[0m");
    p.attribute = -1;
  }
  Append(p, "\r\n");  // the last row holds text: scroll it up once
  Forget(p);
  p.valid = false;
  return p.length;
}

}  // namespace tintwell
