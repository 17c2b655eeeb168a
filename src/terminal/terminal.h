// The real terminal: raw mode restored on every way out, the presenter, the
// key decoder fed from standard input, and Ctrl-Break from the quit key or
// from a signal. The keys' rules are the console core's.
#pragma once

#include <termios.h>

#include "screen/console.h"
#include "terminal/console_core.h"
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

// The terminal as the console core's host: frames through the presenter,
// keys through the decoder, the break from the quit key or a signal.
class TerminalHost final : public ConsoleHost {
 public:
  explicit TerminalHost(TerminalSession& session) : session_(session) {}
  void TakeKeys(KeyQueue& queue, bool anew) override;
  bool BreakPending() override;
  bool NoticeShown() override { return session_.presenter.noticeShown; }
  void ShowFrame() override;
  void AwaitInput() override;
  void DiscardInput() override;

 private:
  TerminalSession& session_;
};

// False, with errno, when the terminal cannot be set up; nothing is changed.
// Every signal that would end the process gives the terminal back first and
// then ends it as that signal would; a stop gives it back until the process
// is continued; a file-size limit makes a write fail instead of ending the run.
bool StartTerminal(TerminalSession& session, Console& console);
// Puts handler on signal, restarting the calls it interrupts, unless the
// signal is ignored already (as under nohup): then it stays ignored.
void CatchUnlessIgnored(int signal, void (*handler)(int));
// The last frame, the cursor below it, and the terminal as it was found.
void FinishTerminal(TerminalSession& session);

}  // namespace tintwell
