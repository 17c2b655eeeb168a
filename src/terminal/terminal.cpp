#include "terminal/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "terminal/wake_pipe.h"

namespace tintwell {
namespace {

// Autowrap off, so the cell at (80, 25) can be drawn without a scroll; the
// cursor hidden, since the program never shows one.
constexpr char kEnter[] = "\x1b[?7l\x1b[?25l";
constexpr char kLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h";

// Given back in the middle of a run: below everything, so that what the
// shell writes next does not land on the frame.
constexpr char kLeaveBelow[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[999;1H\r\n";

// Signals that end the process unless caught: POSIX's, then each other
// one where the system has it.
constexpr int kFatalSignals[] = {
    SIGSEGV,   SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP,   SIGSYS,
    SIGXCPU,   SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
};

// What the signal handlers may touch.
volatile sig_atomic_t gBreakSignal = 0;
volatile sig_atomic_t gResized = 0;
int gWake[2] = {-1, -1};  // a self-pipe that ends a wait
int gOut = -1;
int gIn = -1;
struct termios gSaved {};
struct termios gRaw {};
volatile sig_atomic_t gActive = 0;

void WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t put = write(fd, bytes, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
}

void Wake() {
  int saved = errno;
  char byte = 0;
  if (write(gWake[1], &byte, 1) < 0) {
    // a full pipe already wakes the wait
  }
  errno = saved;
}

void SetAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;  // a save's file calls run on through a signal
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Async-signal-safe calls only from here on to the handlers' end.
void GiveBack() {
  if (gActive == 0) return;
  WriteAll(gOut, kLeaveBelow, sizeof kLeaveBelow - 1);
  tcsetattr(gIn, TCSAFLUSH, &gSaved);
}

void OnBreakSignal(int) {
  gBreakSignal = 1;
  Wake();
}

void OnResize(int) {
  gResized = 1;
  Wake();
}

// Gives the terminal back, then ends the process as the signal would have.
// The signal is blocked while this runs: raised again, it acts on return.
void OnFatal(int signal) {
  GiveBack();
  gActive = 0;
  SetAction(signal, SIG_DFL);
  raise(signal);
}

// Stops with the terminal given back; once continued, takes it again and
// has everything painted anew, since the shell has written over it.
void OnStop(int) {
  int saved = errno;
  bool active = gActive != 0;
  GiveBack();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  SetAction(SIGTSTP, SIG_DFL);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stops here, unless no shell is left to continue it
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  SetAction(SIGTSTP, OnStop);
  if (active && gActive != 0) {
    tcsetattr(gIn, TCSAFLUSH, &gRaw);
    WriteAll(gOut, kEnter, sizeof kEnter - 1);
  }
  gResized = 1;
  Wake();
  errno = saved;
}

uint64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void ReadSize(TerminalSession& session) {
  struct winsize size {};
  if (ioctl(session.out, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    SetTerminalSize(session.presenter, size.ws_col, size.ws_row);
  } else {
    SetTerminalSize(session.presenter, kColumns, kRows);
  }
}

// Takes in a size change (or a return from a stop) the handlers have noted.
void TakeResize(TerminalSession& session) {
  if (gResized == 0) return;
  gResized = 0;
  ReadSize(session);
}

void PresentNow(TerminalSession& session) {
  TakeResize(session);
  size_t length = Present(session.presenter, *session.console);
  WriteAll(session.out, session.presenter.out, length);
}

// One read, of no more than the key queue can take: the rest of a paste
// waits in the terminal's own buffer.
void ReadInput(TerminalSession& session) {
  uint8_t bytes[128];
  size_t wanted = BytesWanted(session.decoder);
  if (wanted > sizeof bytes) wanted = sizeof bytes;
  if (wanted == 0) return;
  ssize_t got = read(session.in, bytes, wanted);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    gBreakSignal = 1;  // the terminal has gone away
    session.input = Input::Empty;
    return;
  }
  FeedBytes(session.decoder, bytes, static_cast<size_t>(got), NowMs());
  session.input = static_cast<size_t>(got) == wanted ? Input::Maybe : Input::Empty;
}

// Takes in what waits, without blocking, while no key is queued. Asks the
// terminal only when a read may have left something behind.
void Pump(TerminalSession& session) {
  while (!HasKeyCode(session.decoder) && session.input != Input::Empty && gBreakSignal == 0) {
    if (session.input == Input::Maybe) {
      struct pollfd ready {
        session.in, POLLIN, 0
      };
      if (poll(&ready, 1, 0) <= 0) {
        session.input = Input::Empty;
        break;
      }
    }
    ReadInput(session);
  }
  ExpireKeys(session.decoder, NowMs());
}

void DrainWake() {
  char drained[64];
  while (read(gWake[0], drained, sizeof drained) == static_cast<ssize_t>(sizeof drained)) {
  }
}

}  // namespace

void CatchUnlessIgnored(int signal, void (*handler)(int)) {
  struct sigaction before {};
  // Asked first, so that the handler is never in place for a moment.
  if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
  SetAction(signal, handler);
}

void TerminalHost::TakeKeys(KeyQueue&, bool anew) {
  if (anew) session_.input = Input::Maybe;  // it may have come since
  Pump(session_);
}

void TerminalHost::ShowFrame() {
  PresentNow(session_);
}

void TerminalHost::AwaitInput() {
  struct pollfd ready[2] = {{session_.in, POLLIN, 0}, {gWake[0], POLLIN, 0}};
  // Blocks without a timeout unless an unfinished Esc sequence waits.
  if (poll(ready, 2, MsUntilExpiry(session_.decoder, NowMs())) <= 0) return;
  if (ready[1].revents != 0) DrainWake();
  if (ready[0].revents != 0) session_.input = Input::Ready;
}

bool TerminalHost::BreakPending() {
  return gBreakSignal != 0 || session_.decoder.breakRequested;
}

void TerminalHost::DiscardInput() {
  tcflush(session_.in, TCIFLUSH);
  DiscardKeyCodes(session_.decoder);
  session_.input = Input::Empty;
}

bool StartTerminal(TerminalSession& session, Console& console) {
  if (tcgetattr(session.in, &session.saved) != 0) return false;
  if (!OpenWakePipe(gWake)) return false;
  session.console = &console;
  session.decoder.escapeDelayMs = EscapeDelayFrom(std::getenv("ESCDELAY"));
  gIn = session.in;
  gOut = session.out;
  gSaved = session.saved;

  struct termios raw = session.saved;
  // ISIG off: Ctrl-C reads as 3 and Ctrl-\ as 28, which stands for Ctrl-Break.
  // ICANON off: keys arrive at once, not by lines. ECHO off: keys draw nothing.
  // IEXTEN off: Ctrl-V reads as 22. IXON off: Ctrl-S and Ctrl-Q read as keys.
  // ICRNL off: Enter reads as 13. The rest keeps bytes whole and 8 bits wide.
  // OPOST off: the presenter never leans on the tty's CR before LF, so its
  // frames go out byte for byte, with no pass over every byte on the way.
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  gRaw = raw;
  if (tcsetattr(session.in, TCSAFLUSH, &raw) != 0) return false;
  session.active = true;
  gActive = 1;

  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) CatchUnlessIgnored(signal, OnBreakSignal);
  CatchUnlessIgnored(SIGWINCH, OnResize);
  CatchUnlessIgnored(SIGTSTP, OnStop);
  // A file-size limit then fails the write, which the save reports.
  ::signal(SIGXFSZ, SIG_IGN);
  for (int signal : kFatalSignals) CatchUnlessIgnored(signal, OnFatal);
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) CatchUnlessIgnored(signal, OnFatal);
#endif

  ReadSize(session);
  WriteAll(session.out, kEnter, sizeof kEnter - 1);
  return true;
}

void FinishTerminal(TerminalSession& session) {
  if (!session.active) return;
  TakeResize(session);
  size_t length = PresentFinal(session.presenter, *session.console);
  WriteAll(session.out, session.presenter.out, length);
  WriteAll(session.out, kLeave, sizeof kLeave - 1);
  gActive = 0;
  tcsetattr(session.in, TCSAFLUSH, &session.saved);
  session.active = false;
}

}  // namespace tintwell
