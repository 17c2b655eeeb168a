#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace tintwell {
namespace {

// Autowrap off, so the cell at (80, 25) can be drawn without a scroll; the
// cursor hidden, since the program never shows one.
constexpr char kEnter[] = "\x1b[?7l\x1b[?25l";
constexpr char kLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h";

// What the signal handlers may touch.
volatile sig_atomic_t gBreakSignal = 0;
volatile sig_atomic_t gResized = 0;
int gWake[2] = {-1, -1};  // a self-pipe that ends a wait
int gOut = -1;
int gIn = -1;
struct termios gSaved {};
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

void OnBreakSignal(int) {
  gBreakSignal = 1;
  Wake();
}

void OnResize(int) {
  gResized = 1;
  Wake();
}

// A crash still gives the terminal back, with async-signal-safe calls only.
void OnCrash(int signal) {
  if (gActive != 0) {
    WriteAll(gOut, kLeave, sizeof kLeave - 1);
    WriteAll(gOut, "\r\n", 2);
    tcsetattr(gIn, TCSAFLUSH, &gSaved);
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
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

// Takes in a size change the signal handler has noted.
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

// Takes in whatever bytes wait, without blocking.
void Pump(TerminalSession& session) {
  char drained[64];
  while (read(gWake[0], drained, sizeof drained) > 0) {
  }
  for (;;) {
    struct pollfd ready {
      session.in, POLLIN, 0
    };
    if (poll(&ready, 1, 0) <= 0) break;
    uint8_t bytes[256];
    ssize_t got = read(session.in, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      gBreakSignal = 1;  // the terminal has gone away
      break;
    }
    FeedBytes(session.decoder, bytes, static_cast<size_t>(got), NowMs());
  }
  ExpireKeys(session.decoder, NowMs());
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

bool TerminalKeys::KeyWaiting() {
  Pump(session_);
  return HasKeyCode(session_.decoder);
}

void TerminalKeys::WaitForKey() {
  for (;;) {
    Pump(session_);
    if (HasKeyCode(session_.decoder) || BreakPending()) return;
    PresentNow(session_);
    struct pollfd ready[2] = {{session_.in, POLLIN, 0}, {gWake[0], POLLIN, 0}};
    // Blocks without a timeout unless an unfinished Esc sequence waits.
    poll(ready, 2, MsUntilExpiry(session_.decoder, NowMs()));
  }
}

uint8_t TerminalKeys::ReadKeyCode() {
  WaitForKey();
  return PopKeyCode(session_.decoder);
}

bool TerminalKeys::BreakPending() {
  return gBreakSignal != 0 || session_.decoder.breakRequested;
}

void TerminalKeys::DiscardKeys() {
  tcflush(session_.in, TCIFLUSH);
  DiscardKeyCodes(session_.decoder);
}

bool StartTerminal(TerminalSession& session, Console& console) {
  if (tcgetattr(session.in, &session.saved) != 0) return false;
  if (pipe2(gWake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  session.console = &console;
  gIn = session.in;
  gOut = session.out;
  gSaved = session.saved;

  struct termios raw = session.saved;
  // ISIG off: Ctrl-C reads as 3 and Ctrl-\ as 28, which stands for Ctrl-Break.
  // ICANON off: keys arrive at once, not by lines. ECHO off: keys draw nothing.
  // IEXTEN off: Ctrl-V reads as 22. IXON off: Ctrl-S and Ctrl-Q read as keys.
  // ICRNL off: Enter reads as 13. The rest keeps bytes whole and 8 bits wide.
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(session.in, TCSAFLUSH, &raw) != 0) return false;
  session.active = true;
  gActive = 1;

  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) Install(signal, OnBreakSignal);
  Install(SIGWINCH, OnResize);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Install(signal, OnCrash);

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
