// The real tintwell.exe in the console this test runs in: keys go in as
// console input events, and the screen buffer is read back cell by cell and
// compared with what the console model shows after the same keys. Needs a
// console (under Wine: a pseudo-terminal).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "flow/run_program.h"
#include "sample_target.h"
#include "screen/cp437.h"
#include "screen/screen_dump.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using test_support::TempDir;

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), int(wide.size()));
  wide.resize(n > 0 ? size_t(n - 1) : 0);
  return wide;
}

// One key as the console reports it: a press and a release.
struct Key {
  WORD virtualKey;
  WCHAR character;
  DWORD controls = 0;
};

Key Letter(char c) {
  return {static_cast<WORD>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c), static_cast<WCHAR>(c)};
}

const Key kEsc{VK_ESCAPE, 27};
const Key kBareEsc{VK_ESCAPE, 0};  // as Wine sends it from a terminal
const Key kUpKey{VK_UP, 0};
const Key kF1Key{VK_F1, 0};
const Key kPgDnKey{VK_NEXT, 0};
const Key kAltC{'C', 'c', LEFT_ALT_PRESSED};
const Key kCtrlC{'C', 3, LEFT_CTRL_PRESSED};

// The PC's codes for the same keys, for the model.
std::vector<int> Codes(const Key& key) {
  if (key.virtualKey == VK_UP) return {0, 0x48};
  if (key.virtualKey == VK_F1) return {0, 0x3B};
  if (key.virtualKey == VK_NEXT) return {0, 0x51};
  if ((key.controls & LEFT_ALT_PRESSED) != 0) return {0, 0x2E};
  if (key.virtualKey == VK_ESCAPE) return {27};
  return {key.character};
}

// Plays a script of key codes to the model, then copies the screen the
// program waits on and breaks the run off.
class SnapshotKeys : public KeySource {
 public:
  SnapshotKeys(std::vector<int> codes, Console& console, Console& snapshot)
      : codes_(std::move(codes)), console_(console), snapshot_(snapshot) {}
  bool KeyWaiting() override { return next_ < codes_.size(); }
  uint8_t ReadKeyCode() override {
    return next_ < codes_.size() ? static_cast<uint8_t>(codes_[next_++]) : 0;
  }
  void WaitForKey() override {
    if (next_ < codes_.size() || starved_) return;
    snapshot_ = console_;
    starved_ = true;
  }
  bool BreakPending() override { return starved_; }
  void DiscardKeys() override { next_ = codes_.size(); }

 private:
  std::vector<int> codes_;
  size_t next_ = 0;
  bool starved_ = false;
  Console& console_;
  Console& snapshot_;
};

// What the model shows after these keys: the screen it waits on next, or
// its last screen when the keys end the run; and the files it leaves.
struct Expected {
  std::unique_ptr<Console> screen = std::make_unique<Console>();
  int status = 0;
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
};

Expected RunModel(const std::vector<uint8_t>& target, DWORD attributes,
                  const std::vector<Key>& keys) {
  Expected expected;
  expected.dir->Write("VORLUND.EXE", target);
  SetFileAttributesW(Wide(*expected.dir / "VORLUND.EXE").c_str(), attributes);
  std::vector<int> codes;
  for (const Key& key : keys) {
    for (int code : Codes(key)) codes.push_back(code);
  }
  auto console = std::make_unique<Console>();
  auto snapshot = std::make_unique<Console>();
  SnapshotKeys source(codes, *console, *snapshot);
  console->keys = &source;
  expected.status = RunProgram(*console, expected.dir->fs());
  *expected.screen = source.BreakPending() ? *snapshot : *console;
  return expected;
}

