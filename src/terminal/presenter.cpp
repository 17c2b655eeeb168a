#include "terminal/presenter.h"

#include <cstring>

#include "screen/cp437.h"
#include "terminal/console_core.h"

namespace tintwell {
namespace {

// What the terminal's pen holds besides one of our attributes.
constexpr int kUnknownPen = -1;  // whatever was left set: only a reset is safe
constexpr int kDefaultPen = -2;  // just reset: the terminal's default colours

// G0 designations: ESC ( B is ASCII, ESC ( 0 the VT100 line-drawing set.
constexpr char kAsciiSet = 'B';
constexpr char kLineSet = '0';

// Code page 437 0xB0..0xDA in the line-drawing set: the shades as its
// checkerboard, double lines as single.
constexpr char kLineGlyphs[] = "aaaxuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";

// The nearest ASCII look-alike of every other glyph outside ASCII: the
// pictures of 0x00..0x1F, then 0x7F..0xAF, then 0xDB..0xFF.
constexpr char kLowLookAlikes[] = " oo****o#o#oodd*><|!PS-|^v><L-^v";
constexpr char kHighLookAlikes[] = "^CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--%%!<>";
constexpr char kTopLookAlikes[] = "#_||\"aBrnEoutOOOd8oen=+><||/~o..vn2# ";

// A short sequence being put together before it is chosen.
struct Sequence {
  char bytes[48];
  size_t length = 0;
};

void Put(Sequence& s, const char* text) {
  while (*text != '\0' && s.length < sizeof s.bytes) s.bytes[s.length++] = *text++;
}

void PutNumber(Sequence& s, unsigned n) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0 && s.length < sizeof s.bytes) s.bytes[s.length++] = digits[--count];
}

// CSI with one parameter, left out where it is the default 1.
void PutCsi(Sequence& s, int n, const char* final) {
  Put(s, "\x1b[");
  if (n != 1) PutNumber(s, static_cast<unsigned>(n));
  Put(s, final);
}

void PutRepeated(Sequence& s, const char* unit, int times) {
  for (int i = 0; i < times; ++i) Put(s, unit);
}

void Append(Presenter& p, const char* bytes, size_t n) {
  if (p.length + n > sizeof p.out) return;  // cannot happen: a frame is far smaller
  // Nearly all pieces are a few bytes, too short to be worth a call.
  for (size_t i = 0; i < n; ++i) p.out[p.length + i] = bytes[i];
  p.length += n;
}

void Append(Presenter& p, const char* text) {
  Append(p, text, std::strlen(text));
}

void Append(Presenter& p, const Sequence& s) {
  Append(p, s.bytes, s.length);
}

// The ways to reach row `to` in the same column, by index: CUD or CUU,
// VPA, and for one or two rows IND or RI; none when already there.
Sequence VerticalWay(int from, int to, int index) {
  Sequence way;
  if (from == to) return way;
  int n = to > from ? to - from : from - to;
  if (index == 0) {
    PutCsi(way, n, to > from ? "B" : "A");
  } else if (index == 1) {
    PutCsi(way, to, "d");
  } else {
    // Index and reverse index step one row and are not touched by the tty.
    PutRepeated(way, to > from ? "\033D" : "\033M", n);
  }
  return way;
}

// The ways to reach column `to` on the same row, by index: CR or CHA, then
// (from a known column, 0 being unknown) CUF, BS or CUB.
Sequence HorizontalWay(int from, int to, int index) {
  Sequence way;
  if (from == to) return way;
  if (index == 0) {
    if (to == 1) {
      Put(way, "\r");
    } else {
      PutCsi(way, to, "G");
    }
  } else if (to > from) {
    PutCsi(way, to - from, "C");
  } else if (from - to <= 3) {
    PutRepeated(way, "\b", from - to);
  } else {
    PutCsi(way, from - to, "D");
  }
  return way;
}

size_t Digits(int n) {
  size_t digits = 1;
  for (long long power = 10; n >= power; power *= 10) ++digits;
  return digits;
}

// How long PutCsi makes it.
size_t CsiLength(int n) {
  return 3 + (n != 1 ? Digits(n) : 0);
}

// The lengths of VerticalWay's ways, by index; returns how many there are.
int VerticalLengths(int from, int to, size_t (&lengths)[3]) {
  lengths[0] = 0;
  if (from == to) return 1;
  int n = to > from ? to - from : from - to;
  lengths[0] = CsiLength(n);
  lengths[1] = CsiLength(to);
  if (n > 2) return 2;
  lengths[2] = 2 * static_cast<size_t>(n);
  return 3;
}

