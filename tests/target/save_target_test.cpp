#include "target/save_target.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sample_target.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using testing::TempDir;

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

bool IsPrefixOf(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

enum class Exe { Original, New, Empty, Half, Missing };

struct FaultCase {
  SaveMode mode;
  FileOp op;
  uint8_t nth;
  std::vector<std::string> lines;
  Exe exe;
  const std::vector<uint8_t>* old;  // nullptr: no backup afterwards
};

// Each file operation of a save failing in turn, with an older backup
// present so that every step of keeping the original runs.
TEST(SaveTarget, NeverLosesTheOriginalWhateverOperationFails) {
  const std::string erase = kErasingMessage, rename = kRenamingMessage, write = kWritingMessage;
  const FaultCase cases[] = {
      {SaveMode::InPlace, FileOp::None, 1, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, FileOp::Open, 1, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, FileOp::Delete, 1, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, FileOp::Create, 1, {write}, Exe::Original, &kOlder},
      {SaveMode::InPlace, FileOp::Write, 1, {write}, Exe::Original, &kOlder},
      {SaveMode::InPlace, FileOp::ShortWrite, 1, {write}, Exe::Original, &kOlder},
      {SaveMode::InPlace, FileOp::Sync, 1, {write}, Exe::Original, &kOlder},
      {SaveMode::InPlace, FileOp::Close, 1, {write}, Exe::Original, &kOlder},
      {SaveMode::InPlace, FileOp::Rename, 1, {write}, Exe::Original, &kOlder},
      // The directory flush after the replace: the new file is whole.
      {SaveMode::InPlace, FileOp::Sync, 2, {}, Exe::New, &kOlder},

      {SaveMode::KeepOriginal, FileOp::None, 1, {}, Exe::New, &kOriginal},
      // The older backup cannot be opened, so it stays, and blocks the rename.
      {SaveMode::KeepOriginal, FileOp::Open, 1, {rename}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal, FileOp::Close, 1, {erase}, Exe::New, &kOriginal},
      {SaveMode::KeepOriginal, FileOp::Delete, 1, {erase, rename}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal, FileOp::Rename, 1, {rename}, Exe::Original, nullptr},
      {SaveMode::KeepOriginal, FileOp::Create, 1, {write}, Exe::Missing, &kOriginal},
      {SaveMode::KeepOriginal, FileOp::Write, 1, {write}, Exe::Empty, &kOriginal},
      {SaveMode::KeepOriginal, FileOp::ShortWrite, 1, {write}, Exe::Half, &kOriginal},
      {SaveMode::KeepOriginal, FileOp::Sync, 1, {write}, Exe::New, &kOriginal},
      // The close of the new file and the directory flush are never reported.
      {SaveMode::KeepOriginal, FileOp::Close, 2, {}, Exe::New, &kOriginal},
      {SaveMode::KeepOriginal, FileOp::Sync, 2, {}, Exe::New, &kOriginal},
  };
  const std::vector<uint8_t> fresh = NewContent();
  for (const FaultCase& c : cases) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("VORLUND.OLD", kOlder);
    Loaded loaded = Load(dir);
    FaultPlan plan{c.op, c.nth};
    dir.fs().faults = &plan;
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, c.mode);
    SCOPED_TRACE(std::string(c.mode == SaveMode::InPlace ? "in place" : "keeping") + ", op " +
                 std::to_string(int(c.op)) + " #" + std::to_string(c.nth));
    EXPECT_EQ(Lines(report), c.lines);

    const std::vector<uint8_t> exe = dir.Read("VORLUND.EXE");
    switch (c.exe) {
      case Exe::Original: EXPECT_EQ(exe, kOriginal); break;
      case Exe::New: EXPECT_EQ(exe, fresh); break;
      case Exe::Empty: EXPECT_TRUE(exe.empty()); break;
      case Exe::Half:
        EXPECT_EQ(exe, std::vector<uint8_t>(fresh.begin(), fresh.begin() + 2000));
        break;
      case Exe::Missing: EXPECT_FALSE(dir.Exists("VORLUND.EXE")); break;
    }
    if (c.old == nullptr) {
      EXPECT_FALSE(dir.Exists("VORLUND.OLD"));
    } else {
      EXPECT_EQ(dir.Read("VORLUND.OLD"), *c.old);
    }
    // The invariants: after a failure a whole copy of the original survives,
    // the target is never a mix of old and new bytes, and no temporary file
    // is left.
    if (report.count > 0) {
      EXPECT_TRUE(exe == kOriginal || dir.Read("VORLUND.OLD") == kOriginal);
    }
    EXPECT_TRUE(exe == kOriginal || IsPrefixOf(exe, fresh));
    for (const std::string& name : dir.Entries()) {
      EXPECT_TRUE(name == "VORLUND.EXE" || name == "VORLUND.OLD") << name;
    }
    EXPECT_EQ(dir.fs().status, 0) << "no stale status";
  }
}

