// VORLUND.EXE looked for through a whole disk image when no -C names its
// directory: the images made by mkfs.fat, mtools and qemu-img, the program
// run as a user runs it, and what it wrote read back by mtools.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sample_target.h"
#include "support/program.h"
#include "support/sample_scheme.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using test_support::TempDir;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
    std::fclose(file);
  }
  return text;
}

// A shell command in dir with Debian's tools on the path; whether it exited 0.
bool Sh(const TempDir& dir, const std::string& command) {
  std::string line = "cd " + dir.path() +
                     " && export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 && (" +
                     command + ") >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

Ran Tintwell(const TempDir& dir, const std::string& args) {
  std::string command = "cd " + dir.path() + " && " + test_support::ProgramCommand() + " " + args +
                        " </dev/null >.out 2>.err";
  Ran ran;
  int status = std::system(command.c_str());
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  ran.out = Slurp(dir / ".out");
  ran.err = Slurp(dir / ".err");
  return ran;
}

const std::vector<uint8_t> kTarget = sample::MakeTarget(20000);

// The target as --set border=red leaves it.
std::vector<uint8_t> Reddened() {
  return test_support::ColoredTarget(20000, {1, 1, 4, 14, 7, 11, 12, 10});
}

// The disk kinds: mkfs.fat's options and size in KiB; a qcow2 is the FAT16
// one converted.
struct Kind {
  const char* name;
  const char* mkfs;
  bool qcow2;
};
constexpr Kind kKinds[] = {
    {"FAT12", "-F 12 -C c.raw 1440", false},
    {"FAT16", "-F 16 -C c.raw 16384", false},
    {"FAT32", "-F 32 -s 1 -C c.raw 40000", false},
    {"qcow2", "-F 16 -C c.raw 16384", true},
};

// The directory entry named name (11 bytes, as stored) of a directory: its
// offset in the image, found by its name and directory bit.
size_t EntryAt(const std::vector<uint8_t>& image, const char (&name)[12]) {
  for (size_t at = 0; at + 32 <= image.size(); at += 32) {
    if (std::memcmp(&image[at], name, 11) == 0 && image[at + 11] == 0x10) return at;
  }
  return 0;
}

// /A/B made to point back at /A, as a damaged tree may.
void LoopBack(TempDir& dir) {
  std::vector<uint8_t> image = dir.Read("c.raw");
  size_t a = EntryAt(image, "A          ");
  size_t b = EntryAt(image, "B          ");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  std::memcpy(&image[b + 20], &image[a + 20], 2);
  std::memcpy(&image[b + 26], &image[a + 26], 2);
  dir.Write("c.raw", image);
}

TEST(ImageSearch, TheTargetIsFoundWhereverItIsAndTheRootComesFirst) {
  if (!Sh(TempDir(), "command -v mkfs.fat && command -v mcopy && command -v mattrib")) {
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  // A virtual machine's disk is read only where the build has qemu-nbd's way
  // in, and (as for the disks' own tests) on the host: no libnbd built for
  // ARM is installed. Elsewhere it is refused, as its own tests show.
#if TINTWELL_NBD
  const bool qemu = !test_support::ProgramEmulated();
  if (qemu && !Sh(TempDir(), "command -v qemu-img && command -v qemu-nbd")) {
    ADD_FAILURE() << "qemu-img or qemu-nbd missing: no qcow2 searched";
  }
  if (!qemu) std::printf("The qcow2 disk is searched by the host's build only.\n");
#else
  const bool qemu = false;
#endif
  struct Case {
    const char* what;
    std::vector<std::string> directories;  // made in order
    std::vector<std::string> targets;      // where a VORLUND.EXE is put
    const char* setup;                     // more, with mtools: null for none
    std::string find;                      // what --find prints
    int findStatus;
    int setStatus;
    std::string set;    // what --set border=red says, on stdout or stderr
    std::string saved;  // the file --set wrote: empty for none
  };
  const Case cases[] = {
      {"root only", {"GAMES"}, {"/"}, nullptr, "/\n", 0, 0, "Saved c.img:/VORLUND.EXE.\n", "/"},
      {"one subdirectory",
       {"GAMES", "GAMES/VORLUND"},
       {"/GAMES/VORLUND"},
       nullptr,
       "/GAMES/VORLUND\n",
       0,
       0,
       "Saved c.img:/GAMES/VORLUND/VORLUND.EXE.\n",
       "/GAMES/VORLUND"},
      {"root and subdirectory",
       {"GAMES", "GAMES/VORLUND"},
       {"/GAMES/VORLUND", "/"},
       nullptr,
       "/\n/GAMES/VORLUND\n",
       0,
       0,
       "Saved c.img:/VORLUND.EXE.\n",
       "/"},
      {"two subdirectories",
       {"GAMES", "GAMES/VORLUND", "OLD", "OLD/VORLUND"},
       {"/GAMES/VORLUND", "/OLD/VORLUND"},
       nullptr,
       "/GAMES/VORLUND\n/OLD/VORLUND\n",
       0,
       2,
       "tintwell: c.img holds VORLUND.EXE in 2 places: /GAMES/VORLUND, /OLD/VORLUND; choose one "
       "with -C.\n",
       ""},
      {"none",
       {"GAMES", "GAMES/VORLUND"},
       {},
       nullptr,
       "",
       1,
       1,
       "tintwell: c.img: no VORLUND.EXE anywhere in it.\n",
       ""},
      {"a hidden one",
       {"GAMES", "GAMES/VORLUND"},
       {"/GAMES/VORLUND"},
       "mattrib -i c.raw +h ::/GAMES/VORLUND/VORLUND.EXE",
       "/GAMES/VORLUND\n",
       0,
       1,
       "tintwell: c.img:/GAMES/VORLUND/VORLUND.EXE: hidden or system file.\n",
       ""},
      {"a directory pointing back at its parent",
       {"A", "A/B"},
       {"/A"},
       nullptr,
       "/A\n",
       0,
       0,
       "Saved c.img:/A/VORLUND.EXE.\n",
       "/A"},
  };
  for (const Kind& kind : kKinds) {
    if (kind.qcow2 && !qemu) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ", " + c.what);
      TempDir dir;
      dir.Write("VORLUND.EXE", kTarget);
      ASSERT_TRUE(Sh(dir, std::string("mkfs.fat ") + kind.mkfs));
      for (const std::string& directory : c.directories) {
        ASSERT_TRUE(Sh(dir, "mmd -i c.raw ::/" + directory));
      }
      for (const std::string& target : c.targets) {
        ASSERT_TRUE(Sh(dir, "mcopy -i c.raw VORLUND.EXE ::" + target));
      }
      if (c.setup != nullptr) {
        ASSERT_TRUE(Sh(dir, c.setup));
      }
      if (std::strcmp(c.what, "a directory pointing back at its parent") == 0) LoopBack(dir);
      ASSERT_TRUE(Sh(dir, kind.qcow2 ? "qemu-img convert -O qcow2 c.raw c.img" : "mv c.raw c.img"));

      Ran find = Tintwell(dir, "--image c.img --find");
      EXPECT_EQ(find.status, c.findStatus) << find.err;
      EXPECT_EQ(find.out, c.find);
      EXPECT_EQ(find.err, "");

      Ran set = Tintwell(dir, "--image c.img --set border=red");
      EXPECT_EQ(set.status, c.setStatus);
      EXPECT_EQ(set.out + set.err, c.set);

      // Every copy as it was but the one the line named.
      ASSERT_TRUE(Sh(dir, kind.qcow2 ? "qemu-img convert -O raw c.img c.raw" : "cp c.img c.raw"));
      for (const std::string& target : c.targets) {
        std::string copy = target == "/" ? "/VORLUND.EXE" : target + "/VORLUND.EXE";
        unlink((dir / "back").c_str());
        ASSERT_TRUE(Sh(dir, "mcopy -n -i c.raw ::" + copy + " back"));
        EXPECT_EQ(dir.Read("back"), target == c.saved ? Reddened() : kTarget) << copy;
      }
    }
  }
}

