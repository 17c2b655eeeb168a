#include "support/emulator.h"

#include <vterm.h>

#include <sstream>
#include <string>

#include "screen/cp437.h"
#include "terminal/presenter.h"

namespace tintwell::testing {
namespace {

VTermScreenCell CellAt(VTermScreen* screen, int row, int column) {
  VTermScreenCell cell{};
  VTermPos pos{row - 1, column - 1};
  vterm_screen_get_cell(screen, pos, &cell);
  return cell;
}

int IndexOf(const VTermColor& color, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return -1;
  if (!VTERM_COLOR_IS_INDEXED(&color)) return -2;
  return color.indexed.idx;
}

}  // namespace

Emulator::Emulator(int rows, int columns)
    : vt_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
    return OnTermProp(prop, value, user);
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
}

int Emulator::OnTermProp(int prop, void* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    static_cast<Emulator*>(user)->cursorVisible_ = static_cast<VTermValue*>(value)->boolean != 0;
  }
  return 1;
}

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
  Feed("\x1b[1;" + std::to_string(columns_) + "Hxy");
  return Glyph(2, 1) == 'y';
}

Emulator::~Emulator() {
  vterm_free(vt_);
}

void Emulator::Resize(int rows, int columns) {
  vterm_set_size(vt_, rows, columns);
  rows_ = rows;
  columns_ = columns;
}

void Emulator::Feed(const char* bytes, size_t length) {
  vterm_input_write(vt_, bytes, length);
  vterm_screen_flush_damage(screen_);
}

uint32_t Emulator::Glyph(int row, int column) const {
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

std::string Emulator::Compare(const Console& console) const {
  return Compare(console, kRows, 0);
}

std::string Emulator::Compare(const Console& console, int rows, int shift) const {
  std::ostringstream differences;
  int reported = 0;
  for (int row = 1; row <= rows && row + shift <= kRows && row <= rows_; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = console.cells[row + shift - 1][column - 1];
      int fg = cell.attribute & 0x0F;
      int expectedFg = (fg >= 8 ? 8 : 0) + AnsiColor(fg & 7);
      int expectedBg = AnsiColor((cell.attribute >> 4) & 7);
      uint32_t expectedGlyph = kCp437[cell.glyph];
      if (Glyph(row, column) != expectedGlyph || Foreground(row, column) != expectedFg ||
          Background(row, column) != expectedBg ||
          Blink(row, column) != ((cell.attribute & kBlinkBit) != 0)) {
        if (reported++ < 10) {
          differences << "(" << column << "," << row << "): shows U+" << std::hex
                      << Glyph(row, column) << std::dec << " " << Foreground(row, column) << "/"
                      << Background(row, column) << ", model U+" << std::hex << expectedGlyph
                      << std::dec << " " << expectedFg << "/" << expectedBg << "\n";
        }
      }
    }
  }
  if (reported > 10) differences << "... " << reported << " cells differ\n";
  return differences.str();
}

}  // namespace tintwell::testing
