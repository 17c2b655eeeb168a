#include "terminal/win_console.h"

#include "screen/cp437.h"
#include "screen/too_small.h"

namespace tintwell {
namespace {

// What the control handler, on a thread of its own, may touch.
volatile LONG gBreak = 0;
volatile LONG gCtrlC = 0;     // Ctrl-C presses not yet turned into key code 3
volatile LONG gFinished = 0;  // the console has been given back
HANDLE gWake = nullptr;       // ends a wait for input
WinConsoleSession* gSession = nullptr;

void Restore(WinConsoleSession& session) {
  SetConsoleCursorInfo(session.out, &session.savedCursor);
  SetConsoleMode(session.out, session.savedOutputMode);
  SetConsoleMode(session.in, session.savedInputMode);
}

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      // Read as a key, as it is where processed input is off.
      InterlockedIncrement(&gCtrlC);
      SetEvent(gWake);
      return TRUE;
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&gBreak, 1);
      SetEvent(gWake);
      return TRUE;
    default:
      // The window closes or the session ends: break off, and give the run
      // a moment to end as after a break before the system ends it.
      InterlockedExchange(&gBreak, 1);
      SetEvent(gWake);
      for (int i = 0; i < 40 && gFinished == 0; ++i) Sleep(100);
      return TRUE;
  }
}

// A crash still gives the console back.
LONG WINAPI OnCrash(EXCEPTION_POINTERS*) {
  if (gSession != nullptr && gSession->active) Restore(*gSession);
  return EXCEPTION_CONTINUE_SEARCH;
}

int Width(const SMALL_RECT& r) {
  return r.Right - r.Left + 1;
}

int Height(const SMALL_RECT& r) {
  return r.Bottom - r.Top + 1;
}

// Blanks every row the window shows, in light gray on black.
void ClearWindow(WinConsoleSession& session, const CONSOLE_SCREEN_BUFFER_INFO& info) {
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(Height(info.srWindow));
  COORD start{0, info.srWindow.Top};
  DWORD done = 0;
  FillConsoleOutputCharacterW(session.out, L' ', cells, start, &done);
  FillConsoleOutputAttribute(session.out, 0x07, cells, start, &done);
}

void ShowNotice(WinConsoleSession& session, const CONSOLE_SCREEN_BUFFER_INFO& info, int rows) {
  ClearWindow(session, info);
  char text[80];
  int length = FormatNotice(kConsoleTooSmallNotice, rows, Width(info.srWindow), text);
  wchar_t notice[80];
  for (int i = 0; i < length; ++i) notice[i] = static_cast<wchar_t>(text[i]);  // ASCII
  DWORD done = 0;
  WriteConsoleOutputCharacterW(session.out, notice, static_cast<DWORD>(length),
                               COORD{info.srWindow.Left, info.srWindow.Top}, &done);
  session.noticeShown = true;
  session.valid = false;
}

// Brings the console up to the model in one write of the changed cells.
// The frame sits at the top left of the window; a window that moved or
// changed size is painted anew. The last frame stays where the frame was
// shown, however few rows are left: the rows beyond come in at the foot.
void PresentNow(WinConsoleSession& session, bool last = false) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(session.out, &info) == 0) return;
  const SMALL_RECT& window = info.srWindow;
  if (window.Left != session.window.Left || window.Top != session.window.Top ||
      window.Right != session.window.Right || window.Bottom != session.window.Bottom) {
    session.window = window;
    session.valid = false;
    session.noticeShown = false;
  }
  bool showing = last && session.valid && Width(window) >= kColumns;
  if (!showing && !FrameFits(Width(window), Height(window), *session.console)) {
    if (!session.noticeShown) ShowNotice(session, info, RowsNeeded(*session.console));
    return;
  }
  session.noticeShown = false;
  bool everything = !session.valid;
  if (everything) ClearWindow(session, info);
  SMALL_RECT changed{};
  bool any = UpdateFrame(session.frame, *session.console, everything, changed);
  session.valid = true;
  if (!any) return;
  SMALL_RECT region{static_cast<SHORT>(window.Left + changed.Left),
                    static_cast<SHORT>(window.Top + changed.Top),
                    static_cast<SHORT>(window.Left + changed.Right),
                    static_cast<SHORT>(window.Top + changed.Bottom)};
  WriteConsoleOutputW(session.out, &session.frame[0][0], COORD{kColumns, kRows},
                      COORD{changed.Left, changed.Top}, &region);
}

// Takes in what waits, without blocking, never more than the queue holds:
// the rest stays in the console's own input buffer.
void Pump(WinConsoleSession& session, KeyQueue& queue) {
  while (gCtrlC > 0 && Room(queue) >= 1) {
    InterlockedDecrement(&gCtrlC);
    PushKey(queue, 3);
  }
  for (;;) {
    while (session.pendingRepeats > 0) {
      uint8_t codes[2];
      int n = TranslateKeyEvent(session.pending, codes);
      if (Room(queue) < static_cast<size_t>(n)) return;
      for (int i = 0; i < n; ++i) PushKey(queue, codes[i]);
      --session.pendingRepeats;
    }
    DWORD waiting = 0;
    if (GetNumberOfConsoleInputEvents(session.in, &waiting) == 0 || waiting == 0) return;
    INPUT_RECORD record{};
    DWORD got = 0;
    if (ReadConsoleInputW(session.in, &record, 1, &got) == 0 || got == 0) return;
    // Size and focus events need nothing: each frame looks at the window anew.
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    session.pending.down = key.bKeyDown != 0;
    session.pending.virtualKey = key.wVirtualKeyCode;
    session.pending.scanCode = key.wVirtualScanCode;
    session.pending.character = key.uChar.UnicodeChar;
    session.pending.controls = key.dwControlKeyState;
    session.pendingRepeats = key.wRepeatCount > 0 ? key.wRepeatCount : 1;
  }
}

}  // namespace

