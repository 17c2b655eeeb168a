// A save keeps the file's identity, writes nothing over a file that changed
// since it was read, and never touches a file of another name.
#include <fcntl.h>
#include <gtest/gtest.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sample_target.h"
#include "support/loaded_target.h"
#include "support/temp_dir.h"
#include "target/save_target.h"

namespace tintwell {
namespace {

using namespace test_support;  // the scratch directory and the loaded target

const char* const kChanged = "VORLUND.EXE has changed since it was read.  Nothing was saved.";

struct stat Facts(const TempDir& dir, const std::string& name) {
  struct stat facts {};
  lstat((dir / name).c_str(), &facts);
  return facts;
}

TEST(SaveIdentity, InPlaceKeepsLinksOwnerGroupAndPermissions) {
  {
    SCOPED_TRACE("a file with a second name stays one file");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal, 0640);
    ASSERT_EQ(link((dir / "VORLUND.EXE").c_str(), (dir / "COPY.EXE").c_str()), 0);
    ino_t inode = Facts(dir, "VORLUND.EXE").st_ino;
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(report.count, 0);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
    EXPECT_EQ(dir.Read("COPY.EXE"), NewContent());
    EXPECT_EQ(Facts(dir, "VORLUND.EXE").st_ino, inode);
    EXPECT_EQ(Facts(dir, "VORLUND.EXE").st_nlink, 2u);
    EXPECT_EQ(dir.Mode("VORLUND.EXE"), 0640u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"COPY.EXE", "VORLUND.EXE"}));
  }
  for (unsigned mode : {0600u, 0640u, 0664u, 0606u}) {
    SCOPED_TRACE("permissions " + std::to_string(mode));
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal, mode);
    bool chowned = geteuid() == 0 && chown((dir / "VORLUND.EXE").c_str(), 4321, 8765) == 0;
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(report.count, 0);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
    EXPECT_EQ(dir.Mode("VORLUND.EXE"), mode);
    if (chowned) {
      EXPECT_EQ(Facts(dir, "VORLUND.EXE").st_uid, 4321u);
      EXPECT_EQ(Facts(dir, "VORLUND.EXE").st_gid, 8765u);
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
}

std::vector<uint8_t> ExtendedAttribute(const std::string& path, const char* name) {
  std::vector<uint8_t> value(256);
  ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<size_t>(size));
  return value;
}

// An access control list as the kernel takes it: owner rw, user 65534
// (nobody) rw, group r, mask rw, others r.
std::vector<uint8_t> AclGrantingNobodyReadWrite() {
  struct Entry {
    uint16_t tag, permissions;
    uint32_t id;
  };
  const uint32_t header = 2, none = 0xFFFFFFFF;
  const Entry entries[] = {
      {0x01, 6, none}, {0x02, 6, 65534}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
  std::vector<uint8_t> bytes(sizeof header + sizeof entries);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, entries, sizeof entries);
  return bytes;
}

// What else a file carries beside its entry, which a new file in its place
// would not: the save writes over the file itself.
TEST(SaveIdentity, InPlaceKeepsExtendedAttributesAndAccessControlLists) {
  struct Extra {
    const char* name;
    std::vector<uint8_t> value;
  } extras[] = {{"user.note", {'k', 'e', 'e', 'p'}},
                {"system.posix_acl_access", AclGrantingNobodyReadWrite()}};
  int tried = 0;
  for (const Extra& extra : extras) {
    SCOPED_TRACE(extra.name);
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal, 0644);
    const std::string path = dir / "VORLUND.EXE";
    if (setxattr(path.c_str(), extra.name, extra.value.data(), extra.value.size(), 0) != 0) {
      std::printf("skipped %s: the file system here refuses it (%s)\n", extra.name,
                  std::strerror(errno));
      continue;
    }
    ++tried;
    const std::vector<uint8_t> value = ExtendedAttribute(path, extra.name);
    ASSERT_FALSE(value.empty());
    const struct stat before = Facts(dir, "VORLUND.EXE");
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(report.count, 0);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
    EXPECT_EQ(ExtendedAttribute(path, extra.name), value);
    EXPECT_EQ(Facts(dir, "VORLUND.EXE").st_ino, before.st_ino);
    EXPECT_EQ(Facts(dir, "VORLUND.EXE").st_mode, before.st_mode);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
  if (tried == 0) GTEST_SKIP() << "no extended attributes on this file system";
}

#if defined(__linux__) && !defined(TINTWELL_PORTABLE_FILES)
// A file's inode flags (chattr), or -1 where the file system keeps none.
int InodeFlags(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = -1;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) close(fd);
  return flags;
}

bool SetInodeFlags(const std::string& path, int flags) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool set = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return set;
}
#endif

