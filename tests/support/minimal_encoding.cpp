#include "support/minimal_encoding.h"

#include <array>
#include <map>
#include <string>
#include <vector>

#include "screen/cp437.h"

namespace tintwell::testing {
namespace {

size_t Digits(int n) {
  return n < 10 ? 1 : n < 100 ? 2 : 3;
}

// CSI with one numeric parameter, left out when it is the default 1.
size_t Csi(int n) {
  return 3 + (n == 1 ? 0 : Digits(n));
}

size_t Cup(int row, int column) {
  return 3 + (row == 1 ? 0 : Digits(row)) + (column == 1 ? 0 : 1 + Digits(column));
}

size_t Utf8Length(uint8_t glyph) {
  uint32_t point = kCp437[glyph];
  return point < 0x80 ? 1 : point < 0x800 ? 2 : 3;
}

// The parameter that sets one colour, as text.
std::string ColourParameter(Palette palette, int ibm, bool foreground) {
  static constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  static constexpr unsigned kPc[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                       0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                       0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  if (palette == Palette::Pc) {
    unsigned rgb = kPc[ibm];
    return std::string(foreground ? "38;2;" : "48;2;") + std::to_string(rgb >> 16) + ";" +
           std::to_string((rgb >> 8) & 0xFF) + ";" + std::to_string(rgb & 0xFF);
  }
  int base = foreground ? (ibm < 8 ? 30 : 90) : 40;
  return std::to_string(base + kAnsiOrder[ibm & 7]);
}

}  // namespace

// Every SGR a terminal could be sent here: an optional reset first (an empty
// parameter, the shortest way to write 0), then any of the target's
// foreground, its background and blink on or off. Each is played on the pen
// and the cheapest that ends exactly on the target counts.
size_t MinimalEncoding::Sgr(const Pen& to) const {
  if (pen_.known && pen_.foreground == to.foreground && pen_.background == to.background &&
      pen_.blink == to.blink) {
    return 0;
  }
  std::string fg = ColourParameter(palette_, to.foreground, true);
  std::string bg = ColourParameter(palette_, to.background, false);
  size_t best = SIZE_MAX;
  for (int set = 0; set < 32; ++set) {
    bool reset = (set & 1) != 0, setFg = (set & 2) != 0, setBg = (set & 4) != 0;
    bool blinkOn = (set & 8) != 0, blinkOff = (set & 16) != 0;
    if (blinkOn && blinkOff) continue;
    Pen pen = pen_;
    std::vector<std::string> parameters;
    if (reset) {
      pen = Pen{true, -1, -1, false};
      parameters.emplace_back("");
    }
    if (setFg) {
      pen.foreground = to.foreground;
      parameters.push_back(fg);
    }
    if (setBg) {
      pen.background = to.background;
      parameters.push_back(bg);
    }
    if (blinkOn) {
      pen.blink = true;
      parameters.emplace_back("5");
    }
    if (blinkOff) {
      pen.blink = false;
      parameters.emplace_back("25");
    }
    if (!pen.known || pen.foreground != to.foreground || pen.background != to.background ||
        pen.blink != to.blink) {
      continue;
    }
    size_t bytes = 3 + parameters.size() - 1;  // ESC [ ... m and the separators
    for (const std::string& parameter : parameters) bytes += parameter.size();
    if (bytes < best) best = bytes;
  }
  return best;
}

// Dijkstra over the cursor positions of an 80x25 terminal with autowrap
// off. A full position reaches any cell from anywhere; the rest move from
// where the cursor is: a column or a row alone, a relative step of n, CR, BS,
// index and reverse index, and LF from column 1 only (whether the tty turns
// it into CR LF or not, it lands in column 1 of the next row).
size_t MinimalEncoding::Move(int row, int column) const {
  if (row == row_ && column == column_) return 0;
  // The same moves come back frame after frame.
  static std::map<std::array<int, 4>, size_t> known;
  const std::array<int, 4> key{row_, column_, row, column};
  if (auto found = known.find(key); found != known.end()) return found->second;
  constexpr int kCells = kRows * kColumns;
  const int target = (row - 1) * kColumns + column - 1;
  // A full position is the most any move costs: no path beyond it counts.
  const size_t bound = Cup(row, column);
  std::vector<size_t> cost(kCells, SIZE_MAX);
  // Costs are small whole numbers: a bucket for each.
  std::vector<std::vector<int>> buckets(bound + 1);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const int k = (r - 1) * kColumns + c - 1;
      cost[k] = r == row_ && c == column_ ? 0 : Cup(r, c);
      if (cost[k] < bound) buckets[cost[k]].push_back(k);
    }
  }
  std::vector<bool> done(kCells, false);
  for (size_t level = 0; level < bound; ++level) {
    for (size_t i = 0; i < buckets[level].size(); ++i) {
      const int here = buckets[level][i];
      if (done[here] || cost[here] != level) continue;
      if (here == target) return known[key] = level;
      done[here] = true;
      const int r = here / kColumns + 1, c = here % kColumns + 1;
      const size_t base = cost[here];
      auto relax = [&](int toRow, int toColumn, size_t step) {
        size_t& slot = cost[(toRow - 1) * kColumns + toColumn - 1];
        if (base + step >= slot) return;
        slot = base + step;
        if (slot < bound) buckets[slot].push_back((toRow - 1) * kColumns + toColumn - 1);
      };
      for (int k = 1; k <= kColumns; ++k) {
        if (k == c) continue;
        relax(r, k, Csi(k));                      // column alone
        relax(r, k, Csi(k > c ? k - c : c - k));  // forward or back by n
      }
      for (int k = 1; k <= kRows; ++k) {
        if (k == r) continue;
        relax(k, c, Csi(k));                      // row alone
        relax(k, c, Csi(k > r ? k - r : r - k));  // down or up by n
      }
      relax(r, 1, 1);                               // CR
      if (c > 1) relax(r, c - 1, 1);                // BS
      if (r < kRows) relax(r + 1, c, 2);            // index
      if (r > 1) relax(r - 1, c, 2);                // reverse index
      if (c == 1 && r < kRows) relax(r + 1, 1, 1);  // LF
    }
  }
  return known[key] = bound;
}

size_t MinimalEncoding::Transition(const Console* before, const Console& after) {
  size_t bytes = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const Cell& cell = after.cells[r][c];
      if (before != nullptr && before->cells[r][c] == cell) continue;
      bytes += Move(r + 1, c + 1);
      Pen pen{true, cell.attribute & 0x0F, (cell.attribute >> 4) & 0x07,
              (cell.attribute & kBlinkBit) != 0};
      bytes += Sgr(pen);
      pen_ = pen;
      bytes += Utf8Length(cell.glyph);
      row_ = r + 1;
      column_ = c + 2 <= kColumns ? c + 2 : kColumns;
    }
  }
  return bytes;
}

}  // namespace tintwell::testing
