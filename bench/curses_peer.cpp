// curses-peer: the same run as Tintwell (the same model, the same frames),
// shown through curses instead of our presenter. Built only as a yardstick
// for the bytes, write calls and system calls that a curses program spends
// on the same screens; run it in the directory that holds VORLUND.EXE.
#include <curses.h>

#include <clocale>
#include <cwchar>

#include "flow/run_program.h"
#include "screen/cp437.h"

namespace {

using tintwell::Console;

// One pair per foreground and background of the PC's palette.
short PairOf(uint8_t attribute) {
  return static_cast<short>(1 + (attribute & 0x0F) + 16 * ((attribute >> 4) & 0x07));
}

// The PC's colour order (blue first) in the ANSI order (red first) that
// curses numbers its colours by; bright ones eight higher.
short CursesColor(int ibm) {
  static constexpr short kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return static_cast<short>((ibm & 8) + kAnsi[ibm & 7]);
}

void Draw(const Console& console) {
  for (int row = 0; row < tintwell::kRows; ++row) {
    for (int column = 0; column < tintwell::kColumns; ++column) {
      const tintwell::Cell& cell = console.cells[row][column];
      wchar_t glyph[2] = {static_cast<wchar_t>(tintwell::kCp437[cell.glyph]), 0};
      attr_t attributes = (cell.attribute & tintwell::kBlinkBit) != 0 ? A_BLINK : A_NORMAL;
      cchar_t shown;
      setcchar(&shown, glyph, attributes, PairOf(cell.attribute), nullptr);
      mvadd_wch(row, column, &shown);  // the last cell cannot advance: not a fault
    }
  }
  refresh();
}

// Shows the model whenever the run waits for a key, as Tintwell does.
struct CursesKeys : tintwell::KeySource {
  Console* console = nullptr;
  int key = -1;
  bool ended = false;

  bool KeyWaiting() override { return key >= 0; }
  uint8_t ReadKeyCode() override {
    uint8_t code = key < 0 ? 0 : static_cast<uint8_t>(key);
    key = -1;
    return code;
  }
  void WaitForKey() override {
    if (key >= 0 || ended) return;
    Draw(*console);
    int got = getch();
    if (got == ERR) {
      ended = true;
    } else {
      key = got;
    }
  }
  bool BreakPending() override { return ended; }
  void DiscardKeys() override { key = -1; }
};

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  initscr();
  raw();
  noecho();
  nonl();
  curs_set(0);
  leaveok(stdscr, TRUE);
  start_color();
  for (int background = 0; background < 8; ++background) {
    for (int foreground = 0; foreground < 16; ++foreground) {
      init_pair(PairOf(static_cast<uint8_t>(foreground | background << 4)), CursesColor(foreground),
                CursesColor(background));
    }
  }
  static Console console;
  static CursesKeys keys;
  keys.console = &console;
  console.keys = &keys;
  tintwell::DosFs fs;
  int status = tintwell::RunProgram(console, fs);
  Draw(console);
  endwin();
  return status;
}
