// The real binary in a pseudo-terminal of 80x25, its output read by a real
// terminal emulator and compared cell by cell with the console model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flow/guidance.h"
#include "flow/run_program.h"
#include "sample_target.h"
#include "screen/main_screen.h"
#include "support/emulator.h"
#include "support/held_open.h"
#include "support/program.h"
#include "support/sample_settings.h"
#include "support/scripted_keys.h"
#include "support/temp_dir.h"
#include "target/save_target.h"

namespace tintwell {
namespace {

using test_support::Emulator;
using test_support::ScriptedKeys;
using test_support::TempDir;

struct PtyOptions {
  int columns = kColumns;
  int rows = kRows;
  // Set over a UTF-8 locale and no word of 24-bit colour; a null value unsets.
  std::vector<std::pair<std::string, const char*>> environment;
  long fileLimit = -1;            // bytes a file may grow to, as ulimit -f sets it; -1: none
  std::vector<int> ignored;       // signals ignored from the start, as nohup does
  std::vector<std::string> args;  // after the program's name
  // A program that runs the binary, with its own arguments before it, such
  // as a terminal multiplexer.
  std::vector<std::string> wrapper;
};

// The binary as a job of a small job-control shell in a pseudo-terminal:
// the shell puts it in the foreground and reports each change of its state,
// so that it can be stopped from outside and continued as under a real shell.
class PtyRun {
 public:
  explicit PtyRun(const std::string& directory, const PtyOptions& options = {}) {
    // The terminal's modes as a fresh pseudo-terminal has them.
    int scratchMaster = -1;
    int scratchSlave = -1;
    if (openpty(&scratchMaster, &scratchSlave, nullptr, nullptr, nullptr) == 0) {
      tcgetattr(scratchSlave, &before_);
      close(scratchSlave);
      close(scratchMaster);
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    shell_ = forkpty(&master_, nullptr, &before_, &size);
    if (shell_ == 0) RunShell(directory, options, report[1]);
    close(report[1]);
    report_ = report[0];
    emulator.Resize(options.rows, options.columns);
    if (read(report_, &pid_, sizeof pid_) != static_cast<ssize_t>(sizeof pid_)) pid_ = -1;
  }
  ~PtyRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      kill(pid_, SIGCONT);
    }
    if (shell_ > 0) waitpid(shell_, nullptr, 0);
    close(master_);
    close(report_);
  }

