// The file layer inside disk images made by mkfs.fat, sfdisk and mtools,
// and judged after every write by fsck.fat and mtools: the target found as
// DOS finds it, saves in both modes, every file operation failing in turn,
// and saves killed at every file operation and at every sector write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "flow/run_files.h"
#include "image_tools.h"
#include "support/loaded_target.h"
#include "support/save_faults.h"
#include "target/dos_files_image.h"
#include "target/save_target.h"
#include "target/target_image.h"

namespace tintwell {
namespace {

using fat_test::Scratch;
using fat_test::Shell;
using test_support::kOlder;
using test_support::kOriginal;
using test_support::Lines;
using test_support::Load;
using test_support::Loaded;
using test_support::NewContent;

bool ToolsHere() {
  return Shell(
      "command -v mkfs.fat && command -v fsck.fat && command -v mcopy && command -v sfdisk");
}

#define SKIP_WITHOUT_TOOLS() \
  if (!ToolsHere()) GTEST_SKIP() << "mkfs.fat, fsck.fat, mtools or sfdisk missing"

enum class Layout : uint8_t { Floppy, Fat16, Fat32, Primary, Logical };

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::Floppy: return "FAT12 floppy";
    case Layout::Fat16: return "FAT16 card";
    case Layout::Fat32: return "FAT32 card";
    case Layout::Primary: return "MBR, FAT16 primary";
    case Layout::Logical: return "MBR, FAT32 logical";
  }
  return "?";
}

constexpr const char* kDir = "GAMES/Vorlund dir";

// A disk image with the target in a directory with a long name, an older
// backup beside it, and a file with a long name of its own.
class ImageDir {
 public:
  explicit ImageDir(Layout layout, const std::vector<uint8_t>& target = kOriginal,
                    bool withBackup = true)
      : layout_(layout), path_(scratch_ / "disk.img") {
    std::string p = path_;
    switch (layout) {
      case Layout::Floppy: Must("mkfs.fat -C " + p + " 1440"); break;
      case Layout::Fat16: Must("mkfs.fat -C -F 16 " + p + " 16384"); break;
      case Layout::Fat32: Must("mkfs.fat -C -F 32 -s 1 " + p + " 34000"); break;
      case Layout::Primary:
        Must("truncate -s 12M " + p);
        Must("printf 'label: dos\\nstart=2048, size=18432, type=6\\n' | sfdisk -q " + p);
        Must("mkfs.fat -F 16 --offset 2048 " + p + " 9216");
        offset_ = 2048 * 512;
        size_ = 18432 * 512;
        break;
      case Layout::Logical:
        Must("truncate -s 48M " + p);
        Must(
            "printf 'label: dos\\nstart=2048, size=4096, type=1\\nstart=8192, size=88000, "
            "type=5\\nstart=10240, size=80000, type=b\\n' | sfdisk -q " +
            p);
        Must("mkfs.fat -F 32 -s 1 --offset 10240 " + p + " 40000");
        offset_ = 10240 * 512;
        size_ = 80000 * 512;
        partition_ = 5;
        break;
    }
    Must("mmd -i " + Spec() + " ::/GAMES '::/" + kDir + "'");
    Put("VORLUND.EXE", target);
    if (withBackup) Put("VORLUND.OLD", kOlder);
    Put("Another file with a long name.txt", {'a', 'b', 'c'});
  }

  std::string Spec() const { return "'" + path_ + "@@" + std::to_string(offset_) + "'"; }
  std::string In(const std::string& name) const {
    return "'::/" + std::string(kDir) + "/" + name + "'";
  }
  const std::string& path() const { return path_; }
  Layout layout() const { return layout_; }
  // Where the run opens the image: the raw file, or a container made of it.
  void OpenThrough(const std::string& path) { opened_ = path; }

  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Dated long ago, so that a write's own date shows.
    fat_test::WriteWhole(scratch_ / "put", bytes);
    Must("touch -d 2001-02-03T04:05:06 " + scratch_ / "put");
    Must("mcopy -m -o -i " + Spec() + " " + scratch_ / "put" + " " + In(name));
  }
  void Attributes(const std::string& name, const std::string& flags) {
    Must("mattrib -i " + Spec() + " " + flags + " " + In(name));
  }

  // Opens the image as a run does; fs then works in the target's directory.
  bool Open(const char* directory = kDir) {
    files_ = std::make_unique<ImageFiles>();
    fs_ = DosFs{};
    char line[tintwell::kImageLineSize];
    const std::string& path = opened_.empty() ? path_ : opened_;
    ImageOpen opened = OpenImageFiles(*files_, path.c_str(), partition_, directory);
    ImageRefusalLine(*files_, opened, path.c_str(), directory, line, sizeof line);
    line_ = line;
    if (opened != ImageOpen::kOpened) return false;
    UseImageFiles(fs_, *files_);
    return true;
  }
  void Close() {
    if (files_) CloseImageFiles(*files_);
    files_.reset();
  }
  ~ImageDir() { Close(); }

  DosFs& fs() { return fs_; }
  ImageFiles& files() { return *files_; }
  const std::string& line() const { return line_; }

  std::vector<uint8_t> Read(const std::string& name) const {
    std::string out = scratch_ / "got";
    std::remove(out.c_str());
    if (!Shell("mtype -i " + Spec() + " " + In(name) + " >" + out)) return {};
    return fat_test::ReadWhole(out);
  }
  bool Exists(const std::string& name) const {
    return Shell("mdir -b -i " + Spec() + " " + In(name));
  }
  // The directory as mdir -a lists it.
  std::string Listing() const {
    std::string out;
    Shell("mdir -a -i " + Spec() + " '::/" + std::string(kDir) + "'", &out);
    return out;
  }
  std::string AttributesOf(const std::string& name) const {
    std::string out;
    Shell("mattrib -i " + Spec() + " " + In(name), &out);
    return out;
  }

  // fsck.fat -n on the volume alone: its output, and whether it found it clean.
  bool Check(std::string& out) const {
    std::string volume = path_;
    if (offset_ != 0) {
      volume = scratch_ / "volume.img";
      Must("dd if=" + path_ + " of=" + volume + " bs=512 skip=" + std::to_string(offset_ / 512) +
           " count=" + std::to_string(size_ / 512) + " status=none");
    }
    return Shell("fsck.fat -n " + volume, &out);
  }

 private:
  static void Must(const std::string& command) {
    std::string out;
    ASSERT_TRUE(Shell(command, &out)) << command << "\n" << out;
  }

  Scratch scratch_;
  Layout layout_;
  std::string path_;
  std::string opened_;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  uint32_t partition_ = 0;
  std::unique_ptr<ImageFiles> files_;
  DosFs fs_;
  std::string line_;
};