// Deep and wide trees meet the bounds, the last directory within them still
// searched; a bound reached is a line naming the way out.
TEST(ImageSearch, TheSearchStopsAt32LevelsAnd10000Directories) {
  if (!Sh(TempDir(), "command -v mkfs.fat && command -v mmd")) GTEST_SKIP() << "mtools missing";
  const std::string tooMany =
      "tintwell: c.img: too many directories to search; name one with -C.\n";
  struct Case {
    const char* what;
    int levels;  // of nested directories D/D/D...; the target in the deepest
    int wide;    // or: this many directories under the root
    int under;   // each with this many below it
    int first;   // but the first of them, with this many
    int findStatus;
    std::string err;  // of --find and of --get
  };
  const Case cases[] = {
      {"32 levels", 32, 0, 0, 0, 0, ""},
      {"33 levels", 33, 0, 0, 0, 2, tooMany},
      // The root, 101 below it and 98 below each of those; then one more.
      {"10,000 directories with the root", 0, 101, 98, 98, 0, ""},
      {"10,001", 0, 101, 98, 99, 2, tooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    ASSERT_TRUE(Sh(dir, "mkfs.fat -F 32 -s 1 -C c.img 40000"));
    std::string deepest;
    std::string made;
    for (int level = 0; level < c.levels; ++level) {
      deepest += "/D";
      made += " ::" + deepest;
    }
    if (!made.empty()) {
      ASSERT_TRUE(Sh(dir, "mmd -i c.img" + made));
    }
    for (int i = 0; i < c.wide; ++i) {
      std::string top = "::/W" + std::to_string(i);
      made = top;
      for (int j = 0; j < (i == 0 ? c.first : c.under); ++j)
        made += " " + top + "/E" + std::to_string(j);
      ASSERT_TRUE(Sh(dir, "mmd -i c.img " + made));
    }
    if (c.wide > 0) deepest = "/W100/E0";
    ASSERT_TRUE(Sh(dir, "mcopy -i c.img VORLUND.EXE ::" + deepest));
    Ran find = Tintwell(dir, "--image c.img --find");
    EXPECT_EQ(find.status, c.findStatus);
    // What was found before a bound was met is printed as it was found.
    EXPECT_EQ(find.out, c.levels <= 32 ? deepest + "\n" : "");
    EXPECT_EQ(find.err, c.err);
    Ran get = Tintwell(dir, "--image c.img --get border");
    EXPECT_EQ(get.status, c.findStatus);
    EXPECT_EQ(get.out, c.findStatus == 0 ? "White\n" : "");
    EXPECT_EQ(get.err, c.err);
  }
}

// The lists of the shell's completion: every directory, and the FAT
// partitions, of a raw image; nothing of a virtual machine's disk.
TEST(ImageSearch, TheCompletionListsDirectoriesAndPartitionsOfRawImagesOnly) {
  if (!Sh(TempDir(), "command -v mkfs.fat && command -v mmd && command -v sfdisk")) {
    GTEST_SKIP() << "mtools or sfdisk missing";
  }
  TempDir dir;
  ASSERT_TRUE(Sh(dir, "mkfs.fat -C c.img 1440 && mmd -i c.img ::/GAMES ::/GAMES/VORLUND ::/OLD"));
  Ran listed = Tintwell(dir, "--image c.img --list-directories");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "/\n/GAMES\n/GAMES/VORLUND\n/OLD\n");
  EXPECT_EQ(listed.err, "");

  // Two FAT partitions and a Linux one between them.
  ASSERT_TRUE(Sh(dir,
                 "truncate -s 40M p.img && printf 'start=2048,size=20480,type=6\\n"
                 "start=22528,size=20480,type=83\\nstart=43008,size=20480,type=b\\n' | "
                 "sfdisk -q p.img && mkfs.fat -C p1 10240 && "
                 "dd if=p1 of=p.img bs=512 seek=2048 conv=notrunc status=none"));
  Ran partitions = Tintwell(dir, "--image p.img --list-partitions");
  EXPECT_EQ(partitions.status, 0) << partitions.err;
  EXPECT_EQ(partitions.out, "1\n3\n");
  EXPECT_EQ(partitions.err, "");

  if (Sh(dir, "command -v qemu-img")) {
    ASSERT_TRUE(Sh(dir, "qemu-img convert -O qcow2 c.img c.qcow2"));
    for (const char* list : {"--list-directories", "--list-partitions"}) {
      Ran vm = Tintwell(dir, std::string("--image c.qcow2 ") + list);
      EXPECT_EQ(vm.status, 1) << list;
      EXPECT_EQ(vm.out + vm.err, "") << list;
    }
  }
}

}  // namespace
}  // namespace tintwell
