// Shows the console model on an ECMA-48 terminal: only the cells that differ
// from what the terminal shows, each SGR naming only what changed, each
// cursor move the shortest that lands there, all of a frame in one buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/console.h"

namespace tintwell {

// Followed by the rows the screen needs and a full stop.
inline constexpr const char* kTooSmallNotice = "Tintwell needs a terminal of at least 80x";

// How colours reach the terminal: as its own 16 ANSI colours, or as the
// PC's exact colours in 24-bit form.
enum class Palette : uint8_t { Ansi, Pc };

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

// The rows a screen needs: down to the lowest row that holds anything other
// than blanks in light gray on black. Below it the terminal may end.
int RowsNeeded(const Console& console);

// From the environment's COLORTERM and TINTWELL_PALETTE (either may be
// null): the PC's colours where the terminal says it takes 24-bit colour,
// unless TINTWELL_PALETTE=pc or =ansi says otherwise.
Palette ChoosePalette(const char* colorterm, const char* choice);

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
