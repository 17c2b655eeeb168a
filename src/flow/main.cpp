// Tintwell: sets the screen colours kept inside VORLUND.EXE, in the current
// directory (or the one -C names).
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flow/handle_options.h"
#include "flow/options.h"
#include "flow/problem.h"
#include "flow/run_files.h"
#include "flow/run_program.h"
#include "flow/script.h"
#include "terminal/charset.h"
#include "terminal/terminal.h"
#include "terminal/terminal_kind.h"

namespace {

bool EnterDirectory(const char* path, char* reason, size_t reasonSize) {
  if (chdir(path) == 0) return true;
  std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
  return false;
}

tintwell::BreakState scriptBreaks;
// Set while opening the scheme file, which waits, as a pipe waits for a
// writer, with no way to be woken but by ending the program.
volatile sig_atomic_t awaitingOpen = 0;

void RaiseBreak(int /*signal*/) {
  scriptBreaks.raised = 1;
  if (awaitingOpen != 0) _exit(tintwell::kScriptBreak);  // nothing is written yet
}

void CatchBreaks() {
  tintwell::CatchUnlessIgnored(SIGINT, RaiseBreak);
  tintwell::CatchUnlessIgnored(SIGTERM, RaiseBreak);
  // A file-size limit then fails the write, which the save reports.
  signal(SIGXFSZ, SIG_IGN);
}

// A scheme larger than this is no list of eight colours.
char schemeBytes[64 * 1024];

// The whole --set-from file, read before any -C directory is entered.
tintwell::SchemeText ReadSchemeFile(const char* path) {
  tintwell::SchemeText scheme;
  bool standardInput = std::strcmp(path, "-") == 0;
  int fd = STDIN_FILENO;
  if (!standardInput) {
    // A break that came before is seen here, and the run then ends on it;
    // one that comes while waiting, in the handler.
    awaitingOpen = 1;
    fd = scriptBreaks.raised != 0 ? -1 : open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    awaitingOpen = 0;
  }
  if (fd < 0) {
    scheme.failure = std::strerror(errno);
    return scheme;
  }
  // The breaks are held back but while waiting, so that one can't slip in
  // between the test of the flag and the wait and leave the wait unended.
  sigset_t held;
  sigset_t unheld;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigprocmask(SIG_BLOCK, &held, &unheld);
  size_t length = 0;
  while (scriptBreaks.raised == 0) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &unheld) < 0) {
      if (errno == EINTR) continue;
      scheme.failure = std::strerror(errno);
      break;
    }
    ssize_t got = read(fd, schemeBytes + length, sizeof schemeBytes - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) scheme.failure = std::strerror(errno);
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length == sizeof schemeBytes) {
      scheme.failure = "file too large";
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &unheld, nullptr);
  if (!standardInput) close(fd);
  scheme.bytes = schemeBytes;
  scheme.length = length;
  return scheme;
}

int RunScriptHere(const tintwell::Options& options, const tintwell::SchemeText& scheme,
                  tintwell::DosFs& fs) {
  using namespace tintwell;
  // The streams' buffers set aside here, so that writing allocates nothing.
  static char outBuffer[BUFSIZ];
  static char errBuffer[BUFSIZ];
  // --get writes its lines and nothing to standard error after them: all
  // in one write at the end.
  const int outMode = options.script == ScriptAction::Get ? _IOFBF : _IOLBF;
  std::setvbuf(stdout, outBuffer, outMode, sizeof outBuffer);
  std::setvbuf(stderr, errBuffer, _IOLBF, sizeof errBuffer);
  ScriptStreams streams{stdout, stderr, kTerminalBreakKey};
  return RunScript(options, scheme, fs, streams, scriptBreaks);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tintwell;
  Options options = ParseOptions(argc, argv);
  SchemeText scheme;
  bool scripting = options.action == OptionAction::Run && options.script != ScriptAction::None;
  if (scripting) {
    // A break only marks the run; it acts before the save or not at all.
    CatchBreaks();
    if (options.setFrom != nullptr) scheme = ReadSchemeFile(options.setFrom);
  }
  if (int status = HandleOptions(options, stdout, stderr, UsageFor::Terminal, EnterDirectory);
      status >= 0) {
    return status;
  }
  static RunFiles files;
  if (ListsImage(options.script)) {
    int status = ListImage(options, files, stdout, stderr);
    return FlushOutput(stdout, stderr) ? status : 1;
  }
  // The image, when there is one, is opened and refused before anything is drawn.
  if (int status = OpenRunFiles(options, files, stderr); status >= 0) return status;
  // Closed however the run returns: a VM disk's qemu-nbd then writes back
  // what it holds and ends before this program does.
  struct ClosedAtEnd {
    RunFiles& files;
    ~ClosedAtEnd() { CloseRunFiles(files); }
  } closer{files};
  if (scripting) return RunScriptHere(options, scheme, files.fs);
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    WriteProblem(stderr, nullptr, "standard input and output must be a terminal");
    return 1;
  }
  // Where the cursor can't be moved, every frame would be a line of escape
  // bytes: nothing is sent.
  const char* term = std::getenv("TERM");
  if (!CanShowScreen(term, std::getenv("TERMINFO"), std::getenv("TERMINFO_DIRS"),
                     std::getenv("HOME"))) {
    static char line[512];
    std::snprintf(line, sizeof line,
                  "this terminal (TERM=%s) can't show the screen; use --get and --set.",
                  term != nullptr ? term : "");
    WriteProblem(stderr, nullptr, line);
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
                    term, std::getenv("TMUX"));
  if (!StartTerminal(session, console)) {
    WriteProblem(stderr, "cannot set up the terminal", std::strerror(errno));
    return 1;
  }
  if (options.paletteGiven) session.presenter.palette = options.palette;
  TerminalHost host(session);
  ConsoleKeys keys(host, session.decoder.keys, IsQuitKey);
  int status = RunWithKeys(console, keys, files.fs, SearchedPlace(options, files));
  FinishTerminal(session);
  return status;
}
