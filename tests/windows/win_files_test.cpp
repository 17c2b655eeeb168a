// The file layer and the save on the Win32 file API, with the attributes
// set the way Windows sets them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sample_target.h"
#include "support/loaded_target.h"
#include "support/save_faults.h"
#include "support/temp_dir.h"
#include "target/save_target.h"
#include "target/target_image.h"

namespace tintwell {
namespace {

using namespace test_support;  // the scratch directory, the loaded target and the fault matrix

std::wstring Wide(const std::string& path) {
  std::wstring wide(path.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), int(wide.size()));
  wide.resize(n > 0 ? size_t(n - 1) : 0);
  return wide;
}

void MakeDirectory(TempDir& dir, const char* name) {
  ASSERT_NE(CreateDirectoryW(Wide(dir / name).c_str(), nullptr), 0) << name;
}

void SetAttributes(TempDir& dir, const char* name, DWORD bits) {
  ASSERT_NE(SetFileAttributesW(Wide(dir / name).c_str(), bits), 0) << name;
}

TEST(WinLocateTarget, ReadsTheAttributesWindowsKeeps) {
  auto file = [](const char* name, DWORD bits) {
    return [name, bits](TempDir& d) {
      d.Write(name, sample::MakeTarget(3000));
      SetAttributes(d, name, bits);
    };
  };
  const LocateCase cases[] = {
      {"no file", [](TempDir&) {}, LocateResult::NotFound, "", 0},
      {"archive", file("VORLUND.EXE", FILE_ATTRIBUTE_ARCHIVE), LocateResult::Found, "VORLUND.EXE",
       3000},
      {"no attributes", file("VORLUND.EXE", FILE_ATTRIBUTE_NORMAL), LocateResult::Found,
       "VORLUND.EXE", 3000},
      {"read-only", file("VORLUND.EXE", FILE_ATTRIBUTE_READONLY), LocateResult::ReadOnly, "", 0},
      {"read-only and archive",
       file("VORLUND.EXE", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE),
       LocateResult::ReadOnly, "", 0},
      {"hidden", file("VORLUND.EXE", FILE_ATTRIBUTE_HIDDEN), LocateResult::HiddenOrSystem, "", 0},
      {"system", file("VORLUND.EXE", FILE_ATTRIBUTE_SYSTEM), LocateResult::HiddenOrSystem, "", 0},
      {"directory", [](TempDir& d) { MakeDirectory(d, "VORLUND.EXE"); }, LocateResult::Directory,
       "", 0},
      {"in a subdirectory only",
       [](TempDir& d) {
         MakeDirectory(d, "sub");
         d.Write("sub/VORLUND.EXE", sample::MakeTarget(3000));
       },
       LocateResult::NotFound, "", 0},
      {"lower-case name, its own spelling kept", file("vorlund.exe", FILE_ATTRIBUTE_ARCHIVE),
       LocateResult::Found, "vorlund.exe", 3000},
      {"a longer name that starts alike", file("VORLUND.EXE1", FILE_ATTRIBUTE_ARCHIVE),
       LocateResult::NotFound, "", 0},
      {"60,002 bytes", [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(60002)); },
       LocateResult::TooLarge, "", 0},
  };
  CheckLocateCases(cases);
}

TEST(WinLoadTarget, ReadsTheWholeFileAndChangesNothing) {
  CheckLoadsWholeFiles();
}

TEST(WinLoadTarget, RefusesAFileChangedOrMadeReadOnlySinceItWasLocated) {
  const LoadRefusal cases[] = {
      {"made read-only",
       [](TempDir& d) { SetAttributes(d, "VORLUND.EXE", FILE_ATTRIBUTE_READONLY); }, FileOp::None},
      {"removed", [](TempDir& d) { DeleteFileW(Wide(d / "VORLUND.EXE").c_str()); }, FileOp::None},
  };
  CheckLoadRefusals(cases);
}

// Windows names a replacement from the start, so naming it is no step of
// the save that could fail.
TEST(WinSaveTarget, NeverLosesTheOriginalWhateverOperationFails) {
  EXPECT_FALSE(UnnamedFilesHere());
  CheckSaveFaultMatrix(false);
}

