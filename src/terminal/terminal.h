// The real terminal: raw mode restored on every way out, the presenter, the
// key decoder fed from standard input, and Ctrl-Break from the quit key or
// from a signal.
#pragma once

#include <termios.h>

#include "screen/console.h"
#include "terminal/key_decoder.h"
#include "terminal/presenter.h"

namespace tintwell {

// What is known of the terminal's input without asking it again.
enum class Input : uint8_t {
  Empty,  // the last read took all there was
  Maybe,  // the last read was cut short by the queue: ask before reading
  Ready,  // the wait said bytes are there: read at once
};

struct TerminalSession {
  int in = 0;
  int out = 1;
  struct termios saved {};
  bool active = false;
  Console* console = nullptr;
  Presenter presenter;
  KeyDecoder decoder;
  Input input = Input::Maybe;
};

// Keys from the terminal. Presents the model whenever it waits, and only
// then, so a redraw never flickers. While the terminal is too small to show
// the frame, only the quit keys act: every other key is read and dropped.
class TerminalKeys : public KeySource {
 public:
  explicit TerminalKeys(TerminalSession& session) : session_(session) {}
  bool KeyWaiting() override;
  uint8_t ReadKeyCode() override;
  void WaitForKey() override;
  bool BreakPending() override;
  void DiscardKeys() override;

 private:
  void DropHiddenKeys();
  TerminalSession& session_;
  bool scanNext_ = false;  // the next code is an extended key's second half
};

// False, with errno, when the terminal cannot be set up; nothing is changed.
// Every signal that would end the process gives the terminal back first and
// then ends it as that signal would; a stop gives it back until the process
// is continued; a file-size limit makes a write fail instead of ending the run.
bool StartTerminal(TerminalSession& session, Console& console);
// The last frame, the cursor below it, and the terminal as it was found.
void FinishTerminal(TerminalSession& session);

}  // namespace tintwell
