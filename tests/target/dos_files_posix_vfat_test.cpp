// The file layer and the saves on a real FAT volume. Runs inside the guest
// that run-on-fat boots, with the volume as the current directory; each
// test works in a directory of its own there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flow/run_program.h"
#include "sample_target.h"
#include "screen/screen_dump.h"
#include "support/loaded_target.h"
#include "support/scripted_keys.h"
#include "support/size_limit.h"
#include "target/save_target.h"

namespace tintwell {
namespace {

using namespace test_support;  // the loaded target

// The type statfs reports for a mounted FAT volume; main compares it with that of the current
// directory before any test may run.
constexpr long kFatMagic = 0x4d44;

// Everything read back after a save comes from the disk, not from what the
// kernel still holds of it.
void ForgetCachedFiles() {
  // Dropping the caches discards only clean pages, so what is still unwritten must go to the disk
  // first or it would stay in memory and be read from there.
  sync();
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The value 3 drops cached directory entries and inodes as well as file contents, so names and
  // attributes are read anew too. Writing here needs root.
  ASSERT_EQ(write(fd, "3", 1), 1);
  close(fd);
}

// One directory on the volume, opened as the DosFs that the file layer works in. The helpers reach
// its files by path, and their attribute bytes by the FAT ioctls, instead of through that DosFs,
// so a check doesn't lean on the layer under test. The path is relative, so the current directory
// must not change while one is in use.
class FatDir {
 public:
  explicit FatDir(const std::string& name) : path_(name) {
    // Loops use the same name on each pass, and an earlier run may have left files; mkdir would
    // fail on a directory that is still there.
    std::filesystem::remove_all(path_);
    EXPECT_EQ(mkdir(path_.c_str(), 0755), 0) << path_;
    EXPECT_TRUE(DosOpenDirectory(fs_, path_.c_str()));
  }
  // Only the handle is closed. The files stay on the volume until the next FatDir of the same name
  // removes them.
  ~FatDir() { DosCloseDirectory(fs_); }
  // The destructor closes fs_, so a copy would close the same directory twice.
  FatDir(const FatDir&) = delete;
  FatDir& operator=(const FatDir&) = delete;