// The lengths of HorizontalWay's ways, by index; returns how many there are.
int HorizontalLengths(int from, int to, size_t (&lengths)[3]) {
  lengths[0] = 0;
  if (from == to) return 1;
  int count = 0;
  lengths[count++] = to == 1 ? 1 : CsiLength(to);
  if (from == 0) return count;
  if (to > from) {
    lengths[count++] = CsiLength(to - from);
  } else if (from - to <= 3) {
    lengths[count++] = static_cast<size_t>(from - to);
  } else {
    lengths[count++] = CsiLength(from - to);
  }
  return count;
}

Sequence Joined(const Sequence& first, const Sequence& second) {
  Sequence joined;
  for (size_t i = 0; i < first.length; ++i) joined.bytes[joined.length++] = first.bytes[i];
  for (size_t i = 0; i < second.length; ++i) joined.bytes[joined.length++] = second.bytes[i];
  return joined;
}

// The full position, CSI row;column H, each left out where it is 1.
Sequence Position(int row, int column) {
  Sequence position;
  Put(position, "\x1b[");
  if (row != 1) PutNumber(position, static_cast<unsigned>(row));
  if (column != 1) {
    Put(position, ";");
    PutNumber(position, static_cast<unsigned>(column));
  }
  Put(position, "H");
  return position;
}

// The fewest bytes that put the cursor on (row, column). The ways are
// weighed by their lengths; only the one chosen is put together.
Sequence CheapestMove(const Presenter& p, int row, int column) {
  if (p.cursorRow == 0) return Position(row, column);
  const size_t position = 3 + (row != 1 ? Digits(row) : 0) + (column != 1 ? 1 + Digits(column) : 0);
  enum { kPosition, kStep, kLines } way = kPosition;
  size_t shortest = position;
  int chosenVertical = 0;
  int chosenHorizontal = 0;
  size_t vertical[3], horizontal[3];
  int verticals = VerticalLengths(p.cursorRow, row, vertical);
  int horizontals = HorizontalLengths(p.cursorColumn, column, horizontal);
  for (int v = 0; v < verticals; ++v) {
    for (int h = 0; h < horizontals; ++h) {
      if (vertical[v] + horizontal[h] >= shortest) continue;
      shortest = vertical[v] + horizontal[h];
      way = kStep;
      chosenVertical = v;
      chosenHorizontal = h;
    }
  }
  // LF from column 1 lands in column 1 of the next row whether or not the
  // tty adds a CR.
  int down = row - p.cursorRow;
  if (down > 0 && down <= 4) {
    size_t lines = (p.cursorColumn != 1 ? 1 : 0) + static_cast<size_t>(down);
    size_t from1[3];
    int ways = HorizontalLengths(1, column, from1);
    for (int h = 0; h < ways; ++h) {
      if (lines + from1[h] >= shortest) continue;
      shortest = lines + from1[h];
      way = kLines;
      chosenHorizontal = h;
    }
  }
  if (way == kPosition) return Position(row, column);
  if (way == kStep) {
    return Joined(VerticalWay(p.cursorRow, row, chosenVertical),
                  HorizontalWay(p.cursorColumn, column, chosenHorizontal));
  }
  Sequence lines;
  if (p.cursorColumn != 1) Put(lines, "\r");
  PutRepeated(lines, "\n", down);
  return Joined(lines, HorizontalWay(1, column, chosenHorizontal));
}

// A glyph for the terminal: its bytes and the G0 set it needs, 0 for either.
struct Glyph {
  char bytes[4];
  size_t length;
  char set;
};

Glyph Encode(const Presenter& p, uint8_t byte) {
  Glyph g{};
  if (p.utf8) {
    g.length = static_cast<size_t>(Cp437ToUtf8(byte, g.bytes));
    return g;
  }
  g.length = 1;
  if (byte >= 0xB0 && byte <= 0xDA) {
    g.bytes[0] = kLineGlyphs[byte - 0xB0];
    g.set = kLineSet;
    return g;
  }
  char c = static_cast<char>(byte);
  if (byte < 0x20) c = kLowLookAlikes[byte];
  if (byte >= 0x7F && byte < 0xB0) c = kHighLookAlikes[byte - 0x7F];
  if (byte > 0xDA) c = kTopLookAlikes[byte - 0xDB];
  g.bytes[0] = c;
  // The line-drawing set leaves 0x20..0x5E as they are in ASCII.
  g.set = c >= 0x20 && c <= 0x5E ? 0 : kAsciiSet;
  return g;
}

void Designate(Presenter& p, char set) {
  if (p.designated == set) return;
  const char sequence[] = {'\x1b', '(', set};
  Append(p, sequence, sizeof sequence);
  p.designated = set;
}

void PutEncodedGlyph(Presenter& p, uint8_t byte) {
  Glyph g = Encode(p, byte);
  if (!p.utf8) {
    // An unknown set may be anything, even one that changes ASCII's letters.
    char set = g.set == 0 && p.designated == 0 ? kAsciiSet : g.set;
    if (set != 0) Designate(p, set);
  }
  Append(p, g.bytes, g.length);
}