  // Reads output until none has come for a while.
  void Settle(int quietMs = 300, int limitMs = 10000) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      struct pollfd ready {
        master_, POLLIN, 0
      };
      if (poll(&ready, 1, quietMs) <= 0) return;
      char bytes[4096];
      ssize_t got = read(master_, bytes, sizeof bytes);
      if (got <= 0) return;
      emulator.Feed(bytes, static_cast<size_t>(got));
      output += static_cast<size_t>(got);
      received.append(bytes, static_cast<size_t>(got));
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return;
    }
  }

  // Reads output until the emulator shows what the model holds; the last
  // differences when it does not within the limit.
  std::string AwaitScreen(const Console& expected, int limitMs = 10000) {
    return AwaitScreen(expected, kRows, 0, limitMs);
  }
  std::string AwaitScreen(const Console& expected, int rows, int shift, int limitMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string differences = emulator.Compare(expected, rows, shift, palette, glyphOf);
    while (!differences.empty() && std::chrono::steady_clock::now() < deadline) {
      Settle(20, 200);
      differences = emulator.Compare(expected, rows, shift, palette, glyphOf);
    }
    return differences;
  }

  bool AwaitGlyph(int row, int column, uint32_t glyph, int limitMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (emulator.Glyph(row, column) != glyph && std::chrono::steady_clock::now() < deadline) {
      Settle(20, 200);
    }
    return emulator.Glyph(row, column) == glyph;
  }

  // The text of a row, for messages.
  std::string Row(int row) {
    std::string text;
    for (int column = 1; column <= kColumns; ++column) {
      uint32_t glyph = emulator.Glyph(row, column);
      text += glyph < 0x80 ? static_cast<char>(glyph) : '?';
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  void Signal(int signal) { kill(pid_, signal); }

  // The kernel tells the program with SIGWINCH.
  void Resize(int columns, int rows) {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    Settle(0, 100);  // what came before, at the old size
    emulator.Resize(rows, columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }

  void Send(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // Writes all of a long input while reading the output, as a terminal
  // does with a paste.
  void Paste(const std::string& keys) {
    size_t at = 0;
    while (at < keys.size()) {
      struct pollfd ready[2] = {{master_, POLLOUT, 0}, {master_, POLLIN, 0}};
      poll(ready, 2, 1000);
      if ((ready[1].revents & POLLIN) != 0) Settle(0, 100);
      if ((ready[0].revents & POLLOUT) == 0) continue;
      ssize_t put = write(master_, keys.data() + at, keys.size() - at);
      if (put > 0) at += static_cast<size_t>(put);
    }
  }

  // The next change of the job's state the shell reports: its wait status.
  std::optional<int> AwaitReport(int limitMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd ready {
        report_, POLLIN, 0
      };
      if (poll(&ready, 1, 0) > 0) {
        int status = 0;
        if (read(report_, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) break;
        if (!WIFSTOPPED(status)) ended_ = true;
        Settle(50, 1000);  // what it wrote before
        return status;
      }
      Settle(20, 200);
    }
    return std::nullopt;
  }

  // Waits for the program to end; its exit status, or -1.
  int Wait() {
    std::optional<int> status = AwaitReport();
    if (!status) return -1;
    if (WIFSIGNALED(*status)) ADD_FAILURE() << "ended by signal " << WTERMSIG(*status);
    if (WIFSTOPPED(*status)) ADD_FAILURE() << "stopped by signal " << WSTOPSIG(*status);
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  // What differs from the terminal as the program found it: the line
  // discipline's modes, then the emulator's; empty when nothing does.
  std::string ModesChanged() {
    std::string changed;
    struct termios after {};
    if (tcgetattr(master_, &after) != 0) return "no terminal";
    if (after.c_iflag != before_.c_iflag) changed += "input modes; ";
    if (after.c_oflag != before_.c_oflag) changed += "output modes; ";
    if (after.c_lflag != before_.c_lflag) changed += "local modes (echo, canonical, signals); ";
    if (after.c_cflag != before_.c_cflag) changed += "control modes; ";
    if (std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc) != 0)
      changed += "control characters; ";
    if (!emulator.CursorVisible()) changed += "cursor hidden; ";
    if (!emulator.PenIsDefault()) changed += "colours left set; ";
    return changed;
  }

  Emulator emulator;
  size_t output = 0;     // bytes the program has written
  std::string received;  // and those bytes
  // How AwaitScreen expects the model's cells to show.
  Palette palette = Palette::Ansi;
  uint32_t (*glyphOf)(uint8_t) = nullptr;

 private:
  [[noreturn]] static void RunShell(const std::string& directory, const PtyOptions& options,
                                    int report) {
    signal(SIGTTOU, SIG_IGN);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(STDIN_FILENO, getpid());
      signal(SIGTTOU, SIG_DFL);
      for (int ignored : options.ignored) signal(ignored, SIG_IGN);
      if (chdir(directory.c_str()) != 0) _exit(121);
      setenv("TERM", "xterm", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      unsetenv("COLORTERM");
      unsetenv("TINTWELL_PALETTE");
      unsetenv("STY");  // whatever multiplexer the tests themselves run in
      unsetenv("TMUX");
      for (const auto& [name, value] : options.environment) {
        if (value != nullptr) {
          setenv(name.c_str(), value, 1);
        } else {
          unsetenv(name.c_str());
        }
      }
      struct rlimit none {};
      setrlimit(RLIMIT_CORE, &none);
      if (options.fileLimit >= 0) {
        struct rlimit limit {};
        limit.rlim_cur = static_cast<rlim_t>(options.fileLimit);
        limit.rlim_max = static_cast<rlim_t>(options.fileLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (options.wrapper.empty()) {
        test_support::ExecProgram(options.args);
        _exit(122);
      }
      std::vector<std::string> words = options.wrapper;
      for (const std::string& word : test_support::ProgramWords()) words.push_back(word);
      words.insert(words.end(), options.args.begin(), options.args.end());
      std::vector<const char*> argv;
      for (const std::string& word : words) argv.push_back(word.c_str());
      argv.push_back(nullptr);
      execvp(argv[0], const_cast<char* const*>(argv.data()));
      _exit(122);
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    if (write(report, &job, sizeof job) != static_cast<ssize_t>(sizeof job)) _exit(1);
    for (;;) {
      int status = 0;
      pid_t changed = waitpid(job, &status, WUNTRACED);
      if (changed < 0 && errno == EINTR) continue;
      if (changed < 0) _exit(1);
      if (write(report, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) _exit(1);
      if (!WIFSTOPPED(status)) _exit(0);
    }
  }

  pid_t pid_ = -1;    // the program
  pid_t shell_ = -1;  // the shell that runs it
  int master_ = -1;
  int report_ = -1;
  bool ended_ = false;
  struct termios before_ {};
};

// The same run on the model, in a directory of its own.
struct ModelRun {
  std::unique_ptr<Console> console = std::make_unique<Console>();
  int status = -1;
  std::vector<uint8_t> saved;  // VORLUND.EXE as the run left it
};

ModelRun RunModel(const std::vector<uint8_t>* target, const std::vector<int>& keys) {
  TempDir dir;
  if (target != nullptr) dir.Write("VORLUND.EXE", *target);
  ScriptedKeys script;
  for (int key : keys) script.Add(key);
  ModelRun run;
  run.console->keys = &script;
  run.status = RunProgram(*run.console, dir.fs());
  run.console->keys = nullptr;
  if (target != nullptr) run.saved = dir.Read("VORLUND.EXE");
  return run;
}

const std::vector<uint8_t> kTarget = sample::MakeTarget(20000);

// The main screen of kTarget, with the slots changed as given.
std::unique_ptr<Console> MainScreen(
    std::initializer_list<std::pair<ColorSlot, uint8_t>> changes = {}) {
  ColorSettings settings = test_support::SampleSettings();
  for (const auto& [slot, value] : changes) settings.slot[slot] = value;
  auto console = std::make_unique<Console>();
  DrawMainScreen(*console, settings, kMainScreenLayout);
  return console;
}

TEST(EndToEnd, MissingTargetShowsTheGuidanceAndRestoresTheTerminal) {
  TempDir dir;
  PtyRun run(dir.path());
  EXPECT_EQ(run.Wait(), 0);
  ModelRun model = RunModel(nullptr, {});
  EXPECT_EQ(run.emulator.Compare(*model.console), "");
  EXPECT_EQ(run.emulator.CursorRow(), 6);
  EXPECT_EQ(run.ModesChanged(), "");
}

TEST(EndToEnd, AColorKeyThenSaveChangesTheFileOnDisk) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyRun run(dir.path());
  EXPECT_EQ(run.AwaitScreen(*MainScreen()), "") << "the main screen";
  run.Send("c");
  EXPECT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, 2}})), "") << "after one colour key";

  run.Send("S");
  EXPECT_EQ(run.Wait(), 0);
  ModelRun model = RunModel(&kTarget, {'c', 'S'});
  EXPECT_EQ(run.emulator.Compare(*model.console), "") << "the last screen";
  std::vector<uint8_t> saved = kTarget;
  saved[20000 - 200 + 15] = 2;
  EXPECT_EQ(dir.Read("VORLUND.EXE"), saved);
  EXPECT_EQ(run.ModesChanged(), "");
}

TEST(EndToEnd, EscAndArrowKeysArriveAsPcKeys) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyRun run(dir.path());
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Send("\x1b[A");  // an arrow key must not read as Esc
  run.Settle();
  run.Send("\x1b");
  EXPECT_EQ(run.Wait(), 0);
  ModelRun model = RunModel(&kTarget, {0, 0x48, 27});
  EXPECT_EQ(run.emulator.Compare(*model.console), "");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  EXPECT_EQ(run.ModesChanged(), "");
}

