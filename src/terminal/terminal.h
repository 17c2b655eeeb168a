// The real terminal: raw mode restored on every way out, the presenter, the
// key decoder fed from standard input, and Ctrl-Break from the quit key or
// from a signal.
#pragma once

#include <termios.h>

#include "screen/console.h"
#include "terminal/key_decoder.h"
#include "terminal/presenter.h"

namespace tintwell {

struct TerminalSession {
  int in = 0;
  int out = 1;
  struct termios saved {};
  bool active = false;
  Console* console = nullptr;
  Presenter presenter;
  KeyDecoder decoder;
};

// Keys from the terminal. Presents the model whenever it waits, and only
// then, so a redraw never flickers.
class TerminalKeys : public KeySource {
 public:
  explicit TerminalKeys(TerminalSession& session) : session_(session) {}
  bool KeyWaiting() override;
  uint8_t ReadKeyCode() override;
  void WaitForKey() override;
  bool BreakPending() override;
  void DiscardKeys() override;

 private:
  TerminalSession& session_;
};

// False, with errno, when the terminal cannot be set up; nothing is changed.
bool StartTerminal(TerminalSession& session, Console& console);
// The last frame, the cursor below it, and the terminal as it was found.
void FinishTerminal(TerminalSession& session);

}  // namespace tintwell