// Inode flags are more than the entry, like extended attributes: a file
// with a flag its new file would not get is written over; one whose flags
// the directory passes on to every new file is replaced. An immutable or
// append-only file can't be written: it is read-only.
TEST(SaveIdentity, InPlaceKeepsInodeFlags) {
#if !defined(__linux__) || defined(TINTWELL_PORTABLE_FILES)
  GTEST_SKIP() << "this build reads no inode flags";
#else
  {
    TempDir probe;
    probe.Write("PROBE", {});
    int flags = InodeFlags(probe / "PROBE");
    if (flags < 0 || !SetInodeFlags(probe / "PROBE", flags | FS_NODUMP_FL)) {
      GTEST_SKIP() << "no settable inode flags in " << probe.path() << " (chattr needs root)";
    }
  }
  for (int extra : {FS_NODUMP_FL, FS_NOATIME_FL, FS_NODUMP_FL | FS_NOATIME_FL}) {
    for (bool onDirectory : {false, true}) {
      SCOPED_TRACE("flags " + std::to_string(extra) + (onDirectory ? " of the directory too" : ""));
      TempDir dir;
      if (onDirectory) {
        ASSERT_TRUE(SetInodeFlags(dir.path(), InodeFlags(dir.path()) | extra));
      }
      dir.Write("VORLUND.EXE", kOriginal);
      const std::string path = dir / "VORLUND.EXE";
      ASSERT_TRUE(SetInodeFlags(path, InodeFlags(path) | extra));
      const int flags = InodeFlags(path);
      const ino_t inode = Facts(dir, "VORLUND.EXE").st_ino;
      Loaded loaded = Load(dir.fs());
      SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
      EXPECT_EQ(report.count, 0);
      EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
      EXPECT_EQ(InodeFlags(path), flags);
      // Written over where a new file would lack the flags; replaced where
      // the directory gives them to it.
      EXPECT_EQ(Facts(dir, "VORLUND.EXE").st_ino == inode, !onDirectory);
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
      SetInodeFlags(dir.path(), InodeFlags(dir.path()) & ~extra);
    }
  }
  for (int locked : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    SCOPED_TRACE(locked == FS_IMMUTABLE_FL ? "immutable" : "append-only");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    const std::string path = dir / "VORLUND.EXE";
    ASSERT_TRUE(SetInodeFlags(path, InodeFlags(path) | locked));
    TargetFile file;
    EXPECT_EQ(LocateTarget(dir.fs(), file), LocateResult::ReadOnly);
    EXPECT_EQ(DosWhyReadOnly(dir.fs(), "VORLUND.EXE"), ReadOnlyWhy::Marked);
    EXPECT_EQ(dir.fs().status, 0);
    SetInodeFlags(path, InodeFlags(path) & ~locked);
  }
#endif
}

// A backup that is another name of the target, as a keeping save cut short
// between its two steps leaves it, holds the original: writing through it
// would lose that. The file is replaced, or, where it can't be, nothing is
// written.
TEST(SaveIdentity, InPlaceNeverWritesThroughTheBackupsName) {
  for (const char* backup : {"VORLUND.OLD", "vorlund.old"}) {
    SCOPED_TRACE(backup);
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal, 0640);
    dir.Link("VORLUND.EXE", backup);
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(report.count, 0);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
    EXPECT_EQ(dir.Read(backup), kOriginal);
    EXPECT_EQ(dir.Mode("VORLUND.EXE"), 0640u);
    EXPECT_EQ(Facts(dir, "VORLUND.EXE").st_nlink, 1u);
  }
  {
    SCOPED_TRACE("a new file would lack its extended attributes");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Link("VORLUND.EXE", "VORLUND.OLD");
    const std::string path = dir / "VORLUND.EXE";
    if (setxattr(path.c_str(), "user.note", "keep", 4, 0) != 0) {
      GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
    }
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(Lines(report), std::vector<std::string>{kUnchangedMessage});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
    EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD"}));
  }
}

TEST(SaveIdentity, KeepingTheOriginalGivesTheNewFileTheLoadedFilesPermissions) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kOriginal, 0640);
  Loaded loaded = Load(dir.fs());
  SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
  EXPECT_EQ(report.count, 0);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
  EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
  EXPECT_EQ(dir.Mode("VORLUND.EXE"), 0640u);
  EXPECT_EQ(dir.Mode("VORLUND.OLD"), 0640u);
}

// What another program does to the target while the program runs.
struct Change {
  const char* name;
  std::function<void(TempDir&)> apply;
};

