#include "minimal_encoding.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "screen/cp437.h"

namespace tintwell {
namespace {

int Digits(int n) {
  return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

// CSI with one parameter, left out where it is the default 1.
int Csi(int n) {
  return 3 + (n == 1 ? 0 : Digits(n));
}

// A full position, each part left out where it is 1: it reaches any cell
// from anywhere, so no move costs more.
int Position(int row, int column) {
  return 3 + (row == 1 ? 0 : Digits(row)) + (column == 1 ? 0 : 1 + Digits(column));
}

// Dijkstra over the cells of an 80x25 terminal with autowrap off, with
// costs small enough for a bucket each. Besides a full position: a column
// or a row alone, a relative step of n, CR, BS, index and reverse index, and
// LF from column 1 only (whether the tty turns it into CR LF or not, it
// lands in column 1 of the next row).
int SearchMove(int fromRow, int fromColumn, int row, int column) {
  constexpr int kCells = kRows * kColumns;
  const int target = (row - 1) * kColumns + column - 1;
  const int bound = Position(row, column);
  std::vector<int> cost(kCells, bound);
  std::vector<std::vector<int>> buckets(static_cast<size_t>(bound));
  auto reach = [&](int r, int c, int bytes) {
    const int at = (r - 1) * kColumns + c - 1;
    if (bytes >= cost[at]) return;
    cost[at] = bytes;
    buckets[static_cast<size_t>(bytes)].push_back(at);
  };
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) reach(r, c, Position(r, c));
  }
  if (fromRow != 0) reach(fromRow, fromColumn, 0);
  for (int level = 0; level < bound; ++level) {
    const std::vector<int>& bucket = buckets[static_cast<size_t>(level)];
    for (size_t i = 0; i < bucket.size(); ++i) {
      const int at = bucket[i];
      if (cost[at] != level) continue;  // reached more cheaply since
      if (at == target) return level;
      const int r = at / kColumns + 1, c = at % kColumns + 1;
      for (int k = 1; k <= kColumns; ++k) {
        if (k == c) continue;
        reach(r, k, level + Csi(k));                      // column alone
        reach(r, k, level + Csi(k > c ? k - c : c - k));  // forward or back by n
      }
      for (int k = 1; k <= kRows; ++k) {
        if (k == r) continue;
        reach(k, c, level + Csi(k));                      // row alone
        reach(k, c, level + Csi(k > r ? k - r : r - k));  // down or up by n
      }
      reach(r, 1, level + 1);                               // CR
      if (c > 1) reach(r, c - 1, level + 1);                // BS
      if (r < kRows) reach(r + 1, c, level + 2);            // index
      if (r > 1) reach(r - 1, c, level + 2);                // reverse index
      if (c == 1 && r < kRows) reach(r + 1, 1, level + 1);  // LF
    }
  }
  return bound;
}

// The pen's colours between SGR parameters: -1 is the terminal's default,
// which none of our attributes is.
struct Colors {
  int foreground;
  int background;
  bool blink;
  bool operator==(const Colors&) const = default;
};

Colors ColorsOf(int attribute) {
  return {attribute & 0x0F, (attribute >> 4) & 0x07, (attribute & kBlinkBit) != 0};
}

// The length of the parameter that sets one colour: 30-37, 90-97 or 40-47,
// or the PC's colour in 24-bit form (38;2;r;g;b and 48;2;r;g;b alike).
int ColorLength(Palette palette, int ibm) {
  if (palette == Palette::Ansi) return 2;
  static constexpr unsigned kPcRgb[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  const unsigned rgb = kPcRgb[ibm];
  return 5 + Digits(static_cast<int>(rgb >> 16)) + 1 + Digits(static_cast<int>((rgb >> 8) & 0xFF)) +
         1 + Digits(static_cast<int>(rgb & 0xFF));
}

}  // namespace

int MoveBytes(const Pen& pen, int row, int column) {
  if (pen.row == row && pen.column == column) return 0;
  // The same moves come back frame after frame.
  static std::map<std::array<int, 4>, int> known;
  const std::array<int, 4> key{pen.row, pen.row == 0 ? 0 : pen.column, row, column};
  if (auto found = known.find(key); found != known.end()) return found->second;
  return known[key] = SearchMove(key[0], key[1], row, column);
}

// Every SGR a terminal could be sent here: an optional reset first (an empty
// parameter, the shortest way to write 0), then any of the target's
// foreground, its background and blink on or off. Each is played on the pen
// and the shortest that ends exactly on the target counts.
int SgrBytes(Palette palette, int from, int to) {
  if (from == to) return 0;
  const Colors target = ColorsOf(to);
  int best = -1;
  for (int set = 0; set < 32; ++set) {
    const bool reset = (set & 1) != 0, foreground = (set & 2) != 0, background = (set & 4) != 0;
    const bool blinkOn = (set & 8) != 0, blinkOff = (set & 16) != 0;
    if (blinkOn && blinkOff) continue;
    // Only a reset makes an unknown pen known: other programs may have left
    // bold, underline or reverse set.
    if (from < 0 && !reset) continue;
    Colors pen = reset ? Colors{-1, -1, false} : ColorsOf(from);
    int parameters = 0, length = 0;
    if (reset) ++parameters;
    if (foreground) {
      pen.foreground = target.foreground;
      ++parameters, length += ColorLength(palette, target.foreground);
    }
    if (background) {
      pen.background = target.background;
      ++parameters, length += ColorLength(palette, target.background);
    }
    if (blinkOn) pen.blink = true, ++parameters, length += 1;    // 5
    if (blinkOff) pen.blink = false, ++parameters, length += 2;  // 25
    if (parameters == 0 || !(pen == target)) continue;
    const int bytes = 3 + length + parameters - 1;  // ESC [ ... m and the separators
    if (best < 0 || bytes < best) best = bytes;
  }
  return best;
}

size_t MinimalBytes(Palette palette, const CellGrid* before, const CellGrid& after, Pen& pen) {
  size_t bytes = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const Cell& cell = after[r][c];
      if (before != nullptr && (*before)[r][c] == cell) continue;
      bytes += static_cast<size_t>(MoveBytes(pen, r + 1, c + 1));
      bytes += static_cast<size_t>(SgrBytes(palette, pen.attribute, cell.attribute));
      char utf8[4];
      bytes += static_cast<size_t>(Cp437ToUtf8(cell.glyph, utf8));
      pen.row = r + 1;
      pen.column = std::min(c + 2, kColumns);  // autowrap is off: the last column keeps it
      pen.attribute = cell.attribute;
    }
  }
  return bytes;
}

}  // namespace tintwell
