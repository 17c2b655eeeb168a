#include "terminal/dos_console.h"

#include "dos/dos_calls.h"

namespace tintwell {
namespace {

constexpr uint16_t kBiosData = 0x0040;

void Video(DosRegs& r) {
  dos_interrupt(0x10, &r);
}

// The next key in the BIOS buffer, left there; false when none waits.
bool PeekBiosKey(uint16_t& key) {
  DosRegs r;
  r.ax = 0x0100;
  dos_interrupt(0x16, &r);
  key = r.ax;
  return (r.flags & dos::kZero) == 0;
}

uint16_t ReadBiosKey() {
  DosRegs r;
  r.ax = 0x0000;
  dos_interrupt(0x16, &r);
  return r.ax;
}

void PlaceCursor(const Console& console) {
  DosRegs r;
  r.ax = 0x0200;
  r.bx = 0;  // page 0
  r.dx = static_cast<uint16_t>((console.row - 1) << 8 | (console.column - 1));
  Video(r);
}

}  // namespace

void DosConsoleHost::TakeKeys(KeyQueue& queue, bool /*anew*/) {
  uint16_t key = 0;
  // Whatever doesn't fit stays in the BIOS buffer for later.
  while (Room(queue) >= 2 && PeekBiosKey(key)) {
    ReadBiosKey();
    auto character = static_cast<uint8_t>(key);
    auto scan = static_cast<uint8_t>(key >> 8);
    if (key == 0) continue;  // what the BIOS stores for Ctrl-Break
    if (character != 0) {
      PushKey(queue, character);
    } else {
      PushExtendedKey(queue, scan);
    }
  }
}

bool DosConsoleHost::BreakPending() {
  return dos_break_flag != 0;
}

// The whole frame in one copy: cells are character and attribute bytes,
// as text memory holds them.
void DosConsoleHost::ShowFrame() {
  static_assert(sizeof(Cell) == 2 && sizeof session_.console->cells == 4000);
  dos::CopyWordsOut(session_.textSegment, session_.console->cells, kRows * kColumns);
  PlaceCursor(*session_.console);
}

void DosConsoleHost::AwaitInput() {
  uint16_t key = 0;
  while (dos_break_flag == 0 && !PeekBiosKey(key)) {
    DosRegs idle;
    dos_interrupt(0x28, &idle);  // DOS's idle call, for resident programs
  }
}

void DosConsoleHost::DiscardInput() {
  uint16_t key = 0;
  while (PeekBiosKey(key)) ReadBiosKey();
}

void StartDosConsole(DosConsoleSession& session, Console& console) {
  session.console = &console;
  DosRegs r;
  r.ax = 0x0F00;
  Video(r);
  auto mode = static_cast<uint8_t>(r.ax & 0x7F);
  auto columns = static_cast<uint8_t>(r.ax >> 8);
  auto page = static_cast<uint8_t>(r.bx >> 8);
  // Rows less one, kept by EGA and later; 0 where the adapter keeps none.
  uint8_t lastRow = dos::FarGet(kBiosData, 0x84);
  bool rows25 = lastRow == 0 || lastRow == 24;
  DosRegs equipment;
  dos_interrupt(0x11, &equipment);
  bool monochrome = (equipment.ax & 0x30) == 0x30;
  bool text80 = (mode == 2 || mode == 3 || mode == 7) && columns == 80 && rows25;

  r = DosRegs{};
  r.ax = 0x0300;
  Video(r);
  session.savedCursorShape = r.cx;

  if (!text80) {
    r = DosRegs{};
    r.ax = monochrome ? 0x0007 : 0x0003;
    Video(r);
    mode = monochrome ? 7 : 3;
  } else if (page != 0) {
    r = DosRegs{};
    r.ax = 0x0500;
    Video(r);
  }
  session.textSegment = mode == 7 ? 0xB000 : 0xB800;
}

void FinishDosConsole(DosConsoleSession& session) {
  DosConsoleHost(session).ShowFrame();
  DosRegs r;
  r.ax = 0x0100;
  r.cx = session.savedCursorShape;
  Video(r);
}

}  // namespace tintwell
