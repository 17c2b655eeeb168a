// What a screen needs of the window that shows it, and what is shown when
// the window is smaller: the same on every host.
#pragma once

#include <cstdint>

#include "screen/console.h"

namespace tintwell {

// Each followed by the rows the screen needs and a full stop.
inline constexpr const char* kTooSmallNotice = "Tintwell needs a terminal of at least 80x";
inline constexpr const char* kConsoleTooSmallNotice =
    "Tintwell needs a console window of at least 80x";

// A glyph that shows nothing: the space, and the two bytes the PC drew as one.
inline bool BlankGlyph(uint8_t glyph) {
  return glyph == ' ' || glyph == 0 || glyph == 0xFF;
}

// The rows a screen needs: down to the lowest row that holds anything other
// than blanks in light gray on black. Below it the window may end.
int RowsNeeded(const Console& console);

// The notice for a screen of that many rows, cut to width characters and
// ended with a NUL; returns its length.
int FormatNotice(const char* head, int rows, int width, char (&text)[80]);

// The screen's text without its colours, for a window too small for it:
// the rows down to the lowest that shows a glyph, each to its last glyph.
int PlainTextRows(const Console& console);
int PlainTextLength(const Console& console, int row);  // row 1-based

}  // namespace tintwell