TEST(EndToEnd, CtrlBackslashIsCtrlBreak) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyRun run(dir.path());
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Send("B");
  ASSERT_EQ(run.AwaitScreen(*MainScreen({{Border, 0}})), "");
  run.Send("\x1c");
  EXPECT_EQ(run.Wait(), 255);
  // The model breaks off when it waits for the key after B.
  ModelRun model = RunModel(&kTarget, {'B'});
  EXPECT_EQ(model.status, 255);
  EXPECT_EQ(run.emulator.Compare(*model.console), "");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget) << "nothing is written";
  EXPECT_EQ(run.ModesChanged(), "");
}

TEST(EndToEnd, ASignalFromOutsideIsCtrlBreakToo) {
  ModelRun model = RunModel(&kTarget, {});  // breaks off when it waits for a key
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    PtyRun run(dir.path());
    ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
    run.Signal(signal);
    EXPECT_EQ(run.Wait(), 255) << signal;
    EXPECT_EQ(run.emulator.Compare(*model.console), "") << signal;
    EXPECT_EQ(run.ModesChanged(), "") << signal;
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  }
}

TEST(EndToEnd, UnderTheTooSmallNoticeOnlyTheQuitKeysAct) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyRun run(dir.path());
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Resize(60, 20);
  EXPECT_TRUE(run.AwaitGlyph(1, 10, 'n')) << "Tintwell needs ...";
  EXPECT_EQ(run.emulator.Glyph(9, 3), uint32_t(' ')) << "the frame is gone";
  // A colour key, both saves, and PgDn, whose scan code is the code of Q.
  run.Send("cSK\x1b[6~");
  run.Settle();
  run.Resize(80, 25);
  EXPECT_EQ(run.AwaitScreen(*MainScreen()), "") << "repainted whole, nothing changed";
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget) << "nothing saved";
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  run.Send("c");
  EXPECT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, 2}})), "") << "keys act again";

  run.Resize(60, 20);
  EXPECT_TRUE(run.AwaitGlyph(1, 10, 'n'));
  run.Send("q");
  EXPECT_EQ(run.Wait(), 0) << "Q still quits";
  EXPECT_EQ(run.ModesChanged(), "");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

// On a terminal of the given rows, the main screen from its top row, C,
// then S: the run's end, and the same keys on the model to check the
// terminal's foot against.
ModelRun ChangeAndSave(PtyRun& run, int rows) {
  EXPECT_EQ(run.AwaitScreen(*MainScreen(), rows, 0), "") << "the frame, not the notice";
  run.Send("c");
  EXPECT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, 2}}), rows, 0), "");
  run.Send("S");
  EXPECT_EQ(run.Wait(), 0);
  return RunModel(&kTarget, {'c', 'S'});
}