class ConsoleHandles {
 public:
  ConsoleHandles() {
    in_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    out_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~ConsoleHandles() {
    CloseHandle(in_);
    CloseHandle(out_);
  }
  bool Usable() const {
    DWORD mode = 0;
    return GetConsoleMode(out_, &mode) != 0 && GetConsoleMode(in_, &mode) != 0;
  }
  HANDLE in() const { return in_; }
  HANDLE out() const { return out_; }

 private:
  HANDLE in_;
  HANDLE out_;
};

// The real program in a directory of its own, sharing this console.
class ProgramRun {
 public:
  ProgramRun(const std::vector<uint8_t>& target, DWORD attributes,
             const std::wstring& arguments = L"") {
    dir.Write("VORLUND.EXE", target);
    SetFileAttributesW(Wide(dir / "VORLUND.EXE").c_str(), attributes);
    FlushConsoleInputBuffer(console.in());
    // Nothing an earlier run left on the screen may pass for this one's.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console.out(), &info);
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(console.out(), L'-', cells, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(console.out(), 0x07, cells, COORD{0, 0}, &done);
    std::wstring command = L"\"" + Wide(TINTWELL_EXE) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              Wide(dir.path()).c_str(), &startup, &process_) != 0;
  }
  ~ProgramRun() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 1);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  bool started() const { return started_; }

  void Press(const Key& key) {
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
      KEY_EVENT_RECORD& event = records[i].Event.KeyEvent;
      records[i].EventType = KEY_EVENT;
      event.bKeyDown = i == 0;
      event.wRepeatCount = 1;
      event.wVirtualKeyCode = key.virtualKey;
      event.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(key.virtualKey, MAPVK_VK_TO_VSC));
      event.uChar.UnicodeChar = key.character;
      event.dwControlKeyState = key.controls;
    }
    DWORD written = 0;
    WriteConsoleInputW(console.in(), records, 2, &written);
  }

  // Differences between the console's window and the model, one line
  // each; empty when they agree.
  // Compares rows of the window from its top with the model's rows from
  // first (0-based) on; all 25 by default.
  std::string Compare(const Console& model, int first = 0, int rows = kRows) const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console.out(), &info) == 0) return "no screen buffer";
    static CHAR_INFO cells[kRows][kColumns];
    SMALL_RECT region{info.srWindow.Left, info.srWindow.Top,
                      static_cast<SHORT>(info.srWindow.Left + kColumns - 1),
                      static_cast<SHORT>(info.srWindow.Top + rows - 1)};
    if (ReadConsoleOutputW(console.out(), &cells[0][0], COORD{kColumns, kRows}, COORD{0, 0},
                           &region) == 0 ||
        region.Bottom - region.Top + 1 != rows) {
      return "cannot read the screen buffer";
    }
    std::string differences;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        const Cell& want = model.cells[first + r][c];
        const CHAR_INFO& got = cells[r][c];
        if (got.Char.UnicodeChar != kCp437[want.glyph] || got.Attributes != want.attribute) {
          differences += "row " + std::to_string(first + r + 1) + " column " +
                         std::to_string(c + 1) + ": got U+" + std::to_string(got.Char.UnicodeChar) +
                         " attribute " + std::to_string(got.Attributes) + ", want U+" +
                         std::to_string(kCp437[want.glyph]) + " attribute " +
                         std::to_string(want.attribute) + "\n";
        }
      }
    }
    return differences;
  }

  // Waits for the console to show what the model shows; the last
  // differences when it does not within the limit.
  std::string AwaitScreen(const Console& model, int first = 0, int rows = kRows) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string differences = Compare(model, first, rows);
    while (!differences.empty() && std::chrono::steady_clock::now() < deadline) {
      Sleep(20);
      differences = Compare(model, first, rows);
    }
    return differences;
  }

  // The exit status, or -1 when the program is still running after the limit.
  int AwaitExit(int limitMs = 15000) {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limitMs)) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
  }

  TempDir dir;
  ConsoleHandles console;

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

const std::vector<uint8_t> kTarget = sample::MakeTarget(30000);

// What the program changes of the console while it runs, and must give back.
struct ConsoleState {
  ConsoleState() {
    ConsoleHandles handles;
    GetConsoleMode(handles.in(), &inputMode);
    GetConsoleMode(handles.out(), &outputMode);
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(handles.out(), &cursor);
    cursorVisible = cursor.bVisible != 0;
    cursorSize = cursor.dwSize;
  }
  bool operator==(const ConsoleState&) const = default;
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  bool cursorVisible = false;
  DWORD cursorSize = 0;
};

