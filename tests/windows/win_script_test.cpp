// The real tintwell.exe run from a script: standard input, output and error
// are pipes, no console is touched, and every line ends in CR LF.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "flow/options.h"
#include "sample_target.h"
#include "support/sample_scheme.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using test_support::TempDir;

std::wstring WideText(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), int(wide.size()));
  wide.resize(n > 0 ? size_t(n - 1) : 0);
  return wide;
}

struct Piped {
  DWORD status = 9999;
  std::string out;
  std::string err;
};

std::string Drain(HANDLE pipe) {
  std::string text;
  char bytes[4096];
  DWORD got = 0;
  while (ReadFile(pipe, bytes, sizeof bytes, &got, nullptr) != 0 && got > 0)
    text.append(bytes, got);
  return text;
}

// Runs tintwell.exe in dir with these arguments and input on a pipe.
Piped RunExe(const TempDir& dir, const std::string& arguments, const std::string& input = "") {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  Piped run;
  if (CreatePipe(&inRead, &inWrite, &inherit, 0) == 0 ||
      CreatePipe(&outRead, &outWrite, &inherit, 0) == 0 ||
      CreatePipe(&errRead, &errWrite, &inherit, 0) == 0) {
    ADD_FAILURE() << "no pipes";
    return run;
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring command = L"tintwell.exe " + WideText(arguments);
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(WideText(TINTWELL_EXE).c_str(), command.data(), nullptr, nullptr,
                                TRUE, 0, nullptr, WideText(dir.path()).c_str(), &startup, &process);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (started == 0) {
    ADD_FAILURE() << "cannot start " << TINTWELL_EXE;
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
  }
  DWORD written = 0;
  if (!input.empty()) WriteFile(inWrite, input.data(), DWORD(input.size()), &written, nullptr);
  CloseHandle(inWrite);
  // Small outputs: the pipes' buffers hold them until the process ends.
  WaitForSingleObject(process.hProcess, 30000);
  run.out = Drain(outRead);
  run.err = Drain(errRead);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(outRead);
  CloseHandle(errRead);
  return run;
}

const std::vector<uint8_t> kTarget = sample::MakeTarget(20000);

const std::string kScheme = test_support::SampleScheme("\r\n");

std::vector<uint8_t> Colored(std::initializer_list<uint8_t> colors) {
  return test_support::ColoredTarget(20000, colors);
}

TEST(WinScript, GetAndSetThroughPipesWithCrLfLines) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  Piped got = RunExe(dir, "--get");
  EXPECT_EQ(got.status, 0u);
  EXPECT_EQ(got.out, kScheme);
  EXPECT_EQ(got.err, "");

  Piped set = RunExe(dir, "--set border=light-red,emphasis=9 --keep");
  EXPECT_EQ(set.status, 0u) << set.err;
  EXPECT_EQ(set.out, "Saved VORLUND.EXE; the original is kept as VORLUND.OLD.\r\n");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Colored({1, 1, 12, 9, 7, 11, 12, 10}));
  EXPECT_EQ(dir.Read("VORLUND.OLD"), kTarget);
  EXPECT_EQ(RunExe(dir, "--get=emphasis").out, "Light blue\r\n");

  // The scheme --get wrote, CR LF and all, copies the colours back.
  Piped copied = RunExe(dir, "--set-from -", kScheme);
  EXPECT_EQ(copied.status, 0u) << copied.err;
  EXPECT_EQ(copied.out, "Saved VORLUND.EXE.\r\n");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  Piped again = RunExe(dir, "--set-from -", kScheme);
  EXPECT_EQ(again.status, 0u);
  EXPECT_EQ(again.out, "VORLUND.EXE already has these colors.\r\n");
}

TEST(WinScript, UsageErrorsAre2AndFileProblems1WithCrLfLines) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  Piped usage = RunExe(dir, "--set bw-background=white");
  EXPECT_EQ(usage.status, 2u);
  EXPECT_EQ(usage.out, "");
  std::string firstLine = "tintwell: a background takes colours 0 to 7 only: 'white'\r\n";
  EXPECT_EQ(usage.err.substr(0, firstLine.size()), firstLine);
  EXPECT_NE(usage.err.find("Ctrl-Break breaks off. See tintwell(1).\r\n"), std::string::npos);

  Piped badLine = RunExe(dir, "--set-from -", "border=White\r\nreports=mauve\r\n");
  EXPECT_EQ(badLine.status, 2u);
  firstLine = "tintwell: -:2: unknown colour 'mauve'\r\n";
  EXPECT_EQ(badLine.err.substr(0, firstLine.size()), firstLine);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);

  TempDir empty;
  Piped missing = RunExe(empty, "--get");
  EXPECT_EQ(missing.status, 1u);
  EXPECT_EQ(missing.err,
            "VORLUND.EXE must be in the current drive and directory\r\n"
            "and it may not be marked read-only, system, or hidden.\r\n");
}

}  // namespace
}  // namespace tintwell