// After a finished write: fsck.fat finds nothing at all to say.
void ExpectClean(const ImageDir& dir) {
  std::string out;
  bool clean = dir.Check(out);
  EXPECT_TRUE(clean) << out;
  for (const char* bad : {"Reclaim", "differ", "Orphan", "checksum", "wrong", "Dirty",
                          "Free cluster", "Truncating", "Contains a free"}) {
    EXPECT_EQ(out.find(bad), std::string::npos) << out;
  }
}

// After a kill or a power cut: at most lost clusters, or FAT copies that
// differ but are intact.
void ExpectNothingButLostClusters(const ImageDir& dir) {
  std::string out;
  dir.Check(out);
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    bool allowed = line.empty() || line.rfind("fsck.fat", 0) == 0 ||
                   line.find("Reclaimed") != std::string::npos ||
                   line.find("Free cluster summary uninitialized") != std::string::npos ||
                   line.find("FATs differ but appear to be intact") != std::string::npos ||
                   line.find("Using first FAT") != std::string::npos ||
                   line.find("Leaving filesystem unchanged") != std::string::npos ||
                   line.find(" files, ") != std::string::npos;
    EXPECT_TRUE(allowed) << line << "\n" << out;
  }
}

const Layout kLayouts[] = {Layout::Floppy, Layout::Fat16, Layout::Fat32, Layout::Primary,
                           Layout::Logical};

TEST(ImageFiles, OpensTheDirectoryByAnySpellingAndRefusesOneThatIsNotThere) {
  SKIP_WITHOUT_TOOLS();
  ImageDir dir(Layout::Logical);
  for (const char* spelling :
       {"/GAMES/VORLUND DIR", "\\games\\vorlund dir", "games/Vorlund Dir", "/GAMES/VORLUN~1"}) {
    SCOPED_TRACE(spelling);
    ASSERT_TRUE(dir.Open(spelling)) << dir.line();
    TargetFile file;
    EXPECT_EQ(LocateTarget(dir.fs(), file), LocateResult::Found);
    dir.Close();
  }
  EXPECT_TRUE(dir.Open("")) << "the root by default";
  dir.Close();
  for (const char* missing : {"/GAMES/ELSEWHERE", "GAMES/Vorlund dir/VORLUND.EXE"}) {
    EXPECT_FALSE(dir.Open(missing));
    EXPECT_NE(dir.line().find(dir.path()), std::string::npos) << dir.line();
    EXPECT_NE(dir.line().find("no such directory"), std::string::npos) << dir.line();
  }
  char path[kImagePathCapacity];
  const char* stacked[] = {"/GAMES", "Vorlund dir"};
  ASSERT_TRUE(JoinImagePath(stacked, 2, path));
  EXPECT_STREQ(path, "/GAMES/Vorlund dir");
  const char* reset[] = {"GAMES", "\\OTHER", "X"};
  ASSERT_TRUE(JoinImagePath(reset, 3, path));
  EXPECT_STREQ(path, "\\OTHER/X");
}