TEST(EndToEnd, EightyByTwentyFourIsEnoughForTheMainScreen) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyOptions options;
  options.rows = 24;
  PtyRun run(dir.path(), options);
  ModelRun model = ChangeAndSave(run, 24);
  // The save's message on row 24, then the line end that scrolls once.
  EXPECT_EQ(run.emulator.Compare(*model.console, 23, 1), "");
  EXPECT_EQ(run.Row(23), "Saved VORLUND.EXE.");
  EXPECT_EQ(run.emulator.CursorRow(), 24);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), model.saved);
  EXPECT_NE(model.saved, kTarget);
  EXPECT_EQ(run.ModesChanged(), "");
}

TEST(EndToEnd, EightyByTwentyThreeHoldsTheMainScreenAndTheSaveMessageScrollsIt) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyOptions options;
  options.rows = 22;
  PtyRun run(dir.path(), options);
  // One row short of the main screen's lowest row, 23.
  ASSERT_TRUE(run.AwaitGlyph(1, 43, '3')) << run.Row(1);
  EXPECT_EQ(run.Row(1), "Tintwell needs a terminal of at least 80x23.");
  run.Resize(80, 23);
  ModelRun model = ChangeAndSave(run, 23);
  // Row 24, the message, comes in at the foot as a printed line does, then
  // the line end below it: two rows scrolled.
  EXPECT_EQ(run.emulator.Compare(*model.console, 22, 2), "");
  EXPECT_EQ(run.Row(22), "Saved VORLUND.EXE.");
  EXPECT_EQ(run.Row(23), "");
  EXPECT_EQ(run.emulator.CursorRow(), 23);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), model.saved);
  EXPECT_EQ(run.ModesChanged(), "");
}

// A terminal exactly as tall as the main screen, left by Q after a key
// whose redraw ends high on the screen: the whole screen stays, scrolled up
// by the one line end below it, and what the shell prints next starts on a
// fresh line under it.
TEST(EndToEnd, OnATerminalAsTallAsTheScreenTheShellsPromptLandsBelowIt) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyOptions options;
  options.rows = 23;
  PtyRun run(dir.path(), options);
  ASSERT_EQ(run.AwaitScreen(*MainScreen(), 23, 0), "");
  run.Send("m");
  ASSERT_EQ(run.AwaitScreen(*MainScreen({{Messages, 13}}), 23, 0), "");
  run.Send("q");
  EXPECT_EQ(run.Wait(), 0);
  ModelRun model = RunModel(&kTarget, {'m', 'q'});
  EXPECT_EQ(run.emulator.CursorRow(), 23);
  EXPECT_EQ(run.emulator.CursorColumn(), 1);
  run.emulator.Feed("PROMPT>");
  EXPECT_EQ(run.emulator.Compare(*model.console, 22, 1), "") << "the screen's rows 2 to 23";
  EXPECT_EQ(run.Row(22).rfind("Press the highlighted letter", 0), 0u) << run.Row(22);
  EXPECT_EQ(run.Row(23), "PROMPT>");
  EXPECT_EQ(run.ModesChanged(), "");
}

// Where the terminal can't move its cursor, one line and nothing else; the
// terminal is not touched. An unset TERM is taken as a terminal of today.
TEST(EndToEnd, ATerminalWithoutCursorAddressingIsRefusedWithOneLine) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  // A printing terminal's entry, compiled by tic as the system's are.
  std::ofstream(dir / "glass.src")
      << "tw-glass|a printing terminal, am, cols#80, bel=^G, cr=\\r,\n";
  std::string compile = "tic -o '" + (dir / "terminfo") + "' '" + (dir / "glass.src") + "'";
  ASSERT_EQ(std::system(compile.c_str()), 0);
  std::string terminfo = dir / "terminfo";
  struct Case {
    const char* term;
    const char* line;
  } cases[] = {
      {"dumb",
       "tintwell: this terminal (TERM=dumb) can't show the screen; use --get and --set.\r\n"},
      {"tw-glass",
       "tintwell: this terminal (TERM=tw-glass) can't show the screen; use --get and --set.\r\n"},
  };
  for (const Case& c : cases) {
    PtyOptions options;
    options.environment = {{"TERM", c.term}, {"TERMINFO", terminfo.c_str()}};
    PtyRun run(dir.path(), options);
    EXPECT_EQ(run.Wait(), 1) << c.term;
    EXPECT_EQ(run.received, c.line) << "nothing but the line";
    EXPECT_EQ(run.ModesChanged(), "") << c.term;
  }
  PtyOptions unset;
  unset.environment = {{"TERM", nullptr}};
  PtyRun run(dir.path(), unset);
  EXPECT_EQ(run.AwaitScreen(*MainScreen()), "") << "no TERM: the screen";
  run.Send("q");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

