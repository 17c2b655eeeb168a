// The real binary in a pseudo-terminal of 80x25, its output read by a real
// terminal emulator and compared cell by cell with the console model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flow/run_program.h"
#include "sample_target.h"
#include "screen/main_screen.h"
#include "support/emulator.h"
#include "support/scripted_keys.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using testing::Emulator;
using testing::ScriptedKeys;
using testing::TempDir;

class PtyRun {
 public:
  // args, when given, follow the program's name; the run starts in directory.
  // environment: variables set for the run (a null value unsets one), over
  // a UTF-8 locale and no word of 24-bit colour.
  explicit PtyRun(const std::string& directory, std::vector<const char*> args = {},
                  std::initializer_list<std::pair<const char*, const char*>> environment = {}) {
    args.insert(args.begin(), "tintwell");
    args.push_back(nullptr);
    struct winsize size {};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    // The child waits until the settings it will change have been noted;
    // a program that starts quickly could otherwise change them first.
    int noted[2] = {-1, -1};
    if (pipe(noted) != 0) ADD_FAILURE() << "pipe";
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      char byte = 0;
      close(noted[1]);
      if (read(noted[0], &byte, 1) != 1) _exit(120);
      if (chdir(directory.c_str()) != 0) _exit(121);
      setenv("TERM", "xterm", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      unsetenv("COLORTERM");
      unsetenv("TINTWELL_PALETTE");
      for (const auto& [name, value] : environment) {
        if (value != nullptr) {
          setenv(name, value, 1);
        } else {
          unsetenv(name);
        }
      }
      execv(TINTWELL_BINARY, const_cast<char* const*>(args.data()));
      _exit(122);
    }
    close(noted[0]);
    tcgetattr(master_, &before_);
    if (write(noted[1], "", 1) != 1) ADD_FAILURE() << "cannot start the child";
    close(noted[1]);
  }
  ~PtyRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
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
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return;
    }
  }

  // Reads output until the emulator shows what the model holds; the last
  // differences when it does not within the limit.
  std::string AwaitScreen(const Console& expected, int limitMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string differences = emulator.Compare(expected, palette, glyphOf);
    while (!differences.empty() && std::chrono::steady_clock::now() < deadline) {
      Settle(20, 200);
      differences = emulator.Compare(expected, palette, glyphOf);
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

  void Signal(int signal) { kill(pid_, signal); }

  // The kernel tells the program with SIGWINCH.
  void Resize(int columns, int rows) {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }

  void Send(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // Waits for the program to end; its exit status, or -1.
  int Wait() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      Settle(50, 1000);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        Settle(50, 1000);
        if (WIFSIGNALED(status)) ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);  // the terminal may close a moment before the process ends
    }
    return -1;
  }

  bool SettingsRestored() {
    struct termios after {};
    if (tcgetattr(master_, &after) != 0) return false;
    return after.c_iflag == before_.c_iflag && after.c_oflag == before_.c_oflag &&
           after.c_lflag == before_.c_lflag && after.c_cflag == before_.c_cflag &&
           std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc) == 0;
  }

  Emulator emulator;
  // How AwaitScreen expects the model's cells to show.
  Palette palette = Palette::Ansi;
  uint32_t (*glyphOf)(uint8_t) = nullptr;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  struct termios before_ {};
};

// The same run on the model, in a directory of its own.
struct ModelRun {
  std::unique_ptr<Console> console = std::make_unique<Console>();
  int status = -1;
};

ModelRun RunModel(const std::vector<uint8_t>* target, std::initializer_list<int> keys) {
  TempDir dir;
  if (target != nullptr) dir.Write("VORLUND.EXE", *target);
  ScriptedKeys script(keys);
  ModelRun run;
  run.console->keys = &script;
  run.status = RunProgram(*run.console, dir.fs());
  run.console->keys = nullptr;
  return run;
}

const std::vector<uint8_t> kTarget = sample::MakeTarget(20000);

// The main screen of kTarget, with the slots changed as given.
std::unique_ptr<Console> MainScreen(
    std::initializer_list<std::pair<ColorSlot, uint8_t>> changes = {}) {
  ColorSettings settings;
  const uint8_t slots[] = {1, 1, 15, 14, 7, 11, 12, 10};  // as the sample target holds them
  for (int k = 0; k < kSlotCount; ++k) settings.slot[k] = slots[k];
  for (const auto& [slot, value] : changes) settings.slot[slot] = value;
  settings.VersionMajor = 3;
  settings.VersionMinor = 5;
  auto console = std::make_unique<Console>();
  DrawMainScreen(*console, settings, 1, 6, 50, 6, 7, 0);
  return console;
}

TEST(EndToEnd, MissingTargetShowsTheGuidanceAndRestoresTheTerminal) {
  TempDir dir;
  PtyRun run(dir.path());
  EXPECT_EQ(run.Wait(), 0);
  ModelRun model = RunModel(nullptr, {});
  EXPECT_EQ(run.emulator.Compare(*model.console), "");
  EXPECT_EQ(run.emulator.CursorRow(), 6);
  EXPECT_TRUE(run.SettingsRestored());
}

