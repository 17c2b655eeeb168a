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
#include "support/temp_dir.h"
#include "target/save_target.h"
#include "target/target_image.h"

namespace tintwell {
namespace {

using testing::TempDir;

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

struct LocateCase {
  const char* what;
  std::function<void(TempDir&)> arrange;
  LocateResult expected;
  const char* foundName;
};

TEST(WinLocateTarget, ReadsTheAttributesWindowsKeeps) {
  auto file = [](const char* name, DWORD bits) {
    return [name, bits](TempDir& d) {
      d.Write(name, sample::MakeTarget(3000));
      SetAttributes(d, name, bits);
    };
  };
  const LocateCase cases[] = {
      {"no file", [](TempDir&) {}, LocateResult::NotFound, ""},
      {"archive", file("VORLUND.EXE", FILE_ATTRIBUTE_ARCHIVE), LocateResult::Found, "VORLUND.EXE"},
      {"no attributes", file("VORLUND.EXE", FILE_ATTRIBUTE_NORMAL), LocateResult::Found,
       "VORLUND.EXE"},
      {"read-only", file("VORLUND.EXE", FILE_ATTRIBUTE_READONLY), LocateResult::NotFound, ""},
      {"read-only and archive",
       file("VORLUND.EXE", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE),
       LocateResult::NotFound, ""},
      {"hidden", file("VORLUND.EXE", FILE_ATTRIBUTE_HIDDEN), LocateResult::NotFound, ""},
      {"system", file("VORLUND.EXE", FILE_ATTRIBUTE_SYSTEM), LocateResult::NotFound, ""},
      {"directory", [](TempDir& d) { MakeDirectory(d, "VORLUND.EXE"); }, LocateResult::NotFound,
       ""},
      {"in a subdirectory only",
       [](TempDir& d) {
         MakeDirectory(d, "sub");
         d.Write("sub/VORLUND.EXE", sample::MakeTarget(3000));
       },
       LocateResult::NotFound, ""},
      {"lower-case name, its own spelling kept", file("vorlund.exe", FILE_ATTRIBUTE_ARCHIVE),
       LocateResult::Found, "vorlund.exe"},
      {"a longer name that starts alike", file("VORLUND.EXE1", FILE_ATTRIBUTE_ARCHIVE),
       LocateResult::NotFound, ""},
      {"60,002 bytes", [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(60002)); },
       LocateResult::TooLarge, ""},
  };
  for (const LocateCase& c : cases) {
    TempDir dir;
    c.arrange(dir);
    TargetFile target;
    EXPECT_EQ(LocateTarget(dir.fs(), target), c.expected) << c.what;
    if (c.expected == LocateResult::Found) {
      EXPECT_STREQ(target.name, c.foundName) << c.what;
      EXPECT_EQ(target.length, 3000) << c.what;
    }
    EXPECT_EQ(dir.fs().status, 0) << c.what << ": no status may be left behind";
  }
}

TEST(WinLoadTarget, ReadsTheWholeFileAndChangesNothing) {
  for (uint32_t length : {0u, 3000u, 60001u}) {
    TempDir dir;
    const std::vector<uint8_t> bytes = sample::MakeTarget(length);
    dir.Write("Vorlund.Exe", bytes);
    TargetFile file;
    ASSERT_EQ(LocateTarget(dir.fs(), file), LocateResult::Found);
    auto image = std::make_unique<TargetImage>();
    ASSERT_TRUE(LoadTarget(dir.fs(), file, *image)) << length;
    EXPECT_EQ(std::vector<uint8_t>(image->bytes, image->bytes + image->length), bytes) << length;
    EXPECT_EQ(dir.Read("Vorlund.Exe"), bytes);
  }
}

TEST(WinLoadTarget, RefusesAFileChangedOrMadeReadOnlySinceItWasLocated) {
  const std::function<void(TempDir&)> changes[] = {
      [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(3100)); },
      [](TempDir& d) { SetAttributes(d, "VORLUND.EXE", FILE_ATTRIBUTE_READONLY); },
      [](TempDir& d) { DeleteFileW(Wide(d / "VORLUND.EXE").c_str()); },
  };
  for (const auto& change : changes) {
    TempDir dir;
    dir.Write("VORLUND.EXE", sample::MakeTarget(3000));
    TargetFile file;
    ASSERT_EQ(LocateTarget(dir.fs(), file), LocateResult::Found);
    change(dir);
    auto image = std::make_unique<TargetImage>();
    EXPECT_FALSE(LoadTarget(dir.fs(), file, *image));
    EXPECT_EQ(dir.fs().status, 0);
  }
}

