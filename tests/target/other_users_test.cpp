// Files of other users, and directories the user may not write, seen by an
// ordinary user: the tests run as root and switch to another uid in a child.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flow/run_program.h"
#include "sample_target.h"
#include "screen/screen_dump.h"
#include "support/scripted_keys.h"
#include "support/temp_dir.h"
#include "target/save_target.h"

namespace tintwell {
namespace {

using test_support::TempDir;

// Each test arranges a scratch directory as root, then has RUN_AS_USER fork a child that gives up
// root before it runs the check. The check can't report through gtest, since its memory is the
// child's own copy, so it returns its findings as text, which travels through a pipe and must be
// empty to pass. Arrange has to come before the switch, because only root may give files to other
// owners.
constexpr uid_t kUser = 4242;
constexpr gid_t kGroup = 4242;
// Exit status of a child that failed to switch; it must differ from the 0 and 1 the child uses
// after running the check, since it turns a failure into a skip.
constexpr int kCannotSwitch = 77;

// Runs check as kUser in a child process and hands back what it found
// wrong, or skips the test where the switch can't be made.
#define RUN_AS_USER(check)                                                             \
  do {                                                                                 \
    if (geteuid() != 0) GTEST_SKIP() << "not root: cannot arrange other users' files"; \
    std::string problems;                                                              \
    if (!RunAsUser(check, problems)) {                                                 \
      GTEST_SKIP() << "cannot switch to an unprivileged user here";                    \
    }                                                                                  \
    EXPECT_EQ(problems, "");                                                           \
  } while (false)

// False means the check never ran and the test should be skipped; true means a child was waited
// for, and problems holds whatever it found or how it ended.
bool RunAsUser(const std::function<std::string()>& check, std::string& problems) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // Groups go first: once the uid is no longer root's, the process may not change them. Clearing
    // the supplementary groups matters too, or root's own could still grant access through a
    // file's group bits.
    if (setgroups(0, nullptr) != 0 || setresgid(kGroup, kGroup, kGroup) != 0 ||
        setresuid(kUser, kUser, kUser) != 0 || geteuid() != kUser) {
      // _exit, not exit, so the child doesn't run the parent's exit handlers or flush its copied
      // stdio buffers a second time.
      _exit(kCannotSwitch);
    }
    std::string found = check();
    if (write(channel[1], found.data(), found.size()) < 0) _exit(1);
    _exit(0);
  }
  // While the parent holds its own write end open, read would never report the end of the data and
  // the loop below would hang.
  close(channel[1]);
  char buffer[512];
  // The pipe is drained before waiting: a child with more text than the pipe holds would block in
  // write and never exit.
  ssize_t got = 0;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) problems.append(buffer, got);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotSwitch) return false;
  // A check that crashes may have sent nothing, which would otherwise look like success.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) problems += "the child failed; ";
  return true;
}

const std::vector<uint8_t> kTarget = sample::MakeTarget(3000);

// Without root the chown fails unnoticed, but RUN_AS_USER then skips the test.
void Arrange(TempDir& dir, unsigned directoryMode, uid_t owner, gid_t group, unsigned mode) {
  dir.Write("VORLUND.EXE", kTarget, mode);
  chown((dir / "VORLUND.EXE").c_str(), owner, group);
  chmod(dir.path().c_str(), directoryMode);
}

TEST(OtherUsers, AFileTheUserMayNotWriteIsReadOnly) {
  // The owner's bits alone decide for the owner: with 0464 the user may not write, although the
  // file's group, which is also the user's, has the write bit.
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    unsigned mode;
    bool found;
    ReadOnlyWhy why;  // when not found
  } cases[] = {
      {"another user's file, readable by all", 0, 0, 0644, false, ReadOnlyWhy::NoPermission},
      {"another user's file, writable by all", 0, 0, 0666, true, {}},
      {"another user's file, writable by the user's group", 0, kGroup, 0664, true, {}},
      {"the user's own file", kUser, kGroup, 0644, true, {}},
      {"the user's own file without the owner's write bit", kUser, kGroup, 0464, false,
       ReadOnlyWhy::Marked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Mode 0755 on root's directory lets the user look up files but create none, so the cases
    // expecting Found show that a writable file is enough.
    Arrange(dir, 0755, c.owner, c.group, c.mode);
    RUN_AS_USER([&]() -> std::string {
      TargetFile file;
      LocateResult result = LocateTarget(dir.fs(), file);
      if (result != (c.found ? LocateResult::Found : LocateResult::ReadOnly)) {
        return "located as " + std::to_string(int(result));
      }
      if (c.found) return "";
      ReadOnlyWhy why = DosWhyReadOnly(dir.fs(), "VORLUND.EXE");
      if (why != c.why) return "read-only as " + std::to_string(int(why));
      // The run ends with the guidance on a missing or read-only target.
      auto console = std::make_unique<Console>();
      test_support::ScriptedKeys keys;
      console->keys = &keys;
      RunProgram(*console, dir.fs());
      // rfind with position 0 is a prefix test: the row must start with this text, and what
      // follows it is ignored.
      std::string row = RowText(*console, 5);
      if (row.rfind("and it may not be marked read-only, system, or hidden.", 0) != 0) {
        return "row 5 reads: " + row;
      }
      return "";
    });
  }
}