void PrintTo(const ConsoleState& state, std::ostream* out) {
  *out << "input mode " << state.inputMode << ", output mode " << state.outputMode << ", cursor "
       << (state.cursorVisible ? "shown" : "hidden") << " of size " << state.cursorSize;
}

class WinEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ConsoleHandles().Usable())
        << "these tests need a console; under Wine, run them in a pseudo-terminal";
  }
};

// Each key in turn, each screen checked, then the key that ends the run;
// the files left behind are the model's, byte for byte.
void Play(const std::vector<Key>& keys, const Key& last, int expectedStatus,
          void (*check)(TempDir&) = nullptr) {
  ConsoleState before;
  ProgramRun run(kTarget, FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(run.started());
  std::vector<Key> so_far;
  ASSERT_EQ(run.AwaitScreen(*RunModel(kTarget, FILE_ATTRIBUTE_ARCHIVE, so_far).screen), "")
      << "the main screen";
  for (const Key& key : keys) {
    so_far.push_back(key);
    run.Press(key);
    ASSERT_EQ(run.AwaitScreen(*RunModel(kTarget, FILE_ATTRIBUTE_ARCHIVE, so_far).screen), "")
        << "after key " << so_far.size();
  }
  so_far.push_back(last);
  Expected expected = RunModel(kTarget, FILE_ATTRIBUTE_ARCHIVE, so_far);
  run.Press(last);
  EXPECT_EQ(run.AwaitExit(), expectedStatus);
  EXPECT_EQ(ConsoleState(), before) << "the console's modes and cursor as they were";
  EXPECT_EQ(expected.status, expectedStatus);
  EXPECT_EQ(run.Compare(*expected.screen), "") << "the last screen";
  EXPECT_EQ(run.dir.Entries(), expected.dir->Entries());
  for (const std::string& name : expected.dir->Entries()) {
    EXPECT_EQ(run.dir.Read(name), expected.dir->Read(name)) << name << ", byte for byte";
  }
  if (check != nullptr) check(run.dir);
}

// The bytes at which two files differ.
std::vector<size_t> Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<size_t> at;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) at.push_back(i);
  }
  return at;
}

TEST_F(WinEndToEnd, EveryColorKeyStepsItsColorOnScreenAndQLeavesTheFileAlone) {
  std::vector<Key> keys;
  for (char c : std::string("cwbefhmrCWBEFHMR")) keys.push_back(Letter(c));
  Play(keys, Letter('q'), 0);
}

TEST_F(WinEndToEnd, ExtendedKeysAndCtrlCAreIgnoredAndEscQuits) {
  Play({kUpKey, kF1Key, kPgDnKey, kAltC, kCtrlC, Letter('m')}, kEsc, 0);
}

TEST_F(WinEndToEnd, EscWithoutItsCharacterQuits) {
  Play({Letter('c')}, kBareEsc, 0);
}

TEST_F(WinEndToEnd, SSavesInPlace) {
  Play({Letter('c'), Letter('r')}, Letter('s'), 0, [](TempDir& dir) {
    std::vector<uint8_t> saved = dir.Read("VORLUND.EXE");
    ASSERT_EQ(saved.size(), kTarget.size());
    // Two colour bytes of the block changed, nothing else.
    EXPECT_EQ(Differences(saved, kTarget).size(), 2u);
    EXPECT_FALSE(dir.Exists("VORLUND.OLD"));
  });
}

TEST_F(WinEndToEnd, KKeepsTheOriginalAndSaves) {
  Play({Letter('h')}, Letter('K'), 0, [](TempDir& dir) {
    EXPECT_EQ(dir.Read("VORLUND.OLD"), kTarget);
    EXPECT_EQ(Differences(dir.Read("VORLUND.EXE"), kTarget).size(), 1u);
  });
}