TEST(EndToEnd, APasteOfTenThousandKeysIsAppliedWhole) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  // Colour keys, keys without a command and extended keys, mixed, then S.
  std::string paste;
  std::vector<int> keys;
  uint32_t state = 12345;
  for (int i = 0; i < 9999; ++i) {
    state = state * 1103515245 + 12345;
    int pick = static_cast<int>((state >> 16) % 11);
    if (pick < 8) {
      paste += "cwbefhmr"[pick];
      keys.push_back("CWBEFHMR"[pick]);
    } else if (pick == 8) {
      paste += 'x';
      keys.push_back('x');
    } else {
      paste += pick == 9 ? "\x1b[A" : "\x1b[24~";
      keys.push_back(0);
      keys.push_back(pick == 9 ? 0x48 : 0x86);
    }
  }
  paste += 'S';
  keys.push_back('S');
  ModelRun model = RunModel(&kTarget, keys);
  ASSERT_EQ(model.status, 0);

  PtyRun run(dir.path());
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  size_t before = run.output;
  auto start = std::chrono::steady_clock::now();
  run.Paste(paste);
  EXPECT_EQ(run.Wait(), 0);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(run.emulator.Compare(*model.console), "");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), model.saved) << "every key applied, none lost";
  // A frame per key would send well over a megabyte.
  size_t sent = run.output - before;
  EXPECT_LT(sent, 200u * 1024) << "frames coalesce";
  std::printf("a paste of 10,000 keys: %lld ms, %zu bytes of frames\n",
              static_cast<long long>(took.count()), sent);
  EXPECT_EQ(run.ModesChanged(), "");
}

TEST(EndToEnd, ASlowKeyWithinEscDelayAndAltWithAnArrowAreNotEsc) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyOptions options;
  options.environment = {{"ESCDELAY", "5000"}};
  PtyRun run(dir.path(), options);
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Send("\x1b");
  usleep(300 * 1000);  // far beyond the default delay, well within the one asked for
  run.Send("[A");
  run.Send("\x1b\x1b[B");  // rxvt's Alt with Down
  run.Send("c");
  EXPECT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, 2}})), "") << "still running";
  run.Send("q");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  EXPECT_EQ(run.ModesChanged(), "");
}

TEST(EndToEnd, EverySignalThatEndsTheProgramGivesTheTerminalBackFirst) {
  const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,   SIGXCPU, SIGVTALRM,   SIGPROF,
                         SIGSYS,  SIGTRAP, SIGPWR,  SIGSTKFLT, SIGIO,   SIGRTMIN + 2};
  for (int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    PtyRun run(dir.path());
    ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
    run.Signal(signal);
    std::optional<int> status = run.AwaitReport();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << "ends as the signal would";
    EXPECT_EQ(run.ModesChanged(), "");
    EXPECT_TRUE(run.emulator.ProbeAutowrap()) << "autowrap back on";
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  }
}

TEST(EndToEnd, ASignalIgnoredFromTheStartStaysIgnored) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyOptions options;
  options.ignored = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
  PtyRun run(dir.path(), options);
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  for (int ignored : options.ignored) run.Signal(ignored);
  run.Send("c");
  EXPECT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, 2}})), "") << "still running";
  run.Send("q");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.ModesChanged(), "");
}

TEST(EndToEnd, AStopGivesTheTerminalBackAndTheContinueTakesItAgain) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyRun run(dir.path());
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Signal(SIGTSTP);
  std::optional<int> status = run.AwaitReport();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSTOPPED(*status)) << "stopped";
  EXPECT_EQ(run.ModesChanged(), "") << "while stopped";
  EXPECT_TRUE(run.emulator.ProbeAutowrap());

  run.emulator.Feed("\x1b[2J$ fg\r\n");  // the shell writes over the screen
  run.Signal(SIGCONT);
  EXPECT_EQ(run.AwaitScreen(*MainScreen()), "") << "everything painted again";
  EXPECT_FALSE(run.emulator.CursorVisible()) << "the terminal is the program's again";
  run.Send("c");  // raw again: the key acts at once and draws no echo
  EXPECT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, 2}})), "");
  run.Send("q");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.ModesChanged(), "");
  EXPECT_TRUE(run.emulator.ProbeAutowrap());
}

TEST(EndToEnd, AFileSizeLimitIsAWriteErrorAndLosesNothing) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyOptions options;
  options.fileLimit = 8192;  // well below the target's 20,000 bytes
  PtyRun run(dir.path(), options);
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Signal(SIGXFSZ);  // from outside too: ignored
  run.Send("c");
  ASSERT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, 2}})), "");
  run.Send("S");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.Row(24), kUnchangedMessage);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget) << "the old file stays whole";
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"}) << "no temporary left";
  EXPECT_EQ(run.ModesChanged(), "");
  EXPECT_TRUE(run.emulator.ProbeAutowrap());
}

// The screen is compared in the 16 ANSI colours, which the option asks for
// over an environment that asks for the PC's own.
// Each palette option over an environment that asks for the other palette.
TEST(EndToEnd, DashCRunsInTheDirectoryItNamesAndThePaletteOptionWins) {
  std::vector<uint8_t> saved = kTarget;
  saved[20000 - 200 + 15] = 2;
  struct Case {
    const char* option;
    const char* environment;
    Palette shown;
  } cases[] = {{"--palette=ansi", "pc", Palette::Ansi}, {"--palette=pc", "ansi", Palette::Pc}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    TempDir elsewhere;  // the starting directory holds no target
    PtyOptions options;
    options.args = {"-C", dir.path(), c.option};
    options.environment = {{"TINTWELL_PALETTE", c.environment}, {"COLORTERM", "truecolor"}};
    PtyRun run(elsewhere.path(), options);
    run.palette = c.shown;
    EXPECT_EQ(run.AwaitScreen(*MainScreen()), "") << c.option;
    run.Send("cS");
    EXPECT_EQ(run.Wait(), 0) << c.option;
    EXPECT_EQ(run.ModesChanged(), "") << c.option;
    EXPECT_EQ(dir.Read("VORLUND.EXE"), saved) << c.option;
    EXPECT_TRUE(elsewhere.Entries().empty()) << c.option;
  }
}