const std::vector<uint8_t> kOriginal = sample::MakeTarget(4000);
const std::vector<uint8_t> kOlder = {'o', 'l', 'd', 'e', 'r'};

std::vector<uint8_t> NewContent() {
  std::vector<uint8_t> bytes = kOriginal;
  bytes[3814] ^= 0x05;  // a colour byte changed
  return bytes;
}

struct Loaded {
  std::unique_ptr<TargetImage> image = std::make_unique<TargetImage>();
  TargetFile file;
};

Loaded Load(TempDir& dir) {
  Loaded loaded;
  EXPECT_EQ(LocateTarget(dir.fs(), loaded.file), LocateResult::Found);
  EXPECT_TRUE(LoadTarget(dir.fs(), loaded.file, *loaded.image));
  std::vector<uint8_t> changed = NewContent();
  std::memcpy(loaded.image->bytes, changed.data(), changed.size());
  return loaded;
}

std::vector<std::string> Lines(const SaveReport& report) {
  return std::vector<std::string>(report.lines, report.lines + report.count);
}

enum class Exe { Original, New, Empty, Half, Torn, Missing };

struct FaultCase {
  SaveMode mode;
  bool linked;  // a second name for the target, so it is written in place
  FileOp op;
  uint8_t nth;
  std::vector<std::string> lines;
  Exe exe;
  const std::vector<uint8_t>* old;  // nullptr: no backup afterwards
};

// Each file operation of a save failing in turn, with an older backup
// present so that every step of keeping the original runs.
TEST(WinSaveTarget, NeverLosesTheOriginalWhateverOperationFails) {
  const std::string erase = kErasingMessage, rename = kRenamingMessage, write = kWritingMessage,
                    unchanged = kUnchangedMessage, changed = kChangedMessage;
  constexpr bool kReplace = false, kOver = true;
  const FaultCase cases[] = {
      // A whole new file replaces the target.
      {SaveMode::InPlace, kReplace, FileOp::None, 1, {}, Exe::New, &kOlder},
      // The checks that it is still the file that was loaded cannot be
      // made: nothing is risked.
      {SaveMode::InPlace, kReplace, FileOp::Lookup, 1, {changed}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Open, 1, {changed}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Read, 1, {changed}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Close, 1, {changed}, Exe::Original, &kOlder},
      // No replacement can be made: written over the file instead.
      {SaveMode::InPlace, kReplace, FileOp::Create, 1, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Write, 1, {unchanged}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::ShortWrite, 1, {unchanged}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Sync, 1, {unchanged}, Exe::Original, &kOlder},
      // The second look, just before the replacement goes in.
      {SaveMode::InPlace, kReplace, FileOp::Lookup, 2, {changed}, Exe::Original, &kOlder},
      // Windows names the replacement from the start: there is no link step.
      {SaveMode::InPlace, kReplace, FileOp::Link, 1, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Rename, 1, {unchanged}, Exe::Original, &kOlder},
      // The directory flush after the replace: the new file is whole.
      {SaveMode::InPlace, kReplace, FileOp::Sync, 2, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Open, 2, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Delete, 1, {}, Exe::New, &kOlder},

      // Written over the file itself.
      {SaveMode::InPlace, kOver, FileOp::None, 1, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Lookup, 1, {changed}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Open, 1, {changed}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Close, 1, {changed}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Open, 2, {unchanged}, Exe::Original, &kOlder},
      // The facts of the opened file cannot be had.
      {SaveMode::InPlace, kOver, FileOp::Lookup, 2, {unchanged}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Write, 1, {write}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::ShortWrite, 1, {write}, Exe::Torn, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Sync, 1, {write}, Exe::New, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Close, 2, {}, Exe::New, &kOlder},

      {SaveMode::KeepOriginal, kReplace, FileOp::None, 1, {}, Exe::New, &kOriginal},
      {SaveMode::KeepOriginal, kReplace, FileOp::Lookup, 1, {changed}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Open, 1, {changed}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Read, 1, {changed}, Exe::Original, &kOlder},
      // The older backup cannot be opened, so it stays, and blocks the rename.
      {SaveMode::KeepOriginal, kReplace, FileOp::Open, 2, {rename}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Close, 2, {erase}, Exe::New, &kOriginal},
      {SaveMode::KeepOriginal,
       kReplace,
       FileOp::Delete,
       1,
       {erase, rename},
       Exe::Original,
       &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Rename, 1, {rename}, Exe::Original, nullptr},
      {SaveMode::KeepOriginal, kReplace, FileOp::Create, 1, {write}, Exe::Missing, &kOriginal},
      {SaveMode::KeepOriginal, kReplace, FileOp::Write, 1, {write}, Exe::Empty, &kOriginal},
      {SaveMode::KeepOriginal, kReplace, FileOp::ShortWrite, 1, {write}, Exe::Half, &kOriginal},
      {SaveMode::KeepOriginal, kReplace, FileOp::Sync, 1, {write}, Exe::New, &kOriginal},
      // The close of the new file and the directory flush are never reported.
      {SaveMode::KeepOriginal, kReplace, FileOp::Close, 3, {}, Exe::New, &kOriginal},
      {SaveMode::KeepOriginal, kReplace, FileOp::Sync, 2, {}, Exe::New, &kOriginal},
  };
  const std::vector<uint8_t> fresh = NewContent();
  for (const FaultCase& c : cases) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("VORLUND.OLD", kOlder);
    if (c.linked) {
      ASSERT_NE(
          CreateHardLinkW(Wide(dir / "second").c_str(), Wide(dir / "VORLUND.EXE").c_str(), nullptr),
          0);
    }
    Loaded loaded = Load(dir);
    FaultPlan plan{c.op, c.nth};
    dir.fs().faults = &plan;
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, c.mode);
    SCOPED_TRACE(std::string(c.mode == SaveMode::InPlace ? "in place" : "keeping") +
                 (c.linked ? ", written over" : "") + ", op " + std::to_string(int(c.op)) + " #" +
                 std::to_string(c.nth));
    EXPECT_EQ(Lines(report), c.lines);

    const std::vector<uint8_t> exe = dir.Read("VORLUND.EXE");
    switch (c.exe) {
      case Exe::Original: EXPECT_EQ(exe, kOriginal); break;
      case Exe::New: EXPECT_EQ(exe, fresh); break;
      case Exe::Empty: EXPECT_TRUE(exe.empty()); break;
      case Exe::Half:
        EXPECT_EQ(exe, std::vector<uint8_t>(fresh.begin(), fresh.begin() + 2000));
        break;
      case Exe::Torn: {
        std::vector<uint8_t> torn(fresh.begin(), fresh.begin() + 2000);
        torn.insert(torn.end(), kOriginal.begin() + 2000, kOriginal.end());
        EXPECT_EQ(exe, torn);
        break;
      }
      case Exe::Missing: EXPECT_FALSE(dir.Exists("VORLUND.EXE")); break;
    }
    if (c.old == nullptr) {
      EXPECT_FALSE(dir.Exists("VORLUND.OLD"));
    } else {
      EXPECT_EQ(dir.Read("VORLUND.OLD"), *c.old);
    }
    if (c.linked) {
      EXPECT_EQ(dir.Read("second"), exe) << "one file under two names";
    }
    for (const std::string& name : dir.Entries()) {
      EXPECT_TRUE(name == "VORLUND.EXE" || name == "VORLUND.OLD" || name == "second") << name;
    }
    EXPECT_EQ(dir.fs().status, 0) << "no stale status";
  }
}

