/*
 * Plays terminal output into libvterm and reads the resulting screen back to hold it against a
 * Console. Bytes enter through Feed; the screen layer then answers for glyphs, colours and blink,
 * while the cursor position and the pen come from the state layer beneath it. Compare is built on
 * the same cell queries and returns its findings as text. Positions are 1-based for callers and
 * turned into libvterm's 0-based ones here. The Emulator owns the VTerm, and the screen goes with
 * it when it is freed.
 */
#include "support/emulator.h"

#include <vterm.h>

#include <sstream>
#include <string>

#include "screen/cp437.h"
#include "terminal/presenter.h"

namespace tintwell::test_support {
namespace {

VTermScreenCell CellAt(VTermScreen* screen, int row, int column) {
  VTermScreenCell cell{};
  VTermPos pos{row - 1, column - 1};
  vterm_screen_get_cell(screen, pos, &cell);
  return cell;
}

// The PC's text-mode colours, as the hardware shows them.
constexpr long kPcRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                             0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                             0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Packs red into the top byte, so 0xAA, 0x55, 0x00 gives 0xAA5500. No packed colour is negative,
// so the -1 of an indexed or default colour can't match an expected RGB value.
long RgbOf(const VTermColor& color) {
  if (!VTERM_COLOR_IS_RGB(&color)) return -1;
  return (long(color.rgb.red) << 16) | (long(color.rgb.green) << 8) | long(color.rgb.blue);
}

int IndexOf(const VTermColor& color, bool foreground) {
  // Tested first because libvterm marks a default colour with a flag beside its type: it may be
  // indexed or RGB as well, and would otherwise pass for a colour that was sent. An RGB colour
  // ends as -2.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return -1;
  if (!VTERM_COLOR_IS_INDEXED(&color)) return -2;
  return color.indexed.idx;
}

}  // namespace

uint32_t EightBitGlyph(uint8_t byte) {
  // Code page 437 0xB3..0xDA with every double line made single.
  static constexpr char16_t kSingle[] = u"│┤┤┤┐┐┤│┐┘┘┘┐└┴┬├─┼├├└┌┴┬├─┼┴┴┬┬└└┌┌┼┼┘┌";
  if (byte >= 0xB0 && byte <= 0xB2) return 0x2592;
  // 0xBA, the double vertical line, is entry 7, the single one. Bytes from 0xDB up fit no branch
  // and end as 0.
  if (byte >= 0xB3 && byte <= 0xDA) return kSingle[byte - 0xB3];
  if (byte == 0x18) return '^';
  if (byte == 0x19) return 'v';
  if (byte >= 0x20 && byte <= 0x7E) return byte;
  return 0;
}

Emulator::Emulator(int rows, int columns, bool utf8)
    : vt_(vterm_new(rows, columns)), rows_(rows), columns_(columns), utf8_(utf8) {
  vterm_set_utf8(vt_, utf8 ? 1 : 0);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer, not a copy, so the table must outlive the constructor. All
  // emulators share it; the user pointer tells them apart.
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
    return OnTermProp(prop, value, user);
  };
  // Comes before the reset, so that properties the reset announces already reach OnTermProp.
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
}

int Emulator::OnTermProp(int prop, void* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    static_cast<Emulator*>(user)->cursorVisible_ = static_cast<VTermValue*>(value)->boolean != 0;
  }
  // Accepts every property; on 0 libvterm would not store the new value.
  return 1;
}

// Looks at the pen, which the next character would take, not at any cell: a colour left set shows
// here even if nothing was written with it.
bool Emulator::PenIsDefault() const {
  VTermState* state = vterm_obtain_state(vt_);
  VTermValue fg{}, bg{}, blink{}, bold{}, reverse{};
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
  vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
  vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &reverse);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) && VTERM_COLOR_IS_DEFAULT_BG(&bg.color) &&
         blink.boolean == 0 && bold.boolean == 0 && reverse.boolean == 0;
}

bool Emulator::ProbeAutowrap() {
  // Goes to the last column of row 1, where x fills the cell. With autowrap y lands at row 2,
  // column 1; without it y overwrites x.
  Feed("\x1b[1;" + std::to_string(columns_) + "Hxy");
  return Glyph(2, 1) == 'y';
}

Emulator::~Emulator() {
  vterm_free(vt_);
}

void Emulator::Resize(int rows, int columns) {
  vterm_set_size(vt_, rows, columns);
  // Compare stops at rows_ and ProbeAutowrap aims at columns_, so both must follow the terminal's
  // size.
  rows_ = rows;
  columns_ = columns;
}