inline void PutGlyph(Presenter& p, uint8_t byte) {
  if (p.utf8 && byte >= 0x20 && byte < 0x7F && p.length < sizeof p.out) {
    p.out[p.length++] = static_cast<char>(byte);  // printable ASCII is itself in UTF-8
    return;
  }
  PutEncodedGlyph(p, byte);
}

// Leaves the terminal in ASCII between frames, so that nothing else written
// to it, by this program or after it, comes out as line drawing.
void EndInAscii(Presenter& p) {
  if (!p.utf8 && p.designated != 0 && p.designated != kAsciiSet) Designate(p, kAsciiSet);
}

void PutColor(Sequence& s, Palette palette, int ibm, bool foreground) {
  if (palette == Palette::Pc) {
    uint32_t rgb = kPcRgb[ibm];
    Put(s, foreground ? "38;2;" : "48;2;");
    PutNumber(s, rgb >> 16);
    Put(s, ";");
    PutNumber(s, (rgb >> 8) & 0xFF);
    Put(s, ";");
    PutNumber(s, rgb & 0xFF);
    return;
  }
  int base = foreground ? (ibm < 8 ? 30 : 90) : 40;
  PutNumber(s, static_cast<unsigned>(base + AnsiColor(ibm & 7)));
}

// Adds one SGR parameter, with its separator.
void PutParameter(Sequence& s, bool& first, const char* text) {
  if (!first) Put(s, ";");
  first = false;
  Put(s, text);
}

void PutColorParameter(Sequence& s, bool& first, Palette palette, int ibm, bool foreground) {
  if (!first) Put(s, ";");
  first = false;
  PutColor(s, palette, ibm, foreground);
}

void UseAttribute(Presenter& p, uint8_t attribute) {
  if (p.attribute == attribute) return;
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const bool blink = (attribute & kBlinkBit) != 0;
  // After a reset (the empty first parameter) both colours are named.
  Sequence best;
  Put(best, "\x1b[;");
  PutColor(best, p.palette, foreground, true);
  Put(best, ";");
  PutColor(best, p.palette, background, false);
  if (blink) Put(best, ";5");
  Put(best, "m");
  if (p.attribute != kUnknownPen) {
    // Or only what differs from the pen.
    const bool fresh = p.attribute == kDefaultPen;
    const int old = fresh ? 0 : p.attribute;
    Sequence changed;
    bool first = true;
    Put(changed, "\x1b[");
    if (fresh || (old & 0x0F) != foreground) {
      PutColorParameter(changed, first, p.palette, foreground, true);
    }
    if (fresh || ((old >> 4) & 0x07) != background) {
      PutColorParameter(changed, first, p.palette, background, false);
    }
    if (blink && (fresh || (old & kBlinkBit) == 0)) PutParameter(changed, first, "5");
    if (!blink && !fresh && (old & kBlinkBit) != 0) PutParameter(changed, first, "25");
    Put(changed, "m");
    if (changed.length <= best.length) best = changed;
  }
  Append(p, best);
  p.attribute = attribute;
}

// Where the cursor stands after a glyph in column (1-based): autowrap is
// off, so it stays in the terminal's last column.
void Advance(Presenter& p, int column) {
  p.cursorColumn = column + 1 <= p.width ? column + 1 : p.width;
}

// Cells between the cursor and the next change that already hold what they
// should: written again when that is shorter than moving over them.
bool RewriteGap(Presenter& p, const Console& console, int row, int column, size_t moveLength) {
  if (p.cursorRow != row || p.cursorColumn >= column || column - p.cursorColumn > 8) return false;
  size_t bytes = 0;
  for (int c = p.cursorColumn; c < column; ++c) {
    const Cell& cell = console.cells[row - 1][c - 1];
    if (cell.attribute != p.attribute) return false;
    Glyph g = Encode(p, cell.glyph);
    if (!p.utf8 && g.set != 0 && g.set != p.designated) return false;
    bytes += g.length;
  }
  if (bytes >= moveLength) return false;
  for (int c = p.cursorColumn; c < column; ++c) PutGlyph(p, console.cells[row - 1][c - 1].glyph);
  p.cursorColumn = column;
  return true;
}

void Reach(Presenter& p, const Console& console, int row, int column) {
  if (p.cursorRow == row && p.cursorColumn == column) return;
  Sequence move = CheapestMove(p, row, column);
  if (RewriteGap(p, console, row, column, move.length)) return;
  Append(p, move);
  p.cursorRow = row;
  p.cursorColumn = column;
}

void MoveTo(Presenter& p, int row, int column) {
  if (p.cursorRow == row && p.cursorColumn == column) return;
  Append(p, CheapestMove(p, row, column));
  p.cursorRow = row;
  p.cursorColumn = column;
}

