// The Windows console: the model's cells written straight into the screen
// buffer, keys read as console input events, Ctrl-Break from the control
// handler, and the console's modes and cursor given back on every way out.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "screen/console.h"
#include "terminal/win_keys.h"

namespace tintwell {

// Followed by the rows the screen needs and a full stop.
inline constexpr const wchar_t kWinTooSmallNotice[] =
    L"Tintwell needs a console window of at least 80x";

// The console cell that shows a model cell: the glyph's Unicode character
// and the attribute byte, whose bits the console reads as the PC did.
CHAR_INFO ToConsoleCell(const Cell& cell);

// Brings frame up to the model; false when nothing changed, otherwise the
// smallest rectangle (frame coordinates) holding every change. With
// everything set, the whole frame counts as changed.
bool UpdateFrame(CHAR_INFO (&frame)[kRows][kColumns], const Console& console, bool everything,
                 SMALL_RECT& changed);

struct WinConsoleSession {
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  DWORD savedInputMode = 0;
  DWORD savedOutputMode = 0;
  CONSOLE_CURSOR_INFO savedCursor{};
  bool active = false;
  Console* console = nullptr;

  CHAR_INFO frame[kRows][kColumns];  // what the console shows of the model
  bool valid = false;                // false: paint everything next time
  bool noticeShown = false;
  SMALL_RECT window{};  // the visible part of the buffer when last painted

  uint8_t codes[256] = {};  // decoded key codes, a ring
  size_t head = 0;
  size_t count = 0;
  WinKeyEvent pending;  // a key event whose repeats did not all fit yet
  uint16_t pendingRepeats = 0;
};

// Keys from the console. Presents the model whenever it waits, and only
// then, so a redraw never flickers.
// While the console is too small to show the frame, only the break and the
// quit keys act; every other key is read and dropped.
class WinConsoleKeys : public KeySource {
 public:
  explicit WinConsoleKeys(WinConsoleSession& session) : session_(session) {}
  bool KeyWaiting() override;
  uint8_t ReadKeyCode() override;
  void WaitForKey() override;
  bool BreakPending() override;
  void DiscardKeys() override;

 private:
  void DropHiddenKeys();
  WinConsoleSession& session_;
  bool scanNext_ = false;  // the last code read was 0: its scan code follows
};

// False when there is no console to run in; nothing is changed then.
bool StartWinConsole(WinConsoleSession& session, Console& console);
// The last frame, the cursor below it, and the console as it was found.
void FinishWinConsole(WinConsoleSession& session);

}  // namespace tintwell