// Debian's FAT tools, with the system directories on the path.
bool Sh(const std::string& command) {
  std::string line = "export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1; (" + command +
                     ") >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

std::vector<uint8_t> FromImage(const TempDir& dir, const std::string& spec, const char* name) {
  std::remove((dir / "back").c_str());
  if (!Sh("mcopy -n -i " + spec + " '::/GAMES/VORLUND/" + name + "' " + dir / "back")) return {};
  return dir.Read("back");
}

// The real binary on a floppy image and on a logical partition of a hard
// disk image: keys, then S, then K, read back and judged by the tools.
TEST(EndToEnd, InsideADiskImageTheKeysAndBothSavesWriteTheFileInTheImage) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v sfdisk && command -v fsck.fat")) {
    GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
  }
  struct Case {
    const char* name;
    std::string make;
    uint64_t offset;
    std::vector<std::string> args;
  } cases[] = {
      {"floppy", "mkfs.fat -C disk.img 1440", 0, {"--image", "disk.img", "-C", "/games/vorlund"}},
      {"logical partition",
       "truncate -s 40M disk.img && printf 'label: dos\\nstart=2048, size=4096, type=6\\n"
       "start=8192, size=60000, type=5\\nstart=10240, size=50000, type=e\\n' | sfdisk -q disk.img"
       " && mkfs.fat -F 16 --offset 10240 disk.img 25000",
       10240 * 512,
       {"--image", "disk.img", "--partition", "5", "-C", "\\GAMES\\VORLUND"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(Sh("cd " + dir.path() + " && " + c.make));
    const std::string spec = "'" + dir / "disk.img" + "@@" + std::to_string(c.offset) + "'";
    dir.Write("put", kTarget);
    ASSERT_TRUE(Sh("mmd -i " + spec + " ::/GAMES ::/GAMES/VORLUND && mcopy -i " + spec + " " +
                   dir / "put" + " ::/GAMES/VORLUND/VORLUND.EXE"));
    const std::string fsck =
        "dd if=" + dir / "disk.img" + " of=" + dir / "volume" +
        " bs=512 skip=" + std::to_string(c.offset / 512) + " status=none && out=$(fsck.fat -n " +
        dir / "volume" + ") && ! echo \"$out\" | grep -v -e '^fsck.fat' -e ' files, ' | grep -q .";
    PtyOptions options;
    options.args = c.args;
    {
      PtyRun run(dir.path(), options);
      EXPECT_EQ(run.AwaitScreen(*MainScreen()), "") << "the main screen";
      run.Send("cS");
      EXPECT_EQ(run.Wait(), 0);
      ModelRun model = RunModel(&kTarget, {'c', 'S'});
      EXPECT_EQ(run.emulator.Compare(*model.console), "") << "the last screen";
      EXPECT_EQ(run.ModesChanged(), "");
    }
    std::vector<uint8_t> saved = kTarget;
    saved[20000 - 200 + 15] = 2;
    EXPECT_EQ(FromImage(dir, spec, "VORLUND.EXE"), saved);
    EXPECT_TRUE(Sh(fsck)) << "fsck.fat finds the volume clean";
    {
      PtyRun run(dir.path(), options);
      EXPECT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, 2}})), "");
      run.Send("cK");
      EXPECT_EQ(run.Wait(), 0);
    }
    std::vector<uint8_t> twice = saved;
    twice[20000 - 200 + 15] = 3;
    EXPECT_EQ(FromImage(dir, spec, "VORLUND.EXE"), twice);
    EXPECT_EQ(FromImage(dir, spec, "VORLUND.OLD"), saved);
    EXPECT_TRUE(Sh(fsck)) << "fsck.fat finds the volume clean";
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"back", "disk.img", "put", "volume"}));
  }
}