TEST(WinSaveTarget, FollowsDosRulesForTheFilesItMeets) {
  CheckBackupsInAnotherLetterCase();
  {
    SCOPED_TRACE("a target made read-only after loading is not written");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    Loaded loaded = Load(dir.fs());
    SetAttributes(dir, "VORLUND.EXE", FILE_ATTRIBUTE_READONLY);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    ASSERT_EQ(report.count, 1);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
  }
  {
    SCOPED_TRACE("the replacement takes over the target's own spelling");
    TempDir dir;
    dir.Write("vorlund.exe", kOriginal);
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(report.count, 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"vorlund.exe"});
    EXPECT_EQ(dir.Read("vorlund.exe"), NewContent());
  }
}

constexpr char kKillVariable[] = "TINTWELL_KILLED_SAVE";
constexpr UINT kKilled = 9;  // the exit code the fault seam's kill gives

// A save in a child process that the fault seam ends at the nth file
// operation, as a power cut or a kill would: this program started again
// with the directory, the mode and nth in the environment. Runs before
// the tests when that is so, and never returns.
const bool kKilledSaveChild = [] {
  char plan[1024];
  DWORD length = GetEnvironmentVariableA(kKillVariable, plan, sizeof plan);
  if (length == 0 || length >= sizeof plan) return false;
  unsigned mode = 0, nth = 0;
  char* split = std::strrchr(plan, '|');
  if (split == nullptr || std::sscanf(split + 1, "%u,%u", &mode, &nth) != 2) ExitProcess(3);
  *split = '\0';
  DosFs fs;
  if (!DosOpenDirectory(fs, plan)) ExitProcess(4);
  auto image = std::make_unique<TargetImage>();
  TargetFile file;
  if (LocateTarget(fs, file) != LocateResult::Found || !LoadTarget(fs, file, *image))
    ExitProcess(5);
  std::vector<uint8_t> changed = NewContent();
  std::memcpy(image->bytes, changed.data(), changed.size());
  FaultPlan faults{FileOp::Any, static_cast<uint8_t>(nth), 0, true};
  fs.faults = &faults;
  SaveReport report = SaveTarget(fs, *image, file, static_cast<SaveMode>(mode));
  ExitProcess(report.count == 0 ? 0 : 1);
}();

// This program started again as the child, which the seam's kill ends
// with its own exit code.
KilledSave RunKilledSave(TempDir& dir, SaveMode mode, uint8_t nth) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return KilledSave::Failed;
  std::string plan = dir.path() + "|" + std::to_string(int(mode)) + "," + std::to_string(nth);
  SetEnvironmentVariableA(kKillVariable, plan.c_str());
  std::wstring command = L"\"" + std::wstring(self) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process);
  SetEnvironmentVariableA(kKillVariable, nullptr);
  if (started == 0) return KilledSave::Failed;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (code == kKilled) return KilledSave::Killed;
  return code == 0 ? KilledSave::Finished : KilledSave::Failed;
}

TEST(WinSaveTarget, AKillAtAnyOperationLeavesAWholeFileAndNothingTheNextSaveKeeps) {
  SweepKilledSaves(RunKilledSave);
}

// A process that has ended, found by starting one and waiting for it; it
// stays known to the system while the handle is open, so it is closed.
DWORD EndedProcess() {
  wchar_t command[] = L"cmd.exe /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process) == 0) {
    return 0;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return process.dwProcessId;
}

// Hidden, as a leftover may be: the save removes it all the same.
void Hide(TempDir& dir, const std::string& name) {
  SetAttributes(dir, name.c_str(), FILE_ATTRIBUTE_HIDDEN);
}

TEST(WinSaveTarget, RemovesWhatEndedSavesLeftAndNothingElse) {
  DWORD ended = EndedProcess();
  ASSERT_NE(ended, 0u);
  CheckRemovesWhatEndedSavesLeft(ended, GetCurrentProcessId(), Hide);
}

}  // namespace
}  // namespace tintwell
