// The bar the presenter's bytes are held to, by its tests and by the
// benchmark: the fewest bytes that bring a terminal (autowrap off, UTF-8)
// from one frame to the next. The glyphs of the changed cells as UTF-8;
// before each run of them, the cheapest cursor move that lands on its first
// cell; an SGR only where the attribute changes, in its shortest form; no
// erasing, and no unchanged cell written again. Found by searching over the
// terminal's primitive sequences, so that it owes nothing to the
// presenter's own rules.
#pragma once

#include <cstddef>

#include "screen/console.h"
#include "terminal/presenter.h"

namespace tintwell {

using CellGrid = Cell[kRows][kColumns];

// What the terminal holds between cells: the cursor, 1-based (row 0 when
// not known), and the attribute (-1 when not known: whatever some other
// program left set).
struct Pen {
  int row = 0;
  int column = 0;
  int attribute = -1;
};

// Bytes of the cheapest cursor move from the pen to (row, column).
int MoveBytes(const Pen& pen, int row, int column);
// Bytes of the shortest SGR from one attribute (-1: not known) to another.
int SgrBytes(Palette palette, int from, int to);
// Bytes for the cells of after that differ from before (every cell when
// before is null); leaves the pen where the terminal's would be.
size_t MinimalBytes(Palette palette, const CellGrid* before, const CellGrid& after, Pen& pen);

}  // namespace tintwell