void SetModified(TempDir& dir, const std::string& name, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

const Change kChanges[] = {
    {"rewritten, same size, modification time put back",
     [](TempDir& d) {
       struct timespec before = Facts(d, "VORLUND.EXE").st_mtim;
       std::vector<uint8_t> other = kOriginal;
       other[100] ^= 0xFF;
       d.Write("VORLUND.EXE", other, 0640);
       SetModified(d, "VORLUND.EXE", before);
     }},
    {"grown",
     [](TempDir& d) {
       std::vector<uint8_t> longer = kOriginal;
       longer.push_back(0);
       d.Write("VORLUND.EXE", longer, 0640);
     }},
    {"replaced by another file of the same size and time",
     [](TempDir& d) {
       struct timespec before = Facts(d, "VORLUND.EXE").st_mtim;
       d.Write("incoming", kOriginal);
       SetModified(d, "incoming", before);
       rename((d / "incoming").c_str(), (d / "VORLUND.EXE").c_str());
     }},
    {"swapped for a link to a copy",
     [](TempDir& d) {
       d.Write("elsewhere", kOriginal);
       unlink((d / "VORLUND.EXE").c_str());
       symlink("elsewhere", (d / "VORLUND.EXE").c_str());
     }},
    {"removed", [](TempDir& d) { unlink((d / "VORLUND.EXE").c_str()); }},
    // Only the entry changes: a save that went ahead would put back what was loaded.
    {"made private", [](TempDir& d) { chmod((d / "VORLUND.EXE").c_str(), 0600); }},
};

// The content (hashed) and mode of every entry, to show that nothing was touched.
std::vector<std::string> Snapshot(const TempDir& dir) {
  std::vector<std::string> lines;
  for (const std::string& name : dir.Entries()) {
    struct stat facts = Facts(dir, name);
    std::string line = name + " " + std::to_string(facts.st_mode) + " ";
    if (S_ISREG(facts.st_mode)) {
      std::vector<uint8_t> bytes = dir.Read(name);
      line += std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
    }
    if (S_ISLNK(facts.st_mode)) {
      char target[256] = {};
      readlink((dir / name).c_str(), target, sizeof target - 1);
      line += target;
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(SaveIdentity, NothingIsWrittenOverAFileThatChangedSinceItWasRead) {
  for (SaveMode mode : {SaveMode::InPlace, SaveMode::KeepOriginal}) {
    for (bool linked : {false, true}) {
      for (const Change& change : kChanges) {
        SCOPED_TRACE(std::string(mode == SaveMode::InPlace ? "in place" : "keeping") +
                     (linked ? ", with a second name" : "") + ": " + change.name);
        TempDir dir;
        dir.Write("VORLUND.EXE", kOriginal, 0640);
        dir.Write("VORLUND.OLD", {'o', 'l', 'd'});
        if (linked) link((dir / "VORLUND.EXE").c_str(), (dir / "second").c_str());
        Loaded loaded = Load(dir.fs());
        change.apply(dir);
        const std::vector<std::string> before = Snapshot(dir);
        SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, mode);
        EXPECT_EQ(Lines(report), std::vector<std::string>{kChanged});
        EXPECT_EQ(Snapshot(dir), before) << "nothing touched";
      }
    }
  }
}

// FAT keeps times to two seconds, so a rewrite soon after loading may
// leave every fact of the entry as it was: the bytes themselves tell.
TEST(SaveIdentity, ARewriteThatLeavesTheEntryAsItWasIsStillSeen) {
  for (SaveMode mode : {SaveMode::InPlace, SaveMode::KeepOriginal}) {
    SCOPED_TRACE(mode == SaveMode::InPlace ? "in place" : "keeping");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    Loaded loaded = Load(dir.fs());
    std::vector<uint8_t> theirs = kOriginal;
    theirs[100] ^= 0xFF;
    dir.Write("VORLUND.EXE", theirs);
    // As a file system with coarse times would report it.
    ASSERT_TRUE(DosLookup(dir.fs(), "VORLUND.EXE", loaded.file.loaded));
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, mode);
    EXPECT_EQ(Lines(report), std::vector<std::string>{kChanged});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), theirs);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
}

TEST(SaveIdentity, KeepingTheOriginalNeverTouchesAFileOfAnotherName) {
  // Two files whose names differ only in case, as a case-sensitive file
  // system allows: the save concerns the exact name alone.
  TempDir dir;
  const std::vector<uint8_t> unrelated = sample::MakeTarget(1500);
  dir.Write("VORLUND.EXE", kOriginal);
  dir.Write("vorlund.exe", unrelated);
  Loaded loaded = Load(dir.fs());
  ASSERT_STREQ(loaded.file.name, "VORLUND.EXE");
  SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
  EXPECT_EQ(report.count, 0);
  EXPECT_EQ(dir.Read("vorlund.exe"), unrelated);
  EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD", "vorlund.exe"}));
}

}  // namespace
}  // namespace tintwell
