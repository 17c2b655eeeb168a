// The PC's own screen and keyboard under DOS: each frame copied whole into
// text memory, keys read from the BIOS (INT 16h) and never through DOS, the
// break noticed through INT 1Bh and INT 23h.
#pragma once

#include <cstdint>

#include "screen/console.h"
#include "terminal/console_core.h"

namespace tintwell {

struct DosConsoleSession {
  Console* console = nullptr;
  uint16_t textSegment = 0xB800;
  uint16_t savedCursorShape = 0;
  KeyQueue keys;
};

class DosConsoleHost final : public ConsoleHost {
 public:
  explicit DosConsoleHost(DosConsoleSession& session) : session_(session) {}
  void TakeKeys(KeyQueue& queue, bool anew) override;
  bool BreakPending() override;
  bool NoticeShown() override { return false; }  // text mode is always 80x25 here
  void ShowFrame() override;
  void AwaitInput() override;
  void DiscardInput() override;

 private:
  DosConsoleSession& session_;
};

// An 80x25 text mode (set when the adapter is in another), page 0.
void StartDosConsole(DosConsoleSession& session, Console& console);
// The last frame stays in text memory, the cursor where the flow left it,
// its shape as it was found.
void FinishDosConsole(DosConsoleSession& session);

}  // namespace tintwell