// An emulator that takes no lock, started after the screen was: S and K
// write nothing and say who has the image.
TEST(EndToEnd, AnotherProgramWritingTheImageRefusesTheSaveAndNamesIt) {
#ifdef TINTWELL_PORTABLE_FILES
  GTEST_SKIP() << "who holds a file is told only by Linux's own files";
#endif
  if (!Sh("command -v mkfs.fat && command -v mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TempDir dir;
  ASSERT_TRUE(Sh("cd " + dir.path() + " && mkfs.fat -C disk.img 1440"));
  dir.Write("put", kTarget);
  ASSERT_TRUE(Sh("mcopy -i " + dir / "disk.img" + " " + dir / "put" + " ::/VORLUND.EXE"));
  const std::vector<uint8_t> before = dir.Read("disk.img");
  PtyOptions options;
  options.args = {"--image", "disk.img"};
  for (const char* keys : {"cS", "cK"}) {
    SCOPED_TRACE(keys);
    PtyRun run(dir.path(), options);
    ASSERT_EQ(run.AwaitScreen(*MainScreen()), "") << "the main screen";
    // The test's child: the program's sibling, not its child.
    test_support::HeldOpen holder(dir / "disk.img", O_RDWR, false);
    ASSERT_NE(holder.pid(), 0);
    run.Send(keys);
    EXPECT_EQ(run.Wait(), 0);
    // Two rows of outcome at the foot, and the line end below them scrolls
    // the screen by one.
    EXPECT_EQ(run.Row(23), kUnchangedMessage);
    EXPECT_EQ(run.Row(24),
              "disk.img is open in sleep (process " + std::to_string(holder.pid()) + ").");
    EXPECT_EQ(run.ModesChanged(), "");
    EXPECT_EQ(dir.Read("disk.img"), before) << "not a byte written";
  }
  // A reader is no danger.
  test_support::HeldOpen reader(dir / "disk.img", O_RDONLY, false);
  ASSERT_NE(reader.pid(), 0);
  PtyRun run(dir.path(), options);
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Send("cS");
  EXPECT_EQ(run.Wait(), 0);
  std::vector<uint8_t> saved = kTarget;
  saved[20000 - 200 + 15] = 2;
  EXPECT_EQ(run.Row(24), kSavedInPlace);
  ASSERT_TRUE(Sh("mcopy -n -i " + dir / "disk.img" + " ::/VORLUND.EXE " + dir / "back"));
  EXPECT_EQ(dir.Read("back"), saved);
}

#if TINTWELL_NBD
// The screen's K on a virtual machine's disk served by qemu-nbd, judged by
// qemu-img check and by mtools on what qemu-img converts back to raw.
TEST(EndToEnd, InsideAQcow2DiskKKeepsTheOriginalAndSaves) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v qemu-img && command -v "
          "qemu-nbd")) {
    GTEST_SKIP() << "mkfs.fat, mtools or qemu-utils missing";
  }
  TempDir dir;
  const std::string raw = "'" + dir / "raw.img" + "'";
  dir.Write("put", kTarget);
  ASSERT_TRUE(Sh("cd " + dir.path() +
                 " && mkfs.fat -C raw.img 1440 && mmd -i raw.img ::/GAMES "
                 "::/GAMES/VORLUND && mcopy -i raw.img put ::/GAMES/VORLUND/VORLUND.EXE && "
                 "qemu-img convert -f raw -O qcow2 raw.img disk.qcow2 && rm raw.img"));
  PtyOptions options;
  options.args = {"--image", "disk.qcow2", "-C", "/games/vorlund"};
  {
    PtyRun run(dir.path(), options);
    EXPECT_EQ(run.AwaitScreen(*MainScreen()), "") << "the main screen";
    run.Send("cK");
    EXPECT_EQ(run.Wait(), 0);
    ModelRun model = RunModel(&kTarget, {'c', 'K'});
    EXPECT_EQ(run.emulator.Compare(*model.console), "") << "the last screen";
  }
  EXPECT_TRUE(Sh("qemu-img check -q " + dir / "disk.qcow2")) << "qemu-img check finds it clean";
  ASSERT_TRUE(Sh("qemu-img convert -f qcow2 -O raw " + dir / "disk.qcow2" + " " + raw));
  std::vector<uint8_t> saved = kTarget;
  saved[20000 - 200 + 15] = 2;
  EXPECT_EQ(FromImage(dir, raw, "VORLUND.EXE"), saved);
  EXPECT_EQ(FromImage(dir, raw, "VORLUND.OLD"), kTarget);
}
#endif

TEST(EndToEnd, ThePcsOwnColorsWhereTheTerminalTakes24BitColor) {
  struct Case {
    const char* colorterm;
    const char* choice;
    Palette palette;
  } cases[] = {
      {"truecolor", nullptr, Palette::Pc},
      {"24bit", nullptr, Palette::Pc},
      {"truecolor", "ansi", Palette::Ansi},
      {nullptr, "pc", Palette::Pc},
  };
  for (const Case& c : cases) {
    std::string name = std::string("COLORTERM=") + (c.colorterm ? c.colorterm : "") +
                       " TINTWELL_PALETTE=" + (c.choice ? c.choice : "");
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    PtyOptions options;
    options.environment = {{"COLORTERM", c.colorterm}, {"TINTWELL_PALETTE", c.choice}};
    PtyRun run(dir.path(), options);
    run.palette = c.palette;
    ASSERT_EQ(run.AwaitScreen(*MainScreen()), "") << name;
    // Every colour on screen once: the messages through all sixteen, then
    // the colour background through all eight.
    for (int step = 1; step <= 16; ++step) {
      run.Send("m");
      auto messages = static_cast<uint8_t>((12 + step) % 16);
      ASSERT_EQ(run.AwaitScreen(*MainScreen({{Messages, messages}})), "") << name << " M" << step;
    }
    for (int step = 1; step <= 8; ++step) {
      run.Send("c");
      auto background = static_cast<uint8_t>((1 + step) % 8);
      ASSERT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, background}})), "")
          << name << " C" << step;
    }
    run.Send("q");
    EXPECT_EQ(run.Wait(), 0) << name;
  }
}