std::string SaveAndCheck(TempDir& dir, uid_t owner, gid_t group) {
  struct stat before {};
  lstat((dir / "VORLUND.EXE").c_str(), &before);
  TargetFile file;
  auto image = std::make_unique<TargetImage>();
  if (LocateTarget(dir.fs(), file) != LocateResult::Found) return "not found";
  if (!LoadTarget(dir.fs(), file, *image)) return "not loaded";
  // Flipping two bits makes the new content differ from the old, so a save that wrote nothing
  // can't pass. The expected bytes are copied after this change and before the save.
  image->bytes[2815] ^= 0x03;
  const std::vector<uint8_t> expected(image->bytes, image->bytes + image->length);
  SaveReport report = SaveTarget(dir.fs(), *image, file, SaveMode::InPlace);
  std::string problems;
  // A successful save shows no lines, so each line counts as a problem.
  for (uint8_t i = 0; i < report.count; ++i) problems += std::string("shown: ") + report.lines[i];
  struct stat after {};
  lstat((dir / "VORLUND.EXE").c_str(), &after);
  if (dir.Read("VORLUND.EXE") != expected) problems += "; content not saved";
  // The same inode number shows that the file was written over, not replaced by a new one under
  // its name.
  if (after.st_ino != before.st_ino) problems += "; another file now";
  if (after.st_uid != owner || after.st_gid != group) problems += "; owner or group changed";
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  if ((after.st_mode & 07777) != (before.st_mode & 07777)) problems += "; permissions changed";
  if (dir.Entries() != std::vector<std::string>{"VORLUND.EXE"}) problems += "; stray files";
  return problems;
}

TEST(OtherUsers, SavingInPlaceWritesTheFileItselfWhereAReplacementWouldChangeIt) {
  {
    SCOPED_TRACE("the user's file in a directory the user may not write");
    TempDir dir;
    Arrange(dir, 0755, kUser, kGroup, 0644);
    RUN_AS_USER([&] { return SaveAndCheck(dir, kUser, kGroup); });
  }
  {
    SCOPED_TRACE("another user's file the user may write, in a directory open to all");
    TempDir dir;
    // Here the user could create a replacement, but it would belong to uid 4242 instead of 0. The
    // write itself is allowed by the group bit in 0664.
    Arrange(dir, 0777, 0, kGroup, 0664);
    RUN_AS_USER([&] { return SaveAndCheck(dir, 0, kGroup); });
  }
}

// Whether a leftover's process has ended is asked of the system, which
// answers an ordinary user about another user's live process only that it
// may not signal it: such a process has not ended, and what it is writing
// stays.
TEST(OtherUsers, AnotherUsersLiveSaveKeepsItsTemporaryFile) {
  TempDir dir;
  Arrange(dir, 0777, kUser, kGroup, 0644);
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  // The child must be reaped: until then its pid still exists as a zombie and would look alive to
  // a signal probe.
  waitpid(ended, nullptr, 0);
  // This process runs as root, and lives on while the user's save runs.
  const std::string live = ".VORLUND.EXE." + std::to_string(getpid()) + "-0.tmp";
  const std::string gone = ".VORLUND.EXE." + std::to_string(ended) + "-0.tmp";
  // Root owns both leftovers, but the directory is 0777 without the sticky bit, so the user could
  // delete either: if this one stays, it isn't for lack of permission.
  dir.Write(live, {'l', 'i', 'v', 'e'});
  dir.Write(gone, kTarget);  // a save's, cut short
  RUN_AS_USER([&]() -> std::string {
    TargetFile file;
    auto image = std::make_unique<TargetImage>();
    if (LocateTarget(dir.fs(), file) != LocateResult::Found) return "not found";
    if (!LoadTarget(dir.fs(), file, *image)) return "not loaded";
    SaveReport report = SaveTarget(dir.fs(), *image, file, SaveMode::InPlace);
    std::string problems;
    if (report.count != 0) problems += std::string("shown: ") + report.lines[0];
    // The two leftovers have opposite outcomes, so neither deleting everything nor deleting
    // nothing passes.
    if (!dir.Exists(live)) problems += "; the live save's file was deleted";
    if (dir.Exists(gone)) problems += "; the ended save's file was kept";
    return problems;
  });
}

}  // namespace
}  // namespace tintwell