TEST(WinSaveTarget, FollowsDosRulesForTheFilesItMeets) {
  {
    SCOPED_TRACE("a read-only backup in another letter case blocks the rename");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("vorlund.old", kOlder);
    SetAttributes(dir, "vorlund.old", FILE_ATTRIBUTE_READONLY);
    Loaded loaded = Load(dir);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
    EXPECT_EQ(Lines(report), std::vector<std::string>{kRenamingMessage});
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "vorlund.old"}));
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
    EXPECT_EQ(dir.Read("vorlund.old"), kOlder);
  }
  {
    SCOPED_TRACE("a writable backup in another letter case is replaced");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("Vorlund.Old", kOlder);
    Loaded loaded = Load(dir);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
    EXPECT_EQ(report.count, 0);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD"}));
    EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
  }
  {
    SCOPED_TRACE("a target made read-only after loading is not written");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    Loaded loaded = Load(dir);
    SetAttributes(dir, "VORLUND.EXE", FILE_ATTRIBUTE_READONLY);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    ASSERT_EQ(report.count, 1);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
  }
  {
    SCOPED_TRACE("the replacement takes over the target's own spelling");
    TempDir dir;
    dir.Write("vorlund.exe", kOriginal);
    Loaded loaded = Load(dir);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(report.count, 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"vorlund.exe"});
    EXPECT_EQ(dir.Read("vorlund.exe"), NewContent());
  }
}