TEST(EndToEnd, UnderGnuScreenTheSixteenColorsThoughItsTerminalTakes24BitColor) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, const char*>> environment;
    bool inScreen;  // run in GNU screen itself
    Palette palette;
  } cases[] = {
      {"in GNU screen", {{"TERM", "xterm-256color"}}, true, Palette::Ansi},
      {"STY set", {{"STY", "4242.pts-1.host"}}, false, Palette::Ansi},
      {"tmux inside GNU screen",
       {{"STY", "4242.pts-1.host"},
        {"TMUX", "/tmp/tmux-0/default,42,0"},
        {"TERM", "tmux-256color"}},
       false,
       Palette::Ansi},
      {"TERM screen without TMUX", {{"TERM", "screen.xterm-256color"}}, false, Palette::Ansi},
      {"tmux as before: its TERM=screen, and 24-bit colour",
       {{"TMUX", "/tmp/tmux-0/default,42,0"}, {"TERM", "screen-256color"}},
       false,
       Palette::Pc},
      {"TINTWELL_PALETTE=pc asks for the PC's",
       {{"STY", "4242.pts-1.host"}, {"TINTWELL_PALETTE", "pc"}},
       false,
       Palette::Pc},
  };
  for (const Case& c : cases) {
    if (c.inScreen && access("/usr/bin/screen", X_OK) != 0) {
      ADD_FAILURE() << "GNU screen is not installed (apt-get install screen)";
      continue;
    }
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    PtyOptions options;
    options.environment = c.environment;
    options.environment.emplace_back("COLORTERM", "truecolor");
    std::string sockets = dir.path() + "/screens";
    if (c.inScreen) {
      // Its sockets in a directory of the test's own, and no settings read.
      mkdir(sockets.c_str(), 0700);
      options.environment.emplace_back("SCREENDIR", sockets.c_str());
      options.wrapper = {"screen", "-c", "/dev/null", "-q"};
    }
    PtyRun run(dir.path(), options);
    run.palette = c.palette;
    ASSERT_EQ(run.AwaitScreen(*MainScreen()), "") << c.what;
    run.Send("m");
    ASSERT_EQ(run.AwaitScreen(*MainScreen({{Messages, 13}})), "") << c.what;
    run.Send("q");
    EXPECT_EQ(run.Wait(), 0) << c.what;
  }
}

TEST(EndToEnd, WithoutUtf8TheLinesComeFromTheLineDrawingSet) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyOptions options;
  options.environment = {{"LC_ALL", "C"}};
  PtyRun run(dir.path(), options);
  run.glyphOf = test_support::EightBitGlyph;
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Send("b");
  EXPECT_EQ(run.AwaitScreen(*MainScreen({{Border, 0}})), "");
  run.Send("q");
  EXPECT_EQ(run.Wait(), 0);
  run.emulator.Feed("\x1b[Hq");
  EXPECT_EQ(run.emulator.Glyph(1, 1), uint32_t('q')) << "the terminal is left in ASCII";
}

TEST(EndToEnd, RefusesToRunWithoutATerminal) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  std::string command = std::string("cd ") + dir.path() + " && " + test_support::ProgramCommand() +
                        " </dev/null >out.txt 2>err.txt";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(dir.Read("out.txt").empty()) << "nothing on standard output";
  EXPECT_FALSE(dir.Read("err.txt").empty()) << "one line on standard error";
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

// A target the search of an image found is named in the save's line, so
// that nobody changes a copy unknowingly: where that line fits the width.
TEST(EndToEnd, TheSaveOfATargetTheSearchFoundNamesItWhereItFits) {
  if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") != 0) {
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  const std::string longName = std::string(50, 'd') + ".img";
  struct Case {
    std::string image;
    std::string line;
  } cases[] = {
      {"c.img", "Saved c.img:/GAMES/VORLUND/VORLUND.EXE."},
      {longName, "Saved VORLUND.EXE."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    const std::string make = "cd " + dir.path() +
                             " && export PATH=\"$PATH:/usr/sbin\" MTOOLS_SKIP_CHECK=1 && "
                             "mkfs.fat -C " +
                             c.image + " 1440 && mmd -i " + c.image +
                             " ::/GAMES ::/GAMES/VORLUND && mcopy -i " + c.image +
                             " VORLUND.EXE ::/GAMES/VORLUND/ && rm VORLUND.EXE";
    ASSERT_EQ(std::system(("(" + make + ") >/dev/null 2>&1").c_str()), 0);
    PtyOptions options;
    options.args = {"--image", c.image};
    PtyRun run(dir.path(), options);
    ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
    run.Send("S");
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.Row(24), c.line);
    EXPECT_EQ(run.ModesChanged(), "");
  }
}

}  // namespace
}  // namespace tintwell
