// The benchmark counts bytes as the terminal receives them and holds them to
// the bar the presenter is tested against: that is fair only while the tty
// passes the program's bytes through as they were written.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "flow/run_program.h"
#include "sample_target.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "terminal/presenter.h"

namespace tintwell {
namespace {

// Keeps the screen the run shows when it first waits for a key, then breaks
// the run off.
struct FirstWait : KeySource {
  Console* console = nullptr;
  std::unique_ptr<Console> shown;
  bool KeyWaiting() override { return false; }
  uint8_t ReadKeyCode() override { return 0; }
  void WaitForKey() override {
    if (!shown) shown = std::make_unique<Console>(*console);
  }
  bool BreakPending() override { return shown != nullptr; }
  void DiscardKeys() override {}
};

TEST(WireBytes, TheFirstScreenReachesTheTerminalAsThePresenterMadeIt) {
  test_support::TempDir dir;
  dir.Write("VORLUND.EXE", sample::MakeTarget(20000));
  auto console = std::make_unique<Console>();
  FirstWait keys;
  keys.console = console.get();
  console->keys = &keys;
  RunProgram(*console, dir.fs());
  ASSERT_NE(keys.shown, nullptr);
  auto presenter = std::make_unique<Presenter>();
  // Autowrap off and the cursor hidden, then the frame.
  const std::string expected = std::string("\x1b[?7l\x1b[?25l") +
                               std::string(presenter->out, Present(*presenter, *keys.shown));

  struct winsize size {};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(121);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("COLORTERM");
    unsetenv("TINTWELL_PALETTE");
    test_support::ExecProgram({});
    _exit(122);
  }
  std::string got;
  while (got.size() < expected.size()) {
    struct pollfd ready {
      master, POLLIN, 0
    };
    if (poll(&ready, 1, 10000) <= 0) break;
    char bytes[4096];
    ssize_t n = read(master, bytes, sizeof bytes);
    if (n <= 0) break;
    got.append(bytes, static_cast<size_t>(n));
  }
  struct termios modes {};
  ASSERT_EQ(tcgetattr(master, &modes), 0);
  EXPECT_EQ(modes.c_oflag & OPOST, 0u) << "the tty translates nothing while the program runs";
  EXPECT_EQ(got, expected);
  ASSERT_EQ(write(master, "q", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tintwell