// The entry's own attributes decide, as in a directory; an image that may
// not be written makes the target read-only, which reading alone accepts.
TEST(ImageFiles, FindsTheTargetAsDosDoes) {
  SKIP_WITHOUT_TOOLS();
  struct Case {
    const char* name;
    const char* flags;  // mattrib's
    bool readOnlyImage;
    LocateResult toSave;
    LocateResult toRead;
  } cases[] = {
      {"archive", "+a", false, LocateResult::Found, LocateResult::Found},
      {"no bits", "-a", false, LocateResult::Found, LocateResult::Found},
      {"read-only", "+r", false, LocateResult::ReadOnly, LocateResult::Found},
      {"hidden", "+h", false, LocateResult::HiddenOrSystem, LocateResult::HiddenOrSystem},
      {"system", "+s", false, LocateResult::HiddenOrSystem, LocateResult::HiddenOrSystem},
      {"in an image this user may not write", "+a", true, LocateResult::ReadOnly,
       LocateResult::Found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageDir dir(Layout::Floppy);
    dir.Attributes("VORLUND.EXE", c.flags);
    ASSERT_TRUE(dir.Open());
    if (c.readOnlyImage) dir.files().image.found.disk.writable = false;
    TargetFile file;
    EXPECT_EQ(LocateTarget(dir.fs(), file), c.toSave);
    EXPECT_EQ(LocateTarget(dir.fs(), file, Access::ReadOnly), c.toRead);
    if (c.toSave == LocateResult::ReadOnly) {
      EXPECT_EQ(DosWhyReadOnly(dir.fs(), "VORLUND.EXE"),
                c.readOnlyImage ? ReadOnlyWhy::ReadOnlyImage : ReadOnlyWhy::Marked);
    }
    if (c.toRead == LocateResult::Found) {
      auto image = std::make_unique<TargetImage>();
      ASSERT_TRUE(LoadTarget(dir.fs(), file, *image, Access::ReadOnly));
      EXPECT_EQ(std::vector<uint8_t>(image->bytes, image->bytes + image->length), kOriginal);
      EXPECT_EQ(file.size, kOriginal.size());
    }
    EXPECT_EQ(dir.fs().status, 0);
  }
  {
    SCOPED_TRACE("a directory of the target's name, and a file too large");
    ImageDir dir(Layout::Floppy, std::vector<uint8_t>(kImageCapacity + 1, 'x'), false);
    TargetFile file;
    ASSERT_TRUE(dir.Open());
    EXPECT_EQ(LocateTarget(dir.fs(), file), LocateResult::TooLarge);
    dir.Close();
    ImageDir other(Layout::Floppy);
    ASSERT_TRUE(Shell("mmd -i " + other.Spec() + " ::/VORLUND.EXE"));
    ASSERT_TRUE(other.Open(""));
    EXPECT_EQ(LocateTarget(other.fs(), file, Access::ReadOnly), LocateResult::Directory);
  }
}

// Both saves on every layout, judged by fsck.fat and mtools after each.
TEST(ImageFiles, SavesAreWholeAndCleanInDosFashion) {
  SKIP_WITHOUT_TOOLS();
  const std::vector<uint8_t> fresh = NewContent();
  for (Layout layout : kLayouts) {
    SCOPED_TRACE(LayoutName(layout));
    ImageDir dir(layout);
    dir.Attributes("VORLUND.EXE", "-a");
    ASSERT_TRUE(dir.Open()) << dir.line();
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
    EXPECT_EQ(Lines(report), std::vector<std::string>{});
    EXPECT_EQ(dir.fs().status, 0);
    dir.Close();
    ExpectClean(dir);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), fresh);
    EXPECT_EQ(dir.Read("VORLUND.OLD"), kOlder);
    EXPECT_NE(dir.AttributesOf("VORLUND.EXE").find("A"), std::string::npos)
        << "the archive bit, as DOS sets it on a write";
    std::string listing = dir.Listing();
    EXPECT_NE(listing.find("Another file with a long name.txt"), std::string::npos) << listing;
    // DOS stamps the local date of the write.
    char today[16];
    std::time_t now = std::time(nullptr);
    std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
    std::size_t entry = listing.find("VORLUND  EXE");
    ASSERT_NE(entry, std::string::npos) << listing;
    std::string line = listing.substr(entry, listing.find('\n', entry) - entry);
    EXPECT_NE(line.find(today), std::string::npos) << line;
    EXPECT_NE(listing.find("VORLUND  OLD         5 2001-02-03"), std::string::npos) << listing;

    // Keeping the original: the older backup goes with its clusters.
    ASSERT_TRUE(dir.Open());
    Loaded again = Load(dir.fs());
    report = SaveTarget(dir.fs(), *again.image, again.file, SaveMode::KeepOriginal);
    EXPECT_EQ(Lines(report), std::vector<std::string>{});
    dir.Close();
    ExpectClean(dir);
    EXPECT_EQ(dir.Read("VORLUND.OLD"), fresh);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), fresh);
    EXPECT_NE(dir.Listing().find("Another file with a long name.txt"), std::string::npos);
  }
}

// The same saves through fixed and dynamic VHDs, converted back to raw by
// qemu-img to be judged.
TEST(ImageFiles, SavesThroughFixedAndDynamicVhds) {
  SKIP_WITHOUT_TOOLS();
  if (!Shell("command -v qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const std::vector<uint8_t> fresh = NewContent();
  for (const char* subformat : {"dynamic", "fixed"}) {
    SCOPED_TRACE(subformat);
    ImageDir dir(Layout::Primary);
    std::string vhd = dir.path() + ".vhd";
    ASSERT_TRUE(Shell("qemu-img convert -f raw -O vpc -o subformat=" + std::string(subformat) +
                      " " + dir.path() + " " + vhd));
    dir.OpenThrough(vhd);
    for (SaveMode mode : {SaveMode::InPlace, SaveMode::KeepOriginal}) {
      ASSERT_TRUE(dir.Open()) << dir.line();
      Loaded loaded = Load(dir.fs());
      EXPECT_EQ(Lines(SaveTarget(dir.fs(), *loaded.image, loaded.file, mode)),
                std::vector<std::string>{});
      dir.Close();
    }
    ASSERT_TRUE(Shell("qemu-img convert -f vpc -O raw " + vhd + " " + dir.path()));
    ExpectClean(dir);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), fresh);
    EXPECT_EQ(dir.Read("VORLUND.OLD"), fresh);
    EXPECT_NE(dir.Listing().find("Another file with a long name.txt"), std::string::npos);
  }
}

