// Tintwell: sets the screen colours kept inside VORLUND.EXE, in the current
// directory. Takes no arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flow/run_program.h"
#include "terminal/charset.h"
#include "terminal/terminal.h"

int main() {
  using namespace tintwell;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    std::fputs("tintwell: standard input and output must be a terminal\n", stderr);
    return 1;
  }
  // Everything a run needs is set aside here, before it starts.
  static Console console;
  static TerminalSession session;
  // The locale says how glyphs go out and keys come in; the environment,
  // which colours the terminal takes.
  const char* codeset = LocaleCodeset();
  session.presenter.utf8 = session.decoder.utf8 = IsUtf8Codeset(codeset);
  if (!session.decoder.utf8) UpperHalf(codeset, session.decoder.upperHalf);
  session.presenter.palette =
      ChoosePalette(std::getenv("COLORTERM"), std::getenv("TINTWELL_PALETTE"));
  if (!StartTerminal(session, console)) {
    std::fprintf(stderr, "tintwell: cannot set up the terminal: %s\n", std::strerror(errno));
    return 1;
  }
  TerminalKeys keys(session);
  console.keys = &keys;
  DosFs fs;
  int status = RunProgram(console, fs);
  FinishTerminal(session);
  return status;
}