TEST_F(WinEndToEnd, AReadOnlyHiddenOrSystemTargetIsRefusedWithTheGuidance) {
  for (DWORD attributes : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE}) {
    SCOPED_TRACE("attributes " + std::to_string(attributes));
    ProgramRun run(kTarget, attributes);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.AwaitExit(), 0);
    Expected expected = RunModel(kTarget, attributes, {});
    EXPECT_NE(DumpText(*expected.screen).find("may not be marked read-only, system, or hidden"),
              std::string::npos);
    EXPECT_EQ(run.Compare(*expected.screen), "");
    EXPECT_EQ(run.dir.Read("VORLUND.EXE"), kTarget);
  }
}

// Shrinks the console's buffer and window to 80 by rows while it lives.
class SmallConsole {
 public:
  explicit SmallConsole(SHORT rows) {
    GetConsoleScreenBufferInfo(handles_.out(), &saved_);
    SMALL_RECT window{0, 0, kColumns - 1, static_cast<SHORT>(rows - 1)};
    SetConsoleWindowInfo(handles_.out(), TRUE, &window);
    SetConsoleScreenBufferSize(handles_.out(), COORD{kColumns, rows});
  }
  ~SmallConsole() { Restore(); }
  void Restore() {
    SetConsoleScreenBufferSize(handles_.out(), saved_.dwSize);
    SetConsoleWindowInfo(handles_.out(), TRUE, &saved_.srWindow);
  }

 private:
  ConsoleHandles handles_;
  CONSOLE_SCREEN_BUFFER_INFO saved_{};
};