  DosFs& fs() { return fs_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(sample::WriteFile(*this / name, bytes)) << name;
  }
  std::vector<uint8_t> Read(const std::string& name) const {
    return sample::ReadFile(*this / name);
  }
  uint32_t Attributes(const std::string& name) const {
    // Stays as it is if the file can't be opened or asked. It is no possible attribute byte, so a
    // comparison with an expected byte then fails.
    uint32_t bits = 0xFFFFFFFF;
    int fd = open((*this / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &bits);
    close(fd);
    return bits;
  }
  void SetAttributes(const std::string& name, uint32_t bits) {
    // A descriptor for reading is enough for this ioctl, even though it changes the entry.
    int fd = open((*this / name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &bits), 0) << name << ": " << strerror(errno);
    close(fd);
  }
  // The names as the directory spells them, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // The iterator leaves out only . and .., so a temporary file whose name begins with a dot is
    // listed and makes a comparison of the entries fail.
    for (auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory has no order to rely on, and the tests compare with lists written out in order.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
  DosFs fs_;
};

// Hidden or system outweighs read-only: with all four bits set the target is HiddenOrSystem, while
// read-only with or without archive is ReadOnly.
TEST(FatVolume, ReadsTheAttributeByteTheVolumeKeeps) {
  struct Case {
    uint8_t bits;
    LocateResult located;
  } cases[] = {
      {0x00, LocateResult::Found},
      {kAttrArchive, LocateResult::Found},
      {kAttrReadOnly, LocateResult::ReadOnly},
      {kAttrReadOnly | kAttrArchive, LocateResult::ReadOnly},
      {kAttrHidden, LocateResult::HiddenOrSystem},
      {kAttrSystem | kAttrArchive, LocateResult::HiddenOrSystem},
      {kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive, LocateResult::HiddenOrSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("attributes " + std::to_string(c.bits));
    FatDir dir("ATTR");
    dir.Write("VORLUND.EXE", kOriginal);
    dir.SetAttributes("VORLUND.EXE", c.bits);
    // Makes sure the volume took the byte, so that a mismatch below comes from the file layer and
    // not from the setup.
    ASSERT_EQ(dir.Attributes("VORLUND.EXE"), c.bits);
    DirEntry entry;
    // A search that lets hidden and system entries through reports the byte.
    ASSERT_TRUE(
        DosFindFirst(dir.fs(), "VORLUND.EXE", kAttrHidden | kAttrSystem | kAttrArchive, entry));
    // The search mask has no read-only bit, yet read-only entries must be found as well and come
    // back with every bit they have.
    EXPECT_EQ(entry.attributes, c.bits);
    EXPECT_EQ(entry.size, kOriginal.size());
    TargetFile file;
    EXPECT_EQ(LocateTarget(dir.fs(), file), c.located);
    EXPECT_EQ(DosTakeStatus(dir.fs()), 0);
    dir.SetAttributes("VORLUND.EXE", kAttrArchive);  // so it can be removed
  }
}

TEST(FatVolume, AHiddenSystemOrReadOnlyTargetGetsTheGuidance) {
  for (uint8_t bits : {kAttrHidden, kAttrSystem, kAttrReadOnly}) {
    SCOPED_TRACE("attributes " + std::to_string(bits));
    FatDir dir("GUIDE");
    dir.Write("VORLUND.EXE", kOriginal);
    dir.SetAttributes("VORLUND.EXE", bits | kAttrArchive);
    auto console = std::make_unique<Console>();
    // No keys are scripted, and waiting for one would act as a break and end the run with status
    // 255. The 0 below therefore also shows that the guidance appears without a key being asked
    // for.
    test_support::ScriptedKeys keys;
    console->keys = &keys;
    EXPECT_EQ(RunProgram(*console, dir.fs()), 0);
    // Both expected texts are 54 characters long; what follows them on the row is not compared.
    EXPECT_EQ(RowText(*console, 4).substr(0, 54),
              "VORLUND.EXE must be in the current drive and directory");
    EXPECT_EQ(RowText(*console, 5).substr(0, 54),
              "and it may not be marked read-only, system, or hidden.");
    dir.SetAttributes("VORLUND.EXE", kAttrArchive);
  }
}

// Root may write anything, except on a volume mounted read-only.
TEST(FatVolume, AFileOnAReadOnlyMountIsReadOnly) {
  FatDir dir("ROMOUNT");
  dir.Write("VORLUND.EXE", kOriginal);
  char volume[256] = {};
  ASSERT_NE(getcwd(volume, sizeof volume), nullptr);
  sync();
  // A remount works only on a mount point, so the current directory must be the root of the volume
  // and not a directory inside it.
  ASSERT_EQ(mount(nullptr, volume, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
  TargetFile file;
  // The results are only stored here and checked once the volume is writable again: an assertion
  // that ended the test in between would leave it read-only for every test after this one.
  LocateResult located = LocateTarget(dir.fs(), file);
  ReadOnlyWhy why = DosWhyReadOnly(dir.fs(), "VORLUND.EXE");
  ASSERT_EQ(mount(nullptr, volume, nullptr, MS_REMOUNT, nullptr), 0) << strerror(errno);
  EXPECT_EQ(located, LocateResult::ReadOnly);
  EXPECT_EQ(why, ReadOnlyWhy::ReadOnlyVolume);
  EXPECT_EQ(LocateTarget(dir.fs(), file), LocateResult::Found) << "writable again";
}

TEST(FatVolume, MatchesNamesWithoutRegardToCase) {
  FatDir dir("CASE");
  dir.Write("Vorlund.Exe", kOriginal);
  // The volume keeps the mixed case as written, so the lookups below can succeed only by folding
  // case.
  ASSERT_EQ(dir.Entries(), std::vector<std::string>{"Vorlund.Exe"});
  TargetFile file;
  ASSERT_EQ(LocateTarget(dir.fs(), file), LocateResult::Found);
  EXPECT_EQ(file.size, kOriginal.size());
  FileHandle handle = DosOpen(dir.fs(), "vorlund.exe");
  EXPECT_TRUE(IsOpen(handle));
  DosClose(dir.fs(), handle);
  // A rename never replaces a file, in whatever case it is named.
  dir.Write("OTHER.DAT", {1, 2, 3});
  EXPECT_FALSE(DosRename(dir.fs(), "OTHER.DAT", "vorlund.EXE"));
  // The refused rename must leave a status, and taking it here clears the way for later
  // operations.
  EXPECT_NE(DosTakeStatus(dir.fs()), 0);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
}

TEST(FatVolume, SavingInPlaceLeavesTheImageOnTheVolume) {
  for (bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced whole" : "written over the file");
    FatDir dir("INPLACE");
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("VORLUND.OLD", {'o', 'l', 'd'});
    Loaded loaded = Load(dir.fs());
    // No replacement file: the image is written over the file itself.
    FaultPlan plan{FileOp::Create};
    // Set after Load, so the plan counts the operations of the save alone.
    if (!replaced) dir.fs().faults = &plan;
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(report.count, 0);
    ForgetCachedFiles();
    EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
    EXPECT_EQ(dir.Read("VORLUND.OLD"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // Both ways of writing end with the archive bit, whether the file was replaced or written
    // over.
    EXPECT_EQ(dir.Attributes("VORLUND.EXE"), kAttrArchive);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD"}));
  }
}

TEST(FatVolume, KeepingTheOriginalKeepsItsBytesAndAttributes) {
  for (uint8_t bits : {uint8_t{0}, kAttrArchive}) {
    SCOPED_TRACE("attributes " + std::to_string(bits));
    FatDir dir("KEEP");
    dir.Write("VORLUND.EXE", kOriginal);
    // Lower case on purpose: the save must find and replace this backup, and the entries below
    // show it under the upper-case name that follows the target's.
    dir.Write("vorlund.old", {'o', 'l', 'd'});
    dir.SetAttributes("VORLUND.EXE", bits);
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
    EXPECT_EQ(report.count, 0);
    ForgetCachedFiles();
    EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
    // The backup carries the byte the target had, even 0, while the new target gets the archive
    // bit. With bits 0, the backup reads 0 and the target kAttrArchive.
    EXPECT_EQ(dir.Attributes("VORLUND.OLD"), bits);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
    EXPECT_EQ(dir.Attributes("VORLUND.EXE"), kAttrArchive);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD"}));
  }
}

TEST(FatVolume, AReadOnlyBackupIsLeftAsItWas) {
  FatDir dir("RDONLY");
  dir.Write("VORLUND.EXE", kOriginal);
  dir.Write("VORLUND.OLD", {'o', 'l', 'd'});
  dir.SetAttributes("VORLUND.OLD", kAttrReadOnly | kAttrArchive);
  Loaded loaded = Load(dir.fs());
  SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
  // The blocked rename is the only line reported, and the target must still hold the original
  // afterwards.
  EXPECT_EQ(Lines(report), std::vector<std::string>{kRenamingMessage});
  ForgetCachedFiles();
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
  EXPECT_EQ(dir.Read("VORLUND.OLD"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Attributes("VORLUND.OLD"), kAttrReadOnly | kAttrArchive);
  dir.SetAttributes("VORLUND.OLD", kAttrArchive);
}

TEST(FatVolume, NothingIsWrittenOverAFileThatChanged) {
  for (SaveMode mode : {SaveMode::InPlace, SaveMode::KeepOriginal}) {
    FatDir dir("CHANGED");
    dir.Write("VORLUND.EXE", kOriginal);
    Loaded loaded = Load(dir.fs());
    std::vector<uint8_t> other = kOriginal;
    // One byte differs and the size is the same, so the size can't give the change away.
    other[10] ^= 0xFF;
    // Most likely within the two seconds that FAT's times can't tell apart.
    dir.Write("VORLUND.EXE", other);
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, mode);
    EXPECT_EQ(Lines(report), std::vector<std::string>{kChangedMessage});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), other);
    // Neither a backup nor a temporary file may appear when the save refuses.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
}

// FAT has no unnamed files: a kill can leave the named one, which the next
// save removes. Nor has it hard links: keeping the original renames it, so
// for an instant there is no target, but never a part-written one.
TEST(FatVolume, AKilledSaveLeavesAWholeFileAndTheNextSaveTidiesUp) {
  const std::vector<uint8_t> older = {'o', 'l', 'd'};
  for (SaveMode mode : {SaveMode::InPlace, SaveMode::KeepOriginal}) {
    int kills = 0;
    // Each pass kills a fresh save one operation later. The loop normally ends at the break below,
    // when a save has fewer than nth operations.
    for (uint8_t nth = 1; nth < 30; ++nth) {
      SCOPED_TRACE(std::string(mode == SaveMode::InPlace ? "in place" : "keeping") +
                   ", killed at operation " + std::to_string(nth));
      FatDir dir("KILLED");
      dir.Write("VORLUND.EXE", kOriginal);
      dir.Write("VORLUND.OLD", older);
      pid_t child = fork();
      if (child == 0) {
        Loaded loaded = Load(dir.fs());
        // The final true makes the fault kill the process instead of failing the operation. Load
        // has already run, so the count starts with the save.
        FaultPlan plan{FileOp::Any, nth, 0, true};
        dir.fs().faults = &plan;
        SaveTarget(dir.fs(), *loaded.image, loaded.file, mode);
        // Leaves without running destructors or the parent's remaining tests. A normal exit tells
        // the parent that no operation was left to kill.
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ForgetCachedFiles();
      const bool missing = access((dir / "VORLUND.EXE").c_str(), F_OK) != 0;
      std::vector<uint8_t> exe = missing ? std::vector<uint8_t>{} : dir.Read("VORLUND.EXE");
      std::vector<uint8_t> old = dir.Read("VORLUND.OLD");
      if (missing) {
        EXPECT_EQ(mode, SaveMode::KeepOriginal);
        EXPECT_EQ(old, kOriginal) << "no target only while the backup holds the original";
      } else {
        EXPECT_TRUE(exe == kOriginal || exe == NewContent()) << "never part-written";
      }
      if (mode == SaveMode::InPlace) {
        EXPECT_EQ(old, older);
      } else if (exe == NewContent()) {
        EXPECT_EQ(old, kOriginal) << "the original kept before the target changes";
      }
      // A save of n operations gets here at nth = n + 1 with kills at n, after the checks above
      // have judged its finished result too.
      if (WIFEXITED(status)) {
        EXPECT_GT(kills, 5) << "the kills reached the save's operations";
        break;
      }
      ++kills;
      // Without a target there is nothing to load; the next pass starts from an emptied directory.
      if (missing) continue;
      Loaded again = Load(dir.fs());
      // In place even after a killed keeping save, so that the backup must stay just as the kill
      // left it.
      EXPECT_EQ(SaveTarget(dir.fs(), *again.image, again.file, SaveMode::InPlace).count, 0);
      // The older backup may be gone, the original not yet kept.
      const bool backup = access((dir / "VORLUND.OLD").c_str(), F_OK) == 0;
      std::vector<std::string> names = {"VORLUND.EXE"};
      if (backup) names.push_back("VORLUND.OLD");
      // The exact list is what proves that the killed save's temporary file is gone.
      EXPECT_EQ(dir.Entries(), names);
      EXPECT_EQ(dir.Read("VORLUND.OLD"), old);
    }
  }
}

// A file-size limit below the target's size: keeping the original, no name
// changes before the new content is whole.
TEST(FatVolume, KeepingTheOriginalUnderAFileSizeLimitChangesNothing) {
  FatDir dir("LIMIT");
  dir.Write("VORLUND.EXE", kOriginal);
  dir.Write("VORLUND.OLD", {'o', 'l', 'd'});
  // The limit holds in a process of its own, so this one can go on writing. A result of 0 means
  // that the message was the only line reported.
  EXPECT_EQ(SaveUnderSizeLimit(dir.fs(), SaveMode::KeepOriginal, kUnchangedMessage), 0)
      << "the file is unchanged, and says so";
  ForgetCachedFiles();
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
  EXPECT_EQ(dir.Read("VORLUND.OLD"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD"}));
}

}  // namespace
}  // namespace tintwell

// The tests make directories where they run and remount the volume: only
// ever on a FAT volume.
int main(int argc, char** argv) {
  struct statfs volume {};
  if (statfs(".", &volume) != 0 || volume.f_type != tintwell::kFatMagic) {
    std::fprintf(stderr, "%s: the current directory is no FAT volume; see run-on-fat\n", argv[0]);
    // Returns before any FatDir can remove a directory, and with a status that differs from the 1
    // of failed tests.
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
