// Tintwell for the Windows console: sets the screen colours kept inside
// VORLUND.EXE, in the current directory (or the one -C names).
#include <windows.h>

#include <cstdio>

#include "flow/handle_options.h"
#include "flow/options.h"
#include "flow/problem.h"
#include "flow/run_files.h"
#include "flow/run_program.h"
#include "flow/script.h"
#include "terminal/win_console.h"

namespace {

constexpr int kMaxArguments = 64;

// The command line as UTF-8, whatever the console's code page.
struct Arguments {
  char text[32 * 1024];
  const char* argv[kMaxArguments];
  int argc = 0;
};

bool ReadArguments(Arguments& arguments) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  int used = 0;
  for (int i = 0; i < count && i < kMaxArguments; ++i) {
    int room = static_cast<int>(sizeof arguments.text) - used;
    int n =
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arguments.text + used, room, nullptr, nullptr);
    if (n <= 0) break;
    arguments.argv[arguments.argc++] = arguments.text + used;
    used += n;
  }
  LocalFree(wide);
  return arguments.argc == count;
}

bool EnterDirectory(const char* path, char* reason, size_t reasonSize) {
  wchar_t wide[MAX_PATH + 1];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH + 1) > 0 &&
      SetCurrentDirectoryW(wide) != 0) {
    return true;
  }
  // The system's own words for these name a file, not what is missing.
  DWORD error = GetLastError();
  const char* missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                            ? "no such directory"
                        : error == ERROR_INVALID_DRIVE || error == ERROR_NOT_READY ? "no such drive"
                        : error == ERROR_DIRECTORY ? "not a directory"
                                                   : nullptr;
  if (missing != nullptr) {
    std::snprintf(reason, reasonSize, "%s", missing);
    return false;
  }
  SetLastError(error);
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                GetLastError(), 0, reason, static_cast<DWORD>(reasonSize), nullptr);
  // The system's text ends in a line break of its own.
  while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r')) --length;
  if (length > 0) reason[length] = '\0';
  return false;
}

tintwell::BreakState scriptBreaks;

// Ctrl-C, Ctrl-Break and the window closing only mark the run; it acts on
// them before the save or not at all.
BOOL WINAPI RaiseBreak(DWORD /*event*/) {
  scriptBreaks.raised = 1;
  return TRUE;
}

// A scheme larger than this is no list of eight colours.
char schemeBytes[64 * 1024];
char schemeFailure[256];

const char* SystemReason() {
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                GetLastError(), 0, schemeFailure, sizeof schemeFailure, nullptr);
  while (length > 0 && (schemeFailure[length - 1] == '\n' || schemeFailure[length - 1] == '\r')) {
    --length;
  }
  schemeFailure[length] = '\0';
  return length > 0 ? schemeFailure : "error";
}

// The whole --set-from file, read before any -C directory is entered.
tintwell::SchemeText ReadSchemeFile(const char* path) {
  tintwell::SchemeText scheme;
  bool standardInput = path[0] == '-' && path[1] == '\0';
  HANDLE file = GetStdHandle(STD_INPUT_HANDLE);
  if (!standardInput) {
    wchar_t wide[MAX_PATH + 1];
    file = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH + 1) > 0
               ? CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
               : INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    scheme.failure = SystemReason();
    return scheme;
  }
  DWORD length = 0;
  for (;;) {
    DWORD got = 0;
    if (ReadFile(file, schemeBytes + length, sizeof schemeBytes - length, &got, nullptr) == 0) {
      // The writer of a pipe closing is its end.
      if (GetLastError() != ERROR_BROKEN_PIPE) scheme.failure = SystemReason();
      break;
    }
    if (got == 0) break;
    length += got;
    if (length == sizeof schemeBytes) {
      scheme.failure = "file too large";
      break;
    }
  }
  if (!standardInput) CloseHandle(file);
  scheme.bytes = schemeBytes;
  scheme.length = length;
  return scheme;
}

int RunScriptHere(const tintwell::Options& options, const tintwell::SchemeText& scheme,
                  tintwell::DosFs& fs) {
  using namespace tintwell;
  // Lines go out as the C library's text mode ends them here: CR LF.
  ScriptStreams streams{stdout, stderr, kConsoleBreakKey};
  return RunScript(options, scheme, fs, streams, scriptBreaks);
}

}  // namespace

int main() {
  using namespace tintwell;
  static Arguments arguments;
  if (!ReadArguments(arguments)) {
    WriteProblem(stderr, nullptr, "cannot read the command line");
    return 2;
  }
  // /? asks for help, as of every command of the system's own.
  Options options = ParseOptions(arguments.argc, arguments.argv, true);
  SchemeText scheme;
  bool scripting = options.action == OptionAction::Run && options.script != ScriptAction::None;
  if (scripting) {
    SetConsoleCtrlHandler(RaiseBreak, TRUE);
    if (options.setFrom != nullptr) scheme = ReadSchemeFile(options.setFrom);
  }
  // The console shows the PC's 16 colours itself, so the palette option
  // changes nothing here.
  if (int status = HandleOptions(options, stdout, stderr, UsageFor::Console, EnterDirectory);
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
  if (scripting) return RunScriptHere(options, scheme, files.fs);
  // Everything a run needs is set aside here, before it starts.
  static Console console;
  static WinConsoleSession session;
  if (!StartWinConsole(session, console)) {
    WriteProblem(stderr, nullptr, "needs a console window to run in");
    return 1;
  }
  WinConsoleHost host(session);
  ConsoleKeys keys(host, session.keys, IsQuitKey);
  int status = RunWithKeys(console, keys, files.fs, SearchedPlace(options, files));
  FinishWinConsole(session);
  return status;
}