void Emulator::Feed(const char* bytes, size_t length) {
  // libvterm shows a character split across two writes as U+FFFD where text
  // follows it, so a character cut off at the end waits for the rest.
  std::string input = held_ + std::string(bytes, length);
  held_.clear();
  if (utf8_) {
    // Walks back from the end to the last lead byte. If the input ends in E2 94, the second step
    // finds E2, which needs 3 bytes but has 2, so both wait for the next call. Three steps are
    // enough, since a cut four-byte character leaves at most three bytes.
    for (size_t back = 1; back <= 3 && back <= input.size(); ++back) {
      auto byte = static_cast<uint8_t>(input[input.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
      size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (needed > back) {
        held_ = input.substr(input.size() - back);
        input.resize(input.size() - back);
      }
      break;
    }
  }
  vterm_input_write(vt_, input.data(), input.size());
  vterm_screen_flush_damage(screen_);
}

uint32_t Emulator::Glyph(int row, int column) const {
  // Only the first code point counts; combining marks in the cell are ignored.
  uint32_t c = CellAt(screen_, row, column).chars[0];
  return c == 0 ? ' ' : c;
}

int Emulator::Foreground(int row, int column) const {
  return IndexOf(CellAt(screen_, row, column).fg, true);
}

int Emulator::Background(int row, int column) const {
  return IndexOf(CellAt(screen_, row, column).bg, false);
}

bool Emulator::Blink(int row, int column) const {
  return CellAt(screen_, row, column).attrs.blink != 0;
}

long Emulator::ForegroundRgb(int row, int column) const {
  return RgbOf(CellAt(screen_, row, column).fg);
}

long Emulator::BackgroundRgb(int row, int column) const {
  return RgbOf(CellAt(screen_, row, column).bg);
}

int Emulator::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int Emulator::CursorColumn() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

std::string Emulator::Compare(const Console& console, Palette palette,
                              uint32_t (*glyphOf)(uint8_t)) const {
  return Compare(console, kRows, 0, palette, glyphOf);
}

std::string Emulator::Compare(const Console& console, int rows, int shift, Palette palette,
                              uint32_t (*glyphOf)(uint8_t)) const {
  std::ostringstream differences;
  int reported = 0;
  // Ends where either the model or the window runs out of rows. With shift 3, emulator row 1 is
  // held against the model's fourth row.
  for (int row = 1; row <= rows && row + shift <= kRows && row <= rows_; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = console.cells[row + shift - 1][column - 1];
      int fg = cell.attribute & 0x0F;
      int bg = (cell.attribute >> 4) & 7;
      // AnsiColor takes the low three bits, so brightness is added back afterwards: attribute 0x1E
      // has foreground 14, expected as 8 + AnsiColor(6), and background 1, expected as
      // AnsiColor(1).
      long expectedFg = (fg >= 8 ? 8 : 0) + AnsiColor(fg & 7);
      long expectedBg = AnsiColor(bg);
      long shownFg = Foreground(row, column);
      long shownBg = Background(row, column);
      if (palette == Palette::Pc) {
        // This table is in the attribute's own order, so no AnsiColor: 14 is 0xFFFF55.
        expectedFg = kPcRgb[fg];
        expectedBg = kPcRgb[bg];
        shownFg = ForegroundRgb(row, column);
        shownBg = BackgroundRgb(row, column);
      }
      uint32_t expectedGlyph = glyphOf != nullptr ? glyphOf(cell.glyph) : kCp437[cell.glyph];
      uint32_t shown = Glyph(row, column);
      bool glyphDiffers =
          expectedGlyph == 0 ? shown < 0x20 || shown > 0x7E : shown != expectedGlyph;
      if (glyphDiffers || shownFg != expectedFg || shownBg != expectedBg ||
          Blink(row, column) != ((cell.attribute & kBlinkBit) != 0)) {
        // Counting goes on past the ten cells printed, so the closing line gives the total, not
        // the remainder.
        if (reported++ < 10) {
          // The colours are printed in hex too, so index 14 reads as e and a -1 as a run of f.
          // std::dec restores decimal for the next coordinates.
          differences << "(" << column << "," << row << "): shows U+" << std::hex
                      << Glyph(row, column) << " " << shownFg << "/" << shownBg << ", model U+"
                      << expectedGlyph << " " << expectedFg << "/" << expectedBg << std::dec
                      << "\n";
        }
      }
    }
  }
  if (reported > 10) differences << "... " << reported << " cells differ\n";
  return differences.str();
}

}  // namespace tintwell::test_support
