// Shows the console model on an ECMA-48 terminal: only the cells that differ
// from what the terminal shows, each SGR naming only what changed, each
// cursor move the shortest that lands there, all of a frame in one buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/console.h"
#include "screen/too_small.h"
#include "terminal/palette.h"

namespace tintwell {

struct Presenter {
  Palette palette = Palette::Ansi;
  bool utf8 = true;             // false: the locale's 8-bit set, line glyphs by VT100 line drawing
  Cell shown[kRows][kColumns];  // what the terminal holds now
  bool valid = false;           // false: repaint everything next time
  bool noticeShown = false;     // the terminal shows the too-small notice
  int width = kColumns;
  int height = kRows;
  int cursorRow = 0;  // where the terminal's cursor is, 1-based; 0: unknown
  int cursorColumn = 0;
  int attribute = -1;   // the terminal's current attribute; -1: unknown, -2: reset
  char designated = 0;  // the G0 set in use when not UTF-8: 'B', '0'; 0: unknown
  char out[64 * 1024];
  size_t length = 0;
};

// The terminal's size changed: everything is painted again.
void SetTerminalSize(Presenter& presenter, int width, int height);

// Fills presenter.out with what brings the terminal up to the model;
// returns its length (0 when nothing changed).
size_t Present(Presenter& presenter, const Console& console);

// The last frame, then the cursor at column 1 below the lowest row it needs
// (scrolling once when that is the terminal's last row) and the attributes
// reset. Rows below a frame that is on the terminal, such as messages at the
// foot, scroll it as lines printed on its last row do. On a terminal too
// small for the frame, the frame's text as plain lines instead.
size_t PresentFinal(Presenter& presenter, const Console& console);

// IBM text palette index to the ANSI colour index.
int AnsiColor(int ibm);

}  // namespace tintwell