void Forget(Presenter& p) {
  p.cursorRow = 0;
  p.cursorColumn = 0;
  p.attribute = kUnknownPen;
  p.designated = 0;
}

// In light gray on black, as every text of the program, whatever the
// terminal's own colours are; the clear fills the window in them too.
void ShowNotice(Presenter& p, int rows) {
  Append(p, "\x1b[0m");
  p.attribute = kDefaultPen;
  UseAttribute(p, 0x07);
  Append(p, "\x1b[2J\x1b[H");
  char notice[80];
  int n = FormatNotice(kTooSmallNotice, rows, p.width, notice);
  Append(p, notice, static_cast<size_t>(n));
  Forget(p);
  p.noticeShown = true;
  p.valid = false;
}

// The first column from `column` on whose cell differs, or kColumns; passes
// over unchanged cells four at a time.
int NextChange(const Cell (&now)[kColumns], const Cell (&shown)[kColumns], int column) {
  constexpr int kStep = 4;
  while (column + kStep <= kColumns &&
         std::memcmp(&now[column], &shown[column], kStep * sizeof(Cell)) == 0) {
    column += kStep;
  }
  while (column < kColumns && now[column] == shown[column]) ++column;
  return column;
}

// Rows 1 to the terminal's height, those that changed.
void PaintFrame(Presenter& p, const Console& console) {
  if (!p.valid) {
    // Whatever the terminal held, even beyond 80x25, is cleared once.
    Append(p, "\x1b[0m\x1b[2J");
    Forget(p);
    p.attribute = kDefaultPen;
  }
  int rows = p.height < kRows ? p.height : kRows;
  for (int r = 0; r < rows; ++r) {
    // Most rows of a key's frame are unchanged: one compare passes them.
    if (p.valid && std::memcmp(console.cells[r], p.shown[r], sizeof p.shown[r]) == 0) continue;
    int c = 0;
    while (c < kColumns) {
      if (p.valid) c = NextChange(console.cells[r], p.shown[r], c);
      if (c == kColumns) break;
      Reach(p, console, r + 1, c + 1);
      // A run of changed cells goes out glyph after glyph: each leaves the
      // cursor on the next.
      do {
        const Cell& cell = console.cells[r][c];
        // Checked here, where most cells keep the pen, to spare the call.
        if (cell.attribute != p.attribute) UseAttribute(p, cell.attribute);
        PutGlyph(p, cell.glyph);
        p.shown[r][c] = cell;
        ++c;
      } while (c < kColumns && (!p.valid || console.cells[r][c] != p.shown[r][c]));
      Advance(p, c);
    }
  }
  EndInAscii(p);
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

size_t Present(Presenter& p, const Console& console) {
  p.length = 0;
  if (!FrameFits(p.width, p.height, console)) {
    if (!p.noticeShown) ShowNotice(p, RowsNeeded(console));
    return p.length;
  }
  p.noticeShown = false;
  PaintFrame(p, console);
  return p.length;
}

size_t PresentFinal(Presenter& p, const Console& console) {
  int needed = RowsNeeded(console);
  if (LastScreenAsText(p.width, p.height, console, p.valid && !p.noticeShown)) {
    // So that what the last screen said is not lost.
    p.length = 0;
    Append(p, "\x1b[0m\x1b[2J\x1b[H");
    Forget(p);
    int rows = PlainTextRows(console);
    for (int r = 0; r < rows; ++r) {
      int length = PlainTextLength(console, r + 1);
      for (int c = 0; c < length && c < p.width; ++c) PutGlyph(p, console.cells[r][c].glyph);
      Append(p, "\r\n");
    }
    EndInAscii(p);
    Forget(p);
    return p.length;
  }
  p.length = 0;
  PaintFrame(p, console);
  Append(p, "\x1b[0m");
  p.attribute = kDefaultPen;
  if (needed < p.height) {
    MoveTo(p, needed + 1, 1);
    return p.length;
  }
  MoveTo(p, p.height, 1);
  for (int r = p.height + 1; r <= needed; ++r) {
    // Each row below the terminal's end comes in at its foot, as a printed
    // line does; the new row starts blank in the default colours.
    Append(p, "\r\n");
    for (int c = 0; c < kColumns; ++c) {
      const Cell& cell = console.cells[r - 1][c];
      UseAttribute(p, cell.attribute);
      PutGlyph(p, cell.glyph);
    }
    EndInAscii(p);
    Append(p, "\x1b[0m");
    p.attribute = kDefaultPen;
  }
  Append(p, "\r\n");  // the last row holds text: scroll it up once
  Forget(p);
  p.valid = false;
  return p.length;
}

}  // namespace tintwell