std::string FirstRow(const ConsoleHandles& handles) {
  CHAR_INFO cells[kColumns];
  SMALL_RECT region{0, 0, kColumns - 1, 0};
  ReadConsoleOutputW(handles.out(), cells, COORD{kColumns, 1}, COORD{0, 0}, &region);
  std::string text;
  for (const CHAR_INFO& cell : cells) text += static_cast<char>(cell.Char.UnicodeChar);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST_F(WinEndToEnd, UnderTheNoticeOnlyTheQuitKeysAct) {
  SmallConsole small(22);  // the main screen needs 23 rows
  ProgramRun run(kTarget, FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(run.started());
  const std::string notice = "Tintwell needs a console window of at least 80x23.";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (FirstRow(run.console) != notice && std::chrono::steady_clock::now() < deadline) Sleep(20);
  ASSERT_EQ(FirstRow(run.console), notice);
  // A colour key and a save, unseen: both dropped.
  run.Press(Letter('c'));
  run.Press(Letter('s'));
  Sleep(300);
  small.Restore();
  run.Press(kUpKey);  // wakes the program to look at the window again
  EXPECT_EQ(run.AwaitScreen(*RunModel(kTarget, FILE_ATTRIBUTE_ARCHIVE, {}).screen), "");
  run.Press(Letter('q'));
  EXPECT_EQ(run.AwaitExit(), 0);
  EXPECT_EQ(run.dir.Read("VORLUND.EXE"), kTarget);
  EXPECT_EQ(run.dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
}

// Ctrl-C as a signal, as a console with processed input (and Wine) sends
// it: the program reads it as key 3, which does nothing, and runs on.
TEST_F(WinEndToEnd, CtrlCAsASignalIsKey3AndEndsNothing) {
  ProgramRun run(kTarget, FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.AwaitScreen(*RunModel(kTarget, FILE_ATTRIBUTE_ARCHIVE, {}).screen), "");
  SetConsoleCtrlHandler(nullptr, TRUE);  // this process lets it pass
  BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  DWORD error = GetLastError();
  ASSERT_NE(sent, 0) << "error " << error;
  Sleep(300);
  SetConsoleCtrlHandler(nullptr, FALSE);
  run.Press(Letter('w'));
  EXPECT_EQ(
      run.AwaitScreen(*RunModel(kTarget, FILE_ATTRIBUTE_ARCHIVE, {kCtrlC, Letter('w')}).screen),
      "");
  run.Press(Letter('q'));
  EXPECT_EQ(run.AwaitExit(), 0);
}

TEST_F(WinEndToEnd, AMessageBelowAShortWindowComesInAtItsFoot) {
  // The main screen needs 23 rows and fits; the save's line goes to row 24.
  SmallConsole small(23);
  ProgramRun run(kTarget, FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.AwaitScreen(*RunModel(kTarget, FILE_ATTRIBUTE_ARCHIVE, {}).screen, 0, 23), "");
  Expected expected = RunModel(kTarget, FILE_ATTRIBUTE_ARCHIVE, {Letter('s')});
  run.Press(Letter('s'));
  ASSERT_EQ(run.AwaitExit(), 0);
  // Row 24 came in at the foot, and the cursor went on to a line of its
  // own below it: the window shows the model's rows 3 to 24, then a blank.
  EXPECT_EQ(run.Compare(*expected.screen, 2, 22), "");
  EXPECT_NE(DumpText(*expected.screen).find("Saved VORLUND.EXE."), std::string::npos);
  EXPECT_EQ(run.dir.Read("VORLUND.EXE"), expected.dir->Read("VORLUND.EXE"));
}

// The real program with a command line and its standard streams as pipes.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Drain(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
    text.append(buffer, got);
  return text;
}

CommandResult RunCommand(const std::wstring& arguments) {
  CommandResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (CreatePipe(&outRead, &outWrite, &inherit, 0) == 0) return result;
  if (CreatePipe(&errRead, &errWrite, &inherit, 0) == 0) return result;
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring command = L"\"" + Wide(TINTWELL_EXE) + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (started != 0) {
    result.out = Drain(outRead);
    result.err = Drain(errRead);
    if (WaitForSingleObject(process.hProcess, 15000) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      result.status = static_cast<int>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

TEST(WinCommandLine, HelpVersionAndFaults) {
  CommandResult help = RunCommand(L"--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: tintwell", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Ctrl-Break breaks off"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  // Only what this build has: no palette, no virtual machine's disks, no
  // manual page.
  for (const char* absent : {"qemu-nbd", "qcow2", "--palette", "COLORTERM", "tintwell(1)"}) {
    EXPECT_EQ(help.out.find(absent), std::string::npos) << absent;
  }

  CommandResult slash = RunCommand(L"/?");
  EXPECT_EQ(slash.status, 0);
  EXPECT_EQ(slash.out, help.out);

  CommandResult version = RunCommand(L"--version");
  EXPECT_EQ(version.status, 0);
  // A text stream, as Windows writes lines.
  EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "tintwell 1.00\r\n");

  CommandResult unknown = RunCommand(L"--colour");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(
      unknown.err,
      "tintwell: unknown option '--colour'.\r\nTry 'tintwell --help' for more information.\r\n");

  CommandResult missing = RunCommand(L"-C Z:\\no\\such\\directory");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  // What is missing, in the program's words, not the system's "file not found".
  const std::string place = "tintwell: Z:\\no\\such\\directory: ";
  EXPECT_TRUE(missing.err == place + "no such directory.\r\n" ||
              missing.err == place + "no such drive.\r\n")
      << missing.err;
}

// -C runs the program in another directory, as if started there.
TEST_F(WinEndToEnd, DashCRunsInTheDirectoryItNames) {
  TempDir target;
  target.Write("VORLUND.EXE", kTarget);
  ProgramRun run({1, 2, 3}, FILE_ATTRIBUTE_ARCHIVE, L"-C \"" + Wide(target.path()) + L"\"");
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.AwaitScreen(*RunModel(kTarget, FILE_ATTRIBUTE_ARCHIVE, {}).screen), "");
  run.Press(Letter('s'));
  EXPECT_EQ(run.AwaitExit(), 0);
  EXPECT_EQ(run.dir.Read("VORLUND.EXE"), (std::vector<uint8_t>{1, 2, 3})) << "not this one";
  EXPECT_EQ(target.Read("VORLUND.EXE"), kTarget) << "saved unchanged: no colour was stepped";
}

}  // namespace
}  // namespace tintwell
