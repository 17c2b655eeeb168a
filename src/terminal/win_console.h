// The Windows console: the model's cells written straight into the screen
// buffer, keys read as console input events, Ctrl-Break from the control
// handler, and the console's modes and cursor given back on every way out.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "screen/console.h"
#include "terminal/console_core.h"
#include "terminal/win_keys.h"

namespace tintwell {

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

  KeyQueue keys;
  WinKeyEvent pending;  // a key event whose repeats did not all fit yet
  uint16_t pendingRepeats = 0;
};

// The console as the console core's host: frames written into the screen
// buffer, keys read as input events, the break from the control handler.
class WinConsoleHost final : public ConsoleHost {
 public:
  explicit WinConsoleHost(WinConsoleSession& session) : session_(session) {}
  void TakeKeys(KeyQueue& queue, bool anew) override;
  bool BreakPending() override;
  bool NoticeShown() override { return session_.noticeShown; }
  void ShowFrame() override;
  void AwaitInput() override;
  void DiscardInput() override;

 private:
  WinConsoleSession& session_;
};

// False when there is no console to run in; nothing is changed then.
bool StartWinConsole(WinConsoleSession& session, Console& console);
// The last frame, the cursor below it, and the console as it was found.
void FinishWinConsole(WinConsoleSession& session);

}  // namespace tintwell