TEST(ImageFiles, KeepingWithALongNamedTargetDropsOnlyItsOwnLongName) {
  SKIP_WITHOUT_TOOLS();
  ImageDir dir(Layout::Fat16, kOriginal, false);
  // A target that mtools gave a long name of its own spelling.
  ASSERT_TRUE(Shell("mdel -i " + dir.Spec() + " " + dir.In("VORLUND.EXE")));
  dir.Put("VorLund.Exe", kOriginal);
  ASSERT_TRUE(dir.Open());
  Loaded loaded = Load(dir.fs());
  SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
  EXPECT_EQ(Lines(report), std::vector<std::string>{});
  dir.Close();
  ExpectClean(dir);
  EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
  std::string listing = dir.Listing();
  EXPECT_EQ(listing.find("VorLund"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Another file with a long name.txt"), std::string::npos) << listing;
}

// With too few free clusters for a second copy, S writes over the file's
// own clusters as DOS does, and K changes nothing.
TEST(ImageFiles, AFullVolumeIsWrittenOverInPlaceAndKeepsNothing) {
  SKIP_WITHOUT_TOOLS();
  ImageDir dir(Layout::Floppy, kOriginal, false);
  // Fill what is free but for less than the target needs.
  std::string free;
  ASSERT_TRUE(Shell("mdir -i " + dir.Spec() + " :: | grep 'bytes free' | tr -dc 0-9", &free));
  uint64_t bytes = std::stoull(free);
  ASSERT_GT(bytes, kOriginal.size());
  dir.Put("FILLER.BIN", std::vector<uint8_t>(bytes - kOriginal.size() / 2, 'f'));

  ASSERT_TRUE(dir.Open());
  Loaded kept = Load(dir.fs());
  SaveReport report = SaveTarget(dir.fs(), *kept.image, kept.file, SaveMode::KeepOriginal);
  EXPECT_EQ(Lines(report), std::vector<std::string>{kUnchangedMessage});
  dir.Close();
  ExpectClean(dir);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
  EXPECT_FALSE(dir.Exists("VORLUND.OLD"));

  ASSERT_TRUE(dir.Open());
  Loaded loaded = Load(dir.fs());
  report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
  EXPECT_EQ(Lines(report), std::vector<std::string>{});
  dir.Close();
  ExpectClean(dir);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
}

// A chain that loops, leaves the volume or is too short for the size can't
// be read, and so nothing is ever written from it.
TEST(ImageFiles, ABrokenChainCannotBeRead) {
  SKIP_WITHOUT_TOOLS();
  struct Case {
    const char* name;
    uint16_t value;  // written into the target's first FAT16 entry
  } cases[] = {{"loops", 0}, {"leaves the volume", 0xFFF0}, {"ends early", 0xFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageDir dir(Layout::Fat16, kOriginal, false);
    ASSERT_TRUE(dir.Open());
    fat::Entry entry;
    ASSERT_EQ(fat::FindPath(dir.files().volume, "GAMES/Vorlund dir/VORLUND.EXE", entry),
              fat::Result::kOk);
    uint32_t first = entry.firstCluster;
    uint64_t at = (dir.files().volume.reservedSectors * 512ull) + first * 2ull;
    dir.Close();
    uint16_t value = c.value == 0 ? static_cast<uint16_t>(first) : c.value;
    std::vector<uint8_t> bytes = fat_test::ReadWhole(dir.path());
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    fat_test::WriteWhole(dir.path(), bytes);
    ASSERT_TRUE(dir.Open());
    TargetFile file;
    ASSERT_EQ(LocateTarget(dir.fs(), file), LocateResult::Found);
    auto image = std::make_unique<TargetImage>();
    EXPECT_FALSE(LoadTarget(dir.fs(), file, *image));
    EXPECT_EQ(dir.fs().status, 0);
  }
}

enum class Exe : uint8_t { Original, New };

struct FaultCase {
  SaveMode mode;
  FileOp op;
  uint8_t nth;
  std::vector<std::string> lines;
  Exe exe;
  const std::vector<uint8_t>* old;  // nullptr: no backup afterwards
};

// Each file operation of a save failing in turn, on a volume with room for
// a second copy: a replacement here is new content held until it takes
// its name through the volume's own crash-safe steps.
TEST(ImageFiles, EachFailingFileOperationLeavesTheOldFileOrTheNew) {
  SKIP_WITHOUT_TOOLS();
  const std::string erase = kErasingMessage, rename = kRenamingMessage, write = kWritingMessage,
                    unchanged = kUnchangedMessage, reading = kReadingMessage;
  const SaveMode s = SaveMode::InPlace, k = SaveMode::KeepOriginal;
  const std::vector<FaultCase> cases = {
      {s, FileOp::None, 1, {}, Exe::New, &kOlder},
      {s, FileOp::Lookup, 1, {reading}, Exe::Original, &kOlder},
      {s, FileOp::Open, 1, {reading}, Exe::Original, &kOlder},
      {s, FileOp::Read, 1, {reading}, Exe::Original, &kOlder},
      {s, FileOp::Close, 1, {reading}, Exe::Original, &kOlder},
      // No replacement: written over the file's own clusters instead.
      {s, FileOp::Create, 1, {}, Exe::New, &kOlder},
      {s, FileOp::Write, 1, {unchanged}, Exe::Original, &kOlder},
      {s, FileOp::ShortWrite, 1, {unchanged}, Exe::Original, &kOlder},
      {s, FileOp::Sync, 1, {unchanged}, Exe::Original, &kOlder},
      {s, FileOp::Lookup, 2, {reading}, Exe::Original, &kOlder},
      {s, FileOp::Link, 1, {unchanged}, Exe::Original, &kOlder},
      {s, FileOp::Sync, 2, {}, Exe::New, &kOlder},

      {k, FileOp::None, 1, {}, Exe::New, &kOriginal},
      {k, FileOp::Lookup, 1, {reading}, Exe::Original, &kOlder},
      {k, FileOp::Open, 1, {reading}, Exe::Original, &kOlder},
      {k, FileOp::Read, 1, {reading}, Exe::Original, &kOlder},
      {k, FileOp::Create, 1, {unchanged}, Exe::Original, &kOlder},
      {k, FileOp::Write, 1, {unchanged}, Exe::Original, &kOlder},
      {k, FileOp::ShortWrite, 1, {unchanged}, Exe::Original, &kOlder},
      {k, FileOp::Sync, 1, {unchanged}, Exe::Original, &kOlder},
      {k, FileOp::Lookup, 2, {reading}, Exe::Original, &kOlder},
      // The older backup can't be opened: it stays and blocks the rename.
      {k, FileOp::Open, 2, {rename}, Exe::Original, &kOlder},
      {k, FileOp::Close, 2, {erase}, Exe::New, &kOriginal},
      {k, FileOp::Delete, 1, {erase, rename}, Exe::Original, &kOlder},
      // Both names change in one step, or neither: the new file goes.
      {k, FileOp::Rename, 1, {rename}, Exe::Original, nullptr},
      {k, FileOp::Sync, 2, {}, Exe::New, &kOriginal},
  };
  const std::vector<uint8_t> fresh = NewContent();
  for (Layout layout : {Layout::Floppy, Layout::Logical}) {
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(std::string(LayoutName(layout)) + (c.mode == s ? ", in place" : ", keeping") +
                   ", op " + std::to_string(int(c.op)) + " #" + std::to_string(c.nth));
      ImageDir dir(layout);
      ASSERT_TRUE(dir.Open());
      Loaded loaded = Load(dir.fs());
      FaultPlan plan{c.op, c.nth};
      dir.fs().faults = &plan;
      std::vector<std::string> lines =
          Lines(SaveTarget(dir.fs(), *loaded.image, loaded.file, c.mode));
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(dir.fs().status, 0) << "no stale status";
      dir.Close();
      ExpectClean(dir);
      std::vector<uint8_t> exe = dir.Read("VORLUND.EXE");
      EXPECT_EQ(exe, c.exe == Exe::New ? fresh : kOriginal);
      if (c.old == nullptr) {
        EXPECT_FALSE(dir.Exists("VORLUND.OLD"));
      } else {
        EXPECT_EQ(dir.Read("VORLUND.OLD"), *c.old);
      }
      // A whole copy of the original survives every failure but a torn write.
      EXPECT_TRUE(lines.empty() || lines.back() == write || exe == kOriginal ||
                  dir.Read("VORLUND.OLD") == kOriginal);
    }
  }
}

// What a kill leaves, judged from outside: fsck.fat finds at most lost
// clusters, the target is there, the original or the new content whole.
void ExpectOldOrNew(const ImageDir& dir, SaveMode mode) {
  const std::vector<uint8_t> fresh = NewContent();
  ExpectNothingButLostClusters(dir);
  ASSERT_TRUE(dir.Exists("VORLUND.EXE")) << "the names change in one write";
  const std::vector<uint8_t> exe = dir.Read("VORLUND.EXE");
  const std::vector<uint8_t> old = dir.Read("VORLUND.OLD");
  EXPECT_TRUE(exe == kOriginal || exe == fresh) << "never part-written";
  if (mode == SaveMode::InPlace) {
    EXPECT_EQ(old, kOlder);
  } else if (exe == fresh) {
    EXPECT_EQ(old, kOriginal) << "the original kept before the target changes";
  }
}

// The sector writes of the save in a child, which dies at write nth (0:
// never) or, through the fault seam, at its nth file operation.
enum class Killed : uint8_t { Killed, Finished, Failed };

fat::Disk killedDisk;
int writesLeft = 0;

bool DyingWrite(void* context, uint64_t sector, uint32_t count, const uint8_t* buffer) {
  if (--writesLeft == 0) raise(SIGKILL);
  return killedDisk.write(context, sector, count, buffer);
}

Killed RunKilled(ImageDir& dir, SaveMode mode, int nthWrite, uint8_t nthOperation) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (!dir.Open()) _exit(3);
    Loaded loaded = Load(dir.fs());
    FaultPlan plan{FileOp::Any, nthOperation, 0, true};
    if (nthOperation != 0) dir.fs().faults = &plan;
    fat::Disk& disk = dir.files().image.found.disk;
    killedDisk = disk;
    writesLeft = nthWrite;
    if (nthWrite != 0) disk.write = DyingWrite;
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, mode);
    _exit(report.count == 0 ? 0 : 4);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return Killed::Failed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Killed::Killed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Killed::Finished : Killed::Failed;
}

