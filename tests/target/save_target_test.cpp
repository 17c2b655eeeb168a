#include "target/save_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sample_target.h"
#include "support/loaded_target.h"
#include "support/save_faults.h"
#include "support/size_limit.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using namespace test_support;  // the scratch directory, the loaded target and the fault matrix

// Naming an unnamed replacement is a step that can fail only where this
// build and file system make one.
TEST(SaveTarget, NeverLosesTheOriginalWhateverOperationFails) {
  CheckSaveFaultMatrix(UnnamedFilesHere());
}

// The matrix above follows what this build and file system offer, so it
// can't tell a lost unnamed file from a file system without them: where the
// system's own probe finds them, a save stopped after writing its new
// content must have left no name for it.
TEST(SaveTarget, KeepsTheNewContentUnnamedWhereTheFileSystemHasUnnamedFiles) {
#if !defined(__linux__) || defined(TINTWELL_PORTABLE_FILES)
  GTEST_SKIP() << "this build always names its new content";
#else
  TempDir dir;
  int probe = open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "no unnamed files in " << dir.path() << ": " << strerror(errno);
  close(probe);
  dir.Write("VORLUND.EXE", kOriginal);
  pid_t child = fork();
  if (child == 0) {
    Loaded loaded = Load(dir.fs());
    // Killed at the flush of the written replacement, before it is named.
    FaultPlan plan{FileOp::Sync, 1, 0, true};
    dir.fs().faults = &plan;
    SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save reached the flush";
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
#endif
}

TEST(SaveTarget, FollowsDosRulesForTheFilesItMeets) {
  CheckBackupsInAnotherLetterCase();
  {
    SCOPED_TRACE("a backup that is a link is never followed or deleted through");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("elsewhere", kOlder);
    symlink("elsewhere", (dir / "VORLUND.OLD").c_str());
    Loaded loaded = Load(dir.fs());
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

TEST(SaveTarget, AFullDiskLeavesAWholeCopyOfTheOriginal) {
  {
    SCOPED_TRACE("in place");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    EXPECT_EQ(SaveUnderSizeLimit(dir.fs(), SaveMode::InPlace, kUnchangedMessage), 0)
        << "the file is unchanged, and says so";
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
  {
    SCOPED_TRACE("keeping the original");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("VORLUND.OLD", kOlder);
    EXPECT_EQ(SaveUnderSizeLimit(dir.fs(), SaveMode::KeepOriginal, kUnchangedMessage), 0)
        << "the file is unchanged, and says so";
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
    EXPECT_EQ(dir.Read("VORLUND.OLD"), kOlder) << "nothing renamed or deleted";
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD"}));
  }
}

// A real failure to look, without the seam: with no file descriptor left,
// the check that the file still holds what was read can't open it. That is
// no change to the file, and nothing is written.
TEST(SaveTarget, ALookThatFailsIsAReadErrorAndWritesNothing) {
  for (SaveMode mode : {SaveMode::InPlace, SaveMode::KeepOriginal}) {
    SCOPED_TRACE(mode == SaveMode::InPlace ? "in place" : "keeping the original");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    pid_t child = fork();
    if (child == 0) {
      Loaded loaded = Load(dir.fs());
      // Every descriptor below the lowest free one is taken.
      int lowest = dup(0);
      close(lowest);
      struct rlimit limit {
        static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)
      };
      setrlimit(RLIMIT_NOFILE, &limit);
      SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, mode);
      _exit(report.count == 1 && std::strcmp(report.lines[0], kReadingMessage) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the read message, alone";
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
}

// A directory that can still be listed but no longer searched: the look
// at the target itself fails, and that is no sign the target has changed.
TEST(SaveTarget, ARefusedLookAtTheTargetIsAReadErrorAndWritesNothing) {
  for (SaveMode mode : {SaveMode::InPlace, SaveMode::KeepOriginal}) {
    SCOPED_TRACE(mode == SaveMode::InPlace ? "in place" : "keeping the original");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    pid_t child = fork();
    if (child == 0) {
      Loaded loaded = Load(dir.fs());
      if (chmod(dir.path().c_str(), 0600) != 0) _exit(2);
      // Root searches any directory: the check runs as nobody then.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, mode);
      _exit(report.count == 1 && std::strcmp(report.lines[0], kReadingMessage) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the read message, alone";
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
}

// In a child process, which the seam's kill ends with SIGKILL.
KilledSave RunKilledSave(TempDir& dir, SaveMode mode, uint8_t nth) {
  pid_t child = fork();
  if (child == 0) {
    Loaded loaded = Load(dir.fs());
    FaultPlan plan{FileOp::Any, nth, 0, true};
    dir.fs().faults = &plan;
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, mode);
    _exit(report.count == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return KilledSave::Failed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return KilledSave::Killed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? KilledSave::Finished : KilledSave::Failed;
}

TEST(SaveTarget, AKillAtAnyOperationLeavesAWholeFileAndNothingTheNextSaveKeeps) {
  SweepKilledSaves(RunKilledSave);
}

TEST(SaveTarget, RemovesWhatEndedSavesLeftAndNothingElse) {
  // A process that has ended, found by starting one and waiting for it.
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  CheckRemovesWhatEndedSavesLeft(ended, getpid(), nullptr);
}

}  // namespace
}  // namespace tintwell