CHAR_INFO ToConsoleCell(const Cell& cell) {
  CHAR_INFO out{};
  out.Char.UnicodeChar = static_cast<WCHAR>(kCp437[cell.glyph]);
  out.Attributes = cell.attribute;
  return out;
}

bool UpdateFrame(CHAR_INFO (&frame)[kRows][kColumns], const Console& console, bool everything,
                 SMALL_RECT& changed) {
  int top = kRows, left = kColumns, bottom = -1, right = -1;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      CHAR_INFO cell = ToConsoleCell(console.cells[r][c]);
      if (!everything && cell.Char.UnicodeChar == frame[r][c].Char.UnicodeChar &&
          cell.Attributes == frame[r][c].Attributes) {
        continue;
      }
      frame[r][c] = cell;
      if (r < top) top = r;
      if (r > bottom) bottom = r;
      if (c < left) left = c;
      if (c > right) right = c;
    }
  }
  if (bottom < 0) return false;
  changed = SMALL_RECT{static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(right),
                       static_cast<SHORT>(bottom)};
  return true;
}

void WinConsoleHost::TakeKeys(KeyQueue& queue, bool) {
  Pump(session_, queue);
}

void WinConsoleHost::ShowFrame() {
  PresentNow(session_);
}

void WinConsoleHost::AwaitInput() {
  HANDLE handles[2] = {session_.in, gWake};
  WaitForMultipleObjects(2, handles, FALSE, INFINITE);
}

bool WinConsoleHost::BreakPending() {
  return gBreak != 0;
}

void WinConsoleHost::DiscardInput() {
  FlushConsoleInputBuffer(session_.in);
  session_.pendingRepeats = 0;
  InterlockedExchange(&gCtrlC, 0);
}

bool StartWinConsole(WinConsoleSession& session, Console& console) {
  // The console itself, even when standard handles are redirected.
  session.in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  session.out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (session.in == INVALID_HANDLE_VALUE || session.out == INVALID_HANDLE_VALUE ||
      GetConsoleMode(session.in, &session.savedInputMode) == 0 ||
      GetConsoleMode(session.out, &session.savedOutputMode) == 0 ||
      GetConsoleCursorInfo(session.out, &session.savedCursor) == 0 ||
      GetConsoleScreenBufferInfo(session.out, &info) == 0) {
    return false;
  }
  gWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (gWake == nullptr) return false;
  session.console = &console;
  gSession = &session;
  SetUnhandledExceptionFilter(OnCrash);
  SetConsoleCtrlHandler(OnControl, TRUE);

  // Keys one by one, unechoed, Ctrl-C among them; size changes reported.
  if (SetConsoleMode(session.in, ENABLE_WINDOW_INPUT) == 0) return false;
  session.active = true;
  CONSOLE_CURSOR_INFO hidden = session.savedCursor;
  hidden.bVisible = FALSE;
  SetConsoleCursorInfo(session.out, &hidden);
  return true;
}

void FinishWinConsole(WinConsoleSession& session) {
  if (!session.active) return;
  bool showing = session.valid && !session.noticeShown;
  PresentNow(session, true);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(session.out, &info) != 0) {
    const Console& console = *session.console;
    const SMALL_RECT& window = info.srWindow;
    int needed = RowsNeeded(console);
    DWORD done = 0;
    if (LastScreenAsText(Width(window), Height(window), console, showing)) {
      // So that what the last screen said is not lost.
      ClearWindow(session, info);
      SetConsoleCursorPosition(session.out, COORD{window.Left, window.Top});
      int rows = PlainTextRows(console);
      for (int r = 0; r < rows; ++r) {
        WCHAR line[kColumns];
        int n = PlainTextLength(console, r + 1);
        if (n > Width(window)) n = Width(window);
        for (int c = 0; c < n; ++c) line[c] = static_cast<WCHAR>(kCp437[console.cells[r][c].glyph]);
        WriteConsoleW(session.out, line, static_cast<DWORD>(n), &done, nullptr);
        // A full line has already wrapped to the next where the console wraps.
        bool wrapped =
            n == Width(window) && (session.savedOutputMode & ENABLE_WRAP_AT_EOL_OUTPUT) != 0;
        if (!wrapped) WriteConsoleW(session.out, L"\r\n", 2, &done, nullptr);
      }
    } else {
      // Rows the buffer has no room for come in at its foot, as printed
      // lines do; then the cursor goes below the lowest row.
      int room = info.dwSize.Y - window.Top;
      int shown = needed < room ? needed : room;
      SHORT last = static_cast<SHORT>(window.Top + (shown > 0 ? shown - 1 : 0));
      SetConsoleCursorPosition(session.out, COORD{0, last});
      for (int r = shown; r < needed; ++r) {
        WriteConsoleW(session.out, L"\r\n", 2, &done, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO now{};
        GetConsoleScreenBufferInfo(session.out, &now);
        SMALL_RECT row{0, now.dwCursorPosition.Y, kColumns - 1, now.dwCursorPosition.Y};
        WriteConsoleOutputW(session.out, &session.frame[0][0], COORD{kColumns, kRows},
                            COORD{0, static_cast<SHORT>(r)}, &row);
      }
      if (needed > 0) WriteConsoleW(session.out, L"\r\n", 2, &done, nullptr);
    }
  }
  Restore(session);
  session.active = false;
  InterlockedExchange(&gFinished, 1);
}

}  // namespace tintwell