bool IsPrefixOf(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

bool IsLeftover(const std::string& name) {
  return name.rfind(".VORLUND.EXE.", 0) == 0 && name.size() > 4 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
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

// Exit code of the killed save; -1 when it could not be run.
int RunKilledSave(TempDir& dir, SaveMode mode, unsigned nth) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return -1;
  std::string plan = dir.path() + "|" + std::to_string(int(mode)) + "," + std::to_string(nth);
  SetEnvironmentVariableA(kKillVariable, plan.c_str());
  std::wstring command = L"\"" + std::wstring(self) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process);
  SetEnvironmentVariableA(kKillVariable, nullptr);
  if (started == 0) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// A save killed at each of its file operations in turn: the directory always
// holds a whole copy of the original, the target is never torn, and what a
// kill leaves of the new content the next save removes.
TEST(WinSaveTarget, AKillAtAnyOperationLeavesAWholeFileAndNothingTheNextSaveKeeps) {
  struct Sweep {
    const char* name;
    SaveMode mode;
    bool linked;
  } sweeps[] = {{"in place, replaced", SaveMode::InPlace, false},
                {"in place, written over", SaveMode::InPlace, true},
                {"keeping the original", SaveMode::KeepOriginal, false}};
  const std::vector<uint8_t> fresh = NewContent();
  for (const Sweep& sweep : sweeps) {
    int kills = 0, leftovers = 0;
    for (unsigned nth = 1; nth < 100; ++nth) {
      SCOPED_TRACE(std::string(sweep.name) + ", killed at operation " + std::to_string(nth));
      TempDir dir;
      dir.Write("VORLUND.EXE", kOriginal);
      dir.Write("VORLUND.OLD", kOlder);
      if (sweep.linked) {
        ASSERT_NE(CreateHardLinkW(Wide(dir / "second").c_str(), Wide(dir / "VORLUND.EXE").c_str(),
                                  nullptr),
                  0);
      }
      int status = RunKilledSave(dir, sweep.mode, nth);
      if (status != static_cast<int>(kKilled)) {
        EXPECT_EQ(status, 0) << "the save that ran to its end";
        EXPECT_GT(kills, 3) << "the sweep reached the save's operations";
        break;
      }
      ++kills;

      const std::vector<uint8_t> exe =
          dir.Exists("VORLUND.EXE") ? dir.Read("VORLUND.EXE") : std::vector<uint8_t>{};
      const std::vector<uint8_t> old = dir.Read("VORLUND.OLD");
      EXPECT_TRUE(exe == kOriginal || old == kOriginal || exe == fresh)
          << "a whole copy of the original, or the save done";
      EXPECT_TRUE(exe == kOriginal || IsPrefixOf(exe, fresh)) << "never a mix";
      if (sweep.mode == SaveMode::InPlace) {
        EXPECT_TRUE(exe == kOriginal || exe == fresh);
        EXPECT_EQ(old, kOlder);
      }
      bool leftover = false;
      for (const std::string& name : dir.Entries()) {
        bool known = name == "VORLUND.EXE" || name == "VORLUND.OLD" || name == "second";
        leftover = leftover || IsLeftover(name);
        EXPECT_TRUE(known || IsLeftover(name)) << name;
      }
      leftovers += leftover ? 1 : 0;

      // The next run's save clears what this one left.
      if (dir.Exists("VORLUND.EXE")) {
        Loaded again = Load(dir);
        SaveReport report = SaveTarget(dir.fs(), *again.image, again.file, SaveMode::InPlace);
        EXPECT_EQ(report.count, 0);
        for (const std::string& name : dir.Entries()) EXPECT_FALSE(IsLeftover(name)) << name;
      }
    }
    std::printf("%s: %d kills, %d left a temporary file for the next save to remove\n", sweep.name,
                kills, leftovers);
  }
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

TEST(WinSaveTarget, RemovesWhatEndedSavesLeftAndNothingElse) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kOriginal);
  DWORD ended = EndedProcess();
  ASSERT_NE(ended, 0u);
  const std::string gone = ".VORLUND.EXE." + std::to_string(ended) + "-0.tmp";
  const std::string running = ".VORLUND.EXE." + std::to_string(GetCurrentProcessId()) + "-7.tmp";
  const std::vector<std::string> kept = {running, ".VORLUND.EXE.notes.tmp",
                                         ".VORLUND.EXE." + std::to_string(ended) + "-0.tmp~",
                                         ".OTHER.EXE." + std::to_string(ended) + "-0.tmp"};
  dir.Write(gone, kOlder);
  SetAttributes(dir, gone.c_str(), FILE_ATTRIBUTE_HIDDEN);
  for (const std::string& name : kept) dir.Write(name, kOlder);
  Loaded loaded = Load(dir);
  SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
  EXPECT_EQ(report.count, 0);
  EXPECT_FALSE(dir.Exists(gone));
  for (const std::string& name : kept) EXPECT_TRUE(dir.Exists(name)) << name;
  EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
}

}  // namespace
}  // namespace tintwell
