// The fewest bytes that bring a terminal (autowrap off, 16 ANSI colours,
// UTF-8) from one frame to the next: the glyphs of the changed cells; before
// each run of them, the cheapest move that lands on its first cell; an SGR
// only where the attribute changes, in its shortest form; no erasing. The
// yardstick the benchmark holds the presenter's output against.
#pragma once

#include <cstddef>

#include "screen/console.h"

namespace tintwell {

struct Frame {
  Cell cells[kRows][kColumns];
};

// What the terminal holds between frames: the cursor, 1-based (row 0 when
// not known), and the attribute (-1 when not known).
struct Pen {
  int row = 0;
  int column = 0;
  int attribute = -1;
};

// Bytes of the cheapest cursor move from the pen to (row, column).
int MoveBytes(const Pen& pen, int row, int column);
// Bytes of the shortest SGR from one attribute (-1: not known) to another.
int SgrBytes(int from, int to);
// Bytes for the cells of after that differ from before (every cell when
// before is null); leaves the pen where the terminal's would be.
size_t MinimalBytes(const Frame* before, const Frame& after, Pen& pen);

}  // namespace tintwell
