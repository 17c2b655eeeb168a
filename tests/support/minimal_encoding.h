// The bar for the presenter's bytes: the fewest that bring a terminal from
// one frame to the next. The glyphs of the changed cells as UTF-8; for each
// run of changed cells the cheapest cursor move to its start; an SGR only
// where the attribute changes, in its shortest form; no erase sequences.
// Found by searching over the terminal's primitive sequences, so that it
// owes nothing to the presenter's own rules.
#pragma once

#include <cstddef>

#include "screen/console.h"
#include "terminal/presenter.h"

namespace tintwell::testing {

class MinimalEncoding {
 public:
  explicit MinimalEncoding(Palette palette) : palette_(palette) {}

  // Bytes from the frame the terminal shows (nullptr: a terminal in an
  // unknown state) to after; the cursor and the pen carry on to the next.
  size_t Transition(const Console* before, const Console& after);

 private:
  struct Pen {
    bool known = false;   // false: whatever some other program left set
    int foreground = -1;  // -1: the terminal's default
    int background = -1;
    bool blink = false;
  };
  size_t Move(int row, int column) const;
  size_t Sgr(const Pen& to) const;

  Palette palette_;
  int row_ = 0;  // 1-based; 0: unknown
  int column_ = 0;
  Pen pen_;
};

}  // namespace tintwell::testing