TEST(SaveTarget, FollowsDosRulesForTheFilesItMeets) {
  {
    SCOPED_TRACE("in place over a target made read-only since loading");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    Loaded loaded = Load(dir);
    chmod((dir / "VORLUND.EXE").c_str(), 0444);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(Lines(report), std::vector<std::string>{kWritingMessage});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
  }
  {
    SCOPED_TRACE("a backup in another letter case blocks the rename");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("vorlund.old", kOlder, 0444);
    Loaded loaded = Load(dir);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
    EXPECT_EQ(Lines(report), std::vector<std::string>{kRenamingMessage});
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "vorlund.old"}));
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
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
  }
  {
    SCOPED_TRACE("a backup that is a link is never followed or deleted through");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("elsewhere", kOlder);
    symlink("elsewhere", (dir / "VORLUND.OLD").c_str());
    Loaded loaded = Load(dir);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
    EXPECT_EQ(Lines(report), std::vector<std::string>{kRenamingMessage});
    EXPECT_EQ(dir.Read("elsewhere"), kOlder);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
  }
}

TEST(SaveTarget, BackupNameFollowsTheTargetsLetterCase) {
  struct Case {
    const char* target;
    const char* backup;
  } cases[] = {{"VORLUND.EXE", "VORLUND.OLD"},
               {"vorlund.exe", "vorlund.old"},
               {"Vorlund.Exe", "Vorlund.Old"},
               {"vorlund.eXe", "vorlund.oLd"}};
  for (const Case& c : cases) {
    char backup[kNameCapacity];
    BackupName(c.target, backup);
    EXPECT_STREQ(backup, c.backup);
  }
}

// A real failure, without the seam: a file-size limit below the target's
// size makes every write past it fail, as a full disk would.
int SaveUnderSizeLimit(TempDir& dir, SaveMode mode) {
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit {
      1000, 1000
    };
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    Loaded loaded = Load(dir);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, mode);
    bool expected = report.count == 1 && std::strcmp(report.lines[0], kWritingMessage) == 0;
    _exit(expected ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SaveTarget, AFullDiskLeavesAWholeCopyOfTheOriginal) {
  {
    SCOPED_TRACE("in place");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    EXPECT_EQ(SaveUnderSizeLimit(dir, SaveMode::InPlace), 0) << "the write message, alone";
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
  {
    SCOPED_TRACE("keeping the original");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    EXPECT_EQ(SaveUnderSizeLimit(dir, SaveMode::KeepOriginal), 0) << "the write message, alone";
    EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
    std::vector<uint8_t> exe = dir.Read("VORLUND.EXE");
    EXPECT_EQ(exe.size(), 1000u) << "the new file is short";
    EXPECT_TRUE(IsPrefixOf(exe, NewContent()));
  }
}

}  // namespace
}  // namespace tintwell
