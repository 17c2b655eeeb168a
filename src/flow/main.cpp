// Tintwell: sets the screen colours kept inside VORLUND.EXE, in the current
// directory (or the one -C names).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flow/options.h"
#include "flow/run_program.h"
#include "terminal/charset.h"
#include "terminal/terminal.h"

namespace {

bool EnterDirectory(const char* path, char* reason, size_t reasonSize) {
  if (chdir(path) == 0) return true;
  std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tintwell;
  Options options = ParseOptions(argc, argv);
  if (int status = HandleOptions(options, stdout, stderr, kTerminalBreakKey, EnterDirectory);
      status >= 0) {
    return status;
  }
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
      ChoosePalette(std::getenv("COLORTERM"), std::getenv("TINTWELL_PALETTE"), std::getenv("STY"),
                    std::getenv("TERM"), std::getenv("TMUX"));
  if (!StartTerminal(session, console)) {
    std::fprintf(stderr, "tintwell: cannot set up the terminal: %s\n", std::strerror(errno));
    return 1;
  }
  if (options.paletteGiven) session.presenter.palette = options.palette;
  TerminalHost host(session);
  ConsoleKeys keys(host, session.decoder.keys, IsQuitKey);
  int status = RunInCurrentDirectory(console, keys);
  FinishTerminal(session);
  return status;
}