TEST(EndToEnd, AColourKeyThenSaveChangesTheFileOnDisk) {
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
  EXPECT_TRUE(run.SettingsRestored());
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
  EXPECT_TRUE(run.SettingsRestored());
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
  EXPECT_TRUE(run.SettingsRestored());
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
    EXPECT_TRUE(run.SettingsRestored()) << signal;
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  }
}

TEST(EndToEnd, ATerminalTooSmallShowsANoticeUntilItGrowsAgain) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyRun run(dir.path());
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Resize(60, 20);
  EXPECT_TRUE(run.AwaitGlyph(1, 10, 'n')) << "Tintwell needs ...";
  EXPECT_EQ(run.emulator.Glyph(9, 3), uint32_t(' ')) << "the frame is gone";
  run.Send("c");  // keys are still handled
  run.Settle();
  run.Resize(80, 25);
  EXPECT_EQ(run.AwaitScreen(*MainScreen({{ColorBackground, 2}})), "") << "repainted whole";
  run.Send("q");
  EXPECT_EQ(run.Wait(), 0);
  ModelRun model = RunModel(&kTarget, {'c', 'q'});
  EXPECT_EQ(run.emulator.Compare(*model.console), "");
}

TEST(EndToEnd, ThePcsOwnColoursWhereTheTerminalTakes24BitColour) {
  struct Case {
    const char* colorterm;
    const char* choice;
    std::vector<const char*> args;
    Palette palette;
  } cases[] = {
      {"truecolor", nullptr, {}, Palette::Pc},
      {"24bit", nullptr, {}, Palette::Pc},
      {"truecolor", "ansi", {}, Palette::Ansi},
      {nullptr, "pc", {}, Palette::Pc},
      {"truecolor", "pc", {"--palette=ansi"}, Palette::Ansi},
  };
  for (const Case& c : cases) {
    std::string name = std::string("COLORTERM=") + (c.colorterm ? c.colorterm : "") +
                       " TINTWELL_PALETTE=" + (c.choice ? c.choice : "") +
                       (c.args.empty() ? "" : " ") + (c.args.empty() ? "" : c.args[0]);
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    PtyRun run(dir.path(), c.args, {{"COLORTERM", c.colorterm}, {"TINTWELL_PALETTE", c.choice}});
    run.palette = c.palette;
    ASSERT_EQ(run.AwaitScreen(*MainScreen()), "") << name;
    run.Send("m");
    EXPECT_EQ(run.AwaitScreen(*MainScreen({{Messages, 13}})), "") << name;
    run.Send("q");
    EXPECT_EQ(run.Wait(), 0) << name;
  }
}

TEST(EndToEnd, WithoutUtf8TheLinesComeFromTheLineDrawingSet) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  PtyRun run(dir.path(), {}, {{"LC_ALL", "C"}});
  run.glyphOf = testing::EightBitGlyph;
  ASSERT_EQ(run.AwaitScreen(*MainScreen()), "");
  run.Send("b");
  EXPECT_EQ(run.AwaitScreen(*MainScreen({{Border, 0}})), "");
  run.Send("q");
  EXPECT_EQ(run.Wait(), 0);
  run.emulator.Feed("\x1b[Hq");
  EXPECT_EQ(run.emulator.Glyph(1, 1), uint32_t('q')) << "the terminal is left in ASCII";
}

TEST(EndToEnd, DashCRunsInTheDirectoryItNames) {
  std::vector<uint8_t> saved = kTarget;
  saved[20000 - 200 + 15] = 2;
  for (const char* palette : {"--palette=ansi", "--palette=pc"}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    TempDir elsewhere;  // the starting directory holds no target
    PtyRun run(elsewhere.path(), {"-C", dir.path().c_str(), palette});
    run.palette = std::string(palette) == "--palette=pc" ? Palette::Pc : Palette::Ansi;
    EXPECT_EQ(run.AwaitScreen(*MainScreen()), "") << palette;
    run.Send("cS");
    EXPECT_EQ(run.Wait(), 0) << palette;
    EXPECT_TRUE(run.SettingsRestored()) << palette;
    EXPECT_EQ(dir.Read("VORLUND.EXE"), saved) << palette;
    EXPECT_TRUE(elsewhere.Entries().empty()) << palette;
  }
}

TEST(EndToEnd, RefusesToRunWithoutATerminal) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  std::string command =
      std::string("cd ") + dir.path() + " && " + TINTWELL_BINARY + " </dev/null >out.txt 2>err.txt";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(dir.Read("out.txt").empty()) << "nothing on standard output";
  EXPECT_FALSE(dir.Read("err.txt").empty()) << "one line on standard error";
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

}  // namespace
}  // namespace tintwell