void Sweep(Layout layout, bool bySector) {
  for (SaveMode mode : {SaveMode::InPlace, SaveMode::KeepOriginal}) {
    int kills = 0;
    bool finished = false;
    for (int nth = 1; nth < 200 && !finished; ++nth) {
      SCOPED_TRACE(std::string(LayoutName(layout)) +
                   (mode == SaveMode::InPlace ? ", in place" : ", keeping") +
                   (bySector ? ", killed at sector write " : ", killed at file operation ") +
                   std::to_string(nth));
      ImageDir dir(layout);
      Killed outcome = bySector ? RunKilled(dir, mode, nth, 0)
                                : RunKilled(dir, mode, 0, static_cast<uint8_t>(nth));
      if (outcome != Killed::Killed) {
        EXPECT_EQ(outcome, Killed::Finished);
        finished = true;
        ExpectClean(dir);
        EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
        continue;
      }
      ++kills;
      ExpectOldOrNew(dir, mode);
      // The next run finds a target and saves it cleanly.
      if (dir.Exists("VORLUND.EXE")) {
        ASSERT_TRUE(dir.Open());
        Loaded again = Load(dir.fs());
        SaveReport report = SaveTarget(dir.fs(), *again.image, again.file, SaveMode::InPlace);
        EXPECT_EQ(report.count, 0);
        dir.Close();
        ExpectNothingButLostClusters(dir);
        EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
        EXPECT_FALSE(dir.Exists("VORLUND.$$$")) << "the temporary entry removed";
      }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(kills, 2);
    std::printf("%s, %s, by %s: %d kills\n", LayoutName(layout),
                mode == SaveMode::InPlace ? "in place" : "keeping",
                bySector ? "sector write" : "file operation", kills);
  }
}

TEST(ImageFiles, AKillAtAnyFileOperationLeavesTheOldFileOrTheNew) {
  SKIP_WITHOUT_TOOLS();
  Sweep(Layout::Floppy, false);
}

TEST(ImageFiles, AKillAtAnySectorWriteLeavesTheOldFileOrTheNew) {
  SKIP_WITHOUT_TOOLS();
  for (Layout layout : {Layout::Floppy, Layout::Fat16, Layout::Logical}) Sweep(layout, true);
}

// Every write and every flush of the image file itself, logged on its way
// through, so that the file as a kill at any of them leaves it can be
// rebuilt: the writes before it on the file as it was.
struct FileStep {
  bool flush = false;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};
std::vector<FileStep> fileLog;
fat::Storage loggedStorage;

bool LoggedWrite(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  fileLog.push_back({false, offset, std::vector<uint8_t>(buffer, buffer + size)});
  return loggedStorage.write(context, offset, size, buffer);
}

bool LoggedFlush(void* context) {
  fileLog.push_back({true, 0, {}});
  return loggedStorage.flush(context);
}

void Apply(std::vector<uint8_t>& file, const FileStep& step) {
  if (step.flush) return;
  if (file.size() < step.offset + step.bytes.size()) file.resize(step.offset + step.bytes.size());
  std::copy(step.bytes.begin(), step.bytes.end(),
            file.begin() + static_cast<std::ptrdiff_t>(step.offset));
}

// K killed at each write and each flush of the image file, raw and in a
// dynamic VHD: the target is always there, the original or the new content
// whole; the backup is the older one only while the target is the
// original, and the original once the target is new; fsck.fat finds at
// most lost clusters, FATs that differ but are intact, or FSInfo's count
// not given. A temporary entry a kill leaves behind goes with the next save.
TEST(ImageFiles, KeepingKilledAtAnyWriteOfTheImageNeverLosesTheTarget) {
  SKIP_WITHOUT_TOOLS();
  if (!Shell("command -v qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const std::vector<uint8_t> fresh = NewContent();
  for (Layout layout : {Layout::Floppy, Layout::Fat16, Layout::Fat32}) {
    for (bool vhd : {false, true}) {
      std::string name = std::string(LayoutName(layout)) + (vhd ? ", dynamic VHD" : ", raw");
      SCOPED_TRACE(name);
      ImageDir dir(layout);
      // A file of zeros past the first 2 MiB, so that the new clusters lie
      // where the VHD has no block yet and the save must add one.
      if (layout != Layout::Floppy) dir.Put("ZEROS.DAT", std::vector<uint8_t>(5 << 19, 0));
      std::string file = dir.path();
      if (vhd) {
        file += ".vhd";
        ASSERT_TRUE(Shell("qemu-img convert -f raw -O vpc -o subformat=dynamic " + dir.path() +
                          " " + file));
        dir.OpenThrough(file);
      }
      const std::vector<uint8_t> before = fat_test::ReadWhole(file);
      ASSERT_TRUE(dir.Open()) << dir.line();
      Loaded loaded = Load(dir.fs());
      fat::Storage& storage = dir.files().image.file.storage;
      loggedStorage = storage;
      storage.write = LoggedWrite;
      storage.flush = LoggedFlush;
      fileLog.clear();
      ASSERT_EQ(Lines(SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal)),
                std::vector<std::string>{});
      dir.Close();
      const std::vector<FileStep> log = fileLog;

      // The file as a kill leaves it, judged through the raw volume.
      auto restore = [&](const std::vector<uint8_t>& bytes) {
        fat_test::WriteWhole(file, bytes);
        if (vhd) {
          ASSERT_TRUE(Shell("qemu-img convert -f vpc -O raw " + file + " " + dir.path()));
        }
      };
      std::vector<uint8_t> state = before;
      size_t writes = 0;
      size_t flushes = 0;
      size_t judged = 0;
      size_t withTemporary = 0;
      for (size_t cut = 0; cut <= log.size(); ++cut) {
        if (cut > 0) {
          Apply(state, log[cut - 1]);
          (log[cut - 1].flush ? flushes : writes) += 1;
          // A kill at a flush leaves what a kill at the write before it does.
          if (log[cut - 1].flush) continue;
        }
        SCOPED_TRACE("killed after " + std::to_string(writes) + " writes and " +
                     std::to_string(flushes) + " flushes");
        ASSERT_NO_FATAL_FAILURE(restore(state));
        ++judged;
        ExpectNothingButLostClusters(dir);
        ASSERT_TRUE(dir.Exists("VORLUND.EXE"));
        std::vector<uint8_t> exe = dir.Read("VORLUND.EXE");
        std::vector<uint8_t> old = dir.Read("VORLUND.OLD");
        EXPECT_TRUE(exe == kOriginal || exe == fresh);
        EXPECT_TRUE(old.empty() || old == kOlder || old == kOriginal);
        if (old == kOlder) {
          EXPECT_EQ(exe, kOriginal);
        }
        if (exe == fresh) {
          EXPECT_EQ(old, kOriginal);
        }
        if (!dir.Exists("VORLUND.$$$")) continue;
        ++withTemporary;
        ASSERT_TRUE(dir.Open()) << dir.line();
        Loaded again = Load(dir.fs());
        EXPECT_EQ(Lines(SaveTarget(dir.fs(), *again.image, again.file, SaveMode::KeepOriginal)),
                  std::vector<std::string>{});
        dir.Close();
        if (vhd) {
          ASSERT_TRUE(Shell("qemu-img convert -f vpc -O raw " + file + " " + dir.path()));
        }
        ExpectNothingButLostClusters(dir);
        EXPECT_FALSE(dir.Exists("VORLUND.$$$"));
        EXPECT_EQ(dir.Read("VORLUND.EXE"), fresh);
        EXPECT_EQ(dir.Read("VORLUND.OLD"), exe);
      }
      EXPECT_GT(withTemporary, 0u);
      // The whole save, judged clean.
      ASSERT_NO_FATAL_FAILURE(restore(state));
      ExpectClean(dir);
      EXPECT_EQ(dir.Read("VORLUND.EXE"), fresh);
      EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
      std::printf("%s: %zu writes and %zu flushes, %zu states judged, %zu with the temporary entry\n",
                  name.c_str(), writes, flushes, judged, withTemporary);
    }
  }
}

// A disk that refuses one sector write, the nth, and takes every other.
fat::Disk failingDisk;
int failAt = 0;

bool FailingWrite(void* context, uint64_t sector, uint32_t count, const uint8_t* buffer) {
  if (--failAt == 0) return false;
  return failingDisk.write(context, sector, count, buffer);
}

// K with each of its sector writes refused in turn. Before the names
// change the temporary entry goes and its clusters are freed, nothing else
// changed, with today's messages; after, the target is the new file; and
// no failure leaves the temporary entry or loses the target.
TEST(ImageFiles, KeepingWithAWriteRefusedTakesTheNewFileBack) {
  SKIP_WITHOUT_TOOLS();
  const std::vector<uint8_t> fresh = NewContent();
  const std::string erase = kErasingMessage, rename = kRenamingMessage,
                    unchanged = kUnchangedMessage;
  for (Layout layout : {Layout::Floppy, Layout::Fat32}) {
    size_t before = 0;
    size_t after = 0;
    bool finished = false;
    for (int nth = 1; nth < 100 && !finished; ++nth) {
      SCOPED_TRACE(std::string(LayoutName(layout)) + ", write " + std::to_string(nth) +
                   " refused");
      ImageDir dir(layout);
      ASSERT_TRUE(dir.Open());
      Loaded loaded = Load(dir.fs());
      fat::Disk& disk = dir.files().image.found.disk;
      failingDisk = disk;
      disk.write = FailingWrite;
      failAt = nth;
      std::vector<std::string> lines =
          Lines(SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal));
      finished = failAt > 0;
      dir.Close();
      EXPECT_FALSE(dir.Exists("VORLUND.$$$"));
      std::vector<uint8_t> exe = dir.Read("VORLUND.EXE");
      std::vector<uint8_t> old = dir.Read("VORLUND.OLD");
      if (lines == std::vector<std::string>{unchanged}) {
        // The new file could not be made: taken back whole.
        ++before;
        ExpectClean(dir);
        EXPECT_EQ(exe, kOriginal);
        EXPECT_EQ(old, kOlder);
      } else if (!lines.empty() && lines.back() == rename) {
        // The names could not change: the older backup may be gone.
        ++before;
        ExpectNothingButLostClusters(dir);
        EXPECT_EQ(exe, kOriginal);
        EXPECT_TRUE(old.empty() || old == kOlder);
        if (lines.size() == 2) {
          EXPECT_EQ(lines.front(), erase);
          EXPECT_EQ(old, kOlder);
        }
      } else {
        ++after;
        EXPECT_TRUE(lines.empty() || lines == std::vector<std::string>{erase})
            << ::testing::PrintToString(lines);
        ExpectNothingButLostClusters(dir);
        EXPECT_EQ(exe, fresh);
        EXPECT_EQ(old, kOriginal);
      }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(before, 3u);
    std::printf("%s: %zu refused writes before the names change, %zu after\n",
                LayoutName(layout), before, after);
  }
}

// The image file's nth write or nth flush refused, as a failing disk or an
// injected EIO gives it, in a raw image and in a dynamic VHD. A refused
// flush leaves what was written before it in the file: the target is then
// judged as it stands. "The file is unchanged." only while the target is
// the original; a rename reported as failed has not happened; after the
// entry that makes the change went out, only "File may be invalid.".
fat::Storage realStorage;
int storageFailAt = 0;
bool failFlushes = false;

bool RefusingWrite(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  if (!failFlushes && --storageFailAt == 0) return false;
  return realStorage.write(context, offset, size, buffer);
}

bool RefusingFlush(void* context) {
  if (failFlushes && --storageFailAt == 0) return false;
  return realStorage.flush(context);
}

TEST(ImageFiles, EveryRefusedWriteOrFlushOfTheImageIsToldAsItIs) {
  SKIP_WITHOUT_TOOLS();
  if (!Shell("command -v qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const std::vector<uint8_t> fresh = NewContent();
  const std::string erase = kErasingMessage, rename = kRenamingMessage, write = kWritingMessage,
                    unchanged = kUnchangedMessage;
  struct Case {
    Layout layout;
    bool vhd;
  };
  for (Case c :
       {Case{Layout::Floppy, false}, Case{Layout::Fat32, false}, Case{Layout::Primary, true}}) {
    ImageDir dir(c.layout);
    std::string opened = dir.path();
    if (c.vhd) {
      opened += ".vhd";
      ASSERT_TRUE(Shell("qemu-img convert -f raw -O vpc -o subformat=dynamic " + dir.path() + " " +
                        opened));
      dir.OpenThrough(opened);
    }
    const std::vector<uint8_t> start = fat_test::ReadWhole(opened);
    for (SaveMode mode : {SaveMode::InPlace, SaveMode::KeepOriginal}) {
      for (bool flushes : {false, true}) {
        size_t told[3] = {};  // unchanged or not renamed, saved, may be invalid
        bool finished = false;
        for (int nth = 1; nth < 200 && !finished; ++nth) {
          SCOPED_TRACE(std::string(LayoutName(c.layout)) + (c.vhd ? " in a VHD" : "") +
                       (mode == SaveMode::InPlace ? ", in place" : ", keeping") +
                       (flushes ? ", flush " : ", write ") + std::to_string(nth) + " refused");
          fat_test::WriteWhole(opened, start);
          ASSERT_TRUE(dir.Open()) << dir.line();
          Loaded loaded = Load(dir.fs());
          fat::Storage& storage = dir.files().image.file.storage;
          realStorage = storage;
          storage.write = RefusingWrite;
          storage.flush = RefusingFlush;
          storageFailAt = nth;
          failFlushes = flushes;
          std::vector<std::string> lines =
              Lines(SaveTarget(dir.fs(), *loaded.image, loaded.file, mode));
          finished = storageFailAt > 0;
          dir.Close();
          if (c.vhd) {
            ASSERT_TRUE(Shell("qemu-img convert -f vpc -O raw " + opened + " " + dir.path()));
          }
          std::vector<uint8_t> exe = dir.Read("VORLUND.EXE");
          std::vector<uint8_t> old = dir.Read("VORLUND.OLD");
          EXPECT_TRUE(exe == kOriginal || exe == fresh || !lines.empty()) << "never torn unsaid";
          if (!lines.empty() && (lines.back() == unchanged || lines.back() == rename)) {
            ++told[0];
            EXPECT_EQ(exe, kOriginal) << ::testing::PrintToString(lines);
            EXPECT_NE(old, kOriginal) << "a rename reported as failed has not happened";
            if (lines.back() == unchanged) {
              EXPECT_EQ(old, kOlder);
            }
          } else if (lines.empty() || lines == std::vector<std::string>{erase}) {
            ++told[1];
            EXPECT_EQ(exe, fresh);
            EXPECT_EQ(old, mode == SaveMode::InPlace ? kOlder : kOriginal);
          } else {
            ++told[2];
            EXPECT_EQ(lines.back(), write);
          }
        }
        EXPECT_TRUE(finished);
        EXPECT_GT(told[0], 0u);
        std::printf("%s%s, %s, refused %s: %zu unchanged, %zu saved, %zu may be invalid\n",
                    LayoutName(c.layout), c.vhd ? " in a VHD" : "",
                    mode == SaveMode::InPlace ? "in place" : "keeping",
                    flushes ? "flushes" : "writes", told[0], told[1], told[2]);
      }
    }
  }
}

// A file of a temporary name is a save's own leftover only when it holds
// the target's bytes but for the colors; any other stays as it is, and the
// save takes the next free name, or, with none free, writes nothing.
TEST(ImageFiles, OnlyASavesOwnLeftoverIsRemoved) {
  SKIP_WITHOUT_TOOLS();
  if (!Shell("command -v qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const std::vector<uint8_t> fresh = NewContent();
  const std::string text = "My own notes, not a leftover.\n";
  const std::vector<uint8_t> notes(text.begin(), text.end());
  std::vector<uint8_t> leftover = kOriginal;
  leftover[3814] ^= 0x0A;  // a colour byte: what a save cut short wrote
  std::vector<uint8_t> otherCode = kOriginal;
  otherCode[100] ^= 0x01;
  struct Case {
    Layout layout;
    bool vhd;
  };
  for (Case c :
       {Case{Layout::Fat16, false}, Case{Layout::Fat32, false}, Case{Layout::Primary, true}}) {
    SCOPED_TRACE(std::string(LayoutName(c.layout)) + (c.vhd ? " in a dynamic VHD" : ""));
    ImageDir dir(c.layout);
    dir.Put("VORLUND.$$$", notes);
    dir.Put("VORLUND.$$2", leftover);
    dir.Put("VORLUND.$$3", otherCode);
    const std::string vhd = dir.path() + ".vhd";
    auto toVhd = [&] {
      if (!c.vhd) return;
      ASSERT_TRUE(
          Shell("qemu-img convert -f raw -O vpc -o subformat=dynamic " + dir.path() + " " + vhd));
      dir.OpenThrough(vhd);
    };
    auto back = [&] {
      if (c.vhd) {
        ASSERT_TRUE(Shell("qemu-img convert -f vpc -O raw " + vhd + " " + dir.path()));
      }
    };
    toVhd();
    ASSERT_TRUE(dir.Open()) << dir.line();
    Loaded loaded = Load(dir.fs());
    EXPECT_EQ(Lines(SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal)),
              std::vector<std::string>{});
    dir.Close();
    back();
    ExpectClean(dir);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), fresh);
    EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
    EXPECT_EQ(dir.Read("VORLUND.$$$"), notes) << "the user's own file";
    EXPECT_EQ(dir.Read("VORLUND.$$3"), otherCode) << "other code: not a save's";
    EXPECT_FALSE(dir.Exists("VORLUND.$$2")) << "a save's own leftover";
    EXPECT_FALSE(dir.Exists("VORLUND.$$1")) << "the name this save took, now VORLUND.EXE";

    // Every name taken by a file of the user's: the keeping save writes
    // nothing; one in place needs none and saves.
    for (const char* name : {"VORLUND.$$1", "VORLUND.$$2", "VORLUND.$$4", "VORLUND.$$5",
                             "VORLUND.$$6", "VORLUND.$$7", "VORLUND.$$8", "VORLUND.$$9"}) {
      dir.Put(name, notes);
    }
    dir.Put("VORLUND.EXE", kOriginal);
    toVhd();
    const std::vector<uint8_t> before = fat_test::ReadWhole(c.vhd ? vhd : dir.path());
    ASSERT_TRUE(dir.Open()) << dir.line();
    Loaded again = Load(dir.fs());
    EXPECT_EQ(Lines(SaveTarget(dir.fs(), *again.image, again.file, SaveMode::KeepOriginal)),
              std::vector<std::string>{kNoTemporaryNameMessage});
    dir.Close();
    EXPECT_TRUE(fat_test::ReadWhole(c.vhd ? vhd : dir.path()) == before) << "nothing written";
    ASSERT_TRUE(dir.Open()) << dir.line();
    Loaded inPlace = Load(dir.fs());
    EXPECT_EQ(Lines(SaveTarget(dir.fs(), *inPlace.image, inPlace.file, SaveMode::InPlace)),
              std::vector<std::string>{});
    dir.Close();
    back();
    ExpectClean(dir);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), fresh);
    EXPECT_EQ(dir.Read("VORLUND.$$$"), notes);
    EXPECT_EQ(dir.Read("VORLUND.$$9"), notes);
  }
}

}  // namespace
}  // namespace tintwell
