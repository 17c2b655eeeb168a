// The volume code against images made by mkfs.fat and mtools, judged after
// every write by fsck.fat, mtype, mdir and mattrib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fat/fat_image_support.h"
#include "fat/volume.h"

namespace {

using fat_test::ImageDir;
using fat_test::MemoryDisk;
using fat_test::Pattern;

// FAT stores a file's time in two-second steps, so the even 24 survives the round trip. The mdir
// listings checked below show this stamp as "2026-12-17   5:03".
const fat::DateTime kWhen{2026, 12, 17, 5, 3, 24};

// The disk's image stored in dir: fsck.fat finds nothing to say, and mtype
// reads name back as expected.
void ExpectJudgedClean(const ImageDir& dir, const MemoryDisk& disk, const std::string& name,
                       const std::vector<uint8_t>& expected) {
  // This replaces the image in dir with the disk's current bytes. The tests rely on that side
  // effect: calls to Dir, Attributes or Type made after this helper see the volume as the code
  // under test left it, not as the tools first built it.
  dir.Store(disk.bytes);
  // Starts at -1 so that a status which is not filled in cannot pass for a clean exit.
  int status = -1;
  std::vector<std::string> complaints = dir.FsckComplaints(dir.image(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);
  std::vector<uint8_t> typed;
  EXPECT_TRUE(dir.Type(name, typed)) << name;
  // Compared inside EXPECT_TRUE so that a mismatch reports the name and the length read back, not
  // a dump of the elements of two vectors.
  EXPECT_TRUE(typed == expected) << name << ": " << typed.size() << " bytes read back";
}

// The volume on disk opened, and the entry at path found on it.
testing::AssertionResult OpenAndFind(const MemoryDisk& disk, fat::Volume& volume, const char* path,
                                     fat::Entry& entry) {
  // Opening again on a volume already in use starts it afresh from the disk. The FAT12 test below
  // counts on this to send the cluster search back to cluster 2.
  if (fat::OpenResult opened = fat::Open(volume, disk.Whole()); opened != fat::OpenResult::kOk) {
    return testing::AssertionFailure() << "the volume does not open: " << static_cast<int>(opened);
  }
  if (fat::Result found = fat::FindPath(volume, path, entry); found != fat::Result::kOk) {
    return testing::AssertionFailure() << path << " not found: " << static_cast<int>(found);
  }
  return testing::AssertionSuccess();
}

// The entry at path on a copy of image.
testing::AssertionResult FindOnImage(const std::vector<uint8_t>& image, const char* path,
                                     fat::Entry& entry) {
  // The disk and the volume end with this call, so what the caller keeps is the entry: its sector,
  // slot, first cluster and name, used as plain numbers to patch the same image.
  MemoryDisk disk(image);
  fat::Volume volume;
  return OpenAndFind(disk, volume, path, entry);
}

// One parameter of the suite: what to pass to mkfs.fat and the type that Open must then work out
// by itself.
struct Layout {
  const char* name;
  const char* options;
  unsigned kib;
  fat::FatType type;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Layout. Without it a failing parameter would be shown as raw bytes.
void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

// The type follows from the number of clusters, so size and options belong together. For FAT32,
// 40000 KiB is 80000 sectors, and one sector a cluster leaves more than the 65,525 clusters that
// FAT32 starts at. Two sectors a cluster would leave fewer than 40,000, which is a FAT16 count.
const Layout kLayouts[] = {
    {"Fat12", "-F 12", 1440, fat::FatType::kFat12},
    {"Fat16", "-F 16", 16384, fat::FatType::kFat16},
    {"Fat32", "-F 32 -s 1", 40000, fat::FatType::kFat32},
};

// Each test gets a freshly formatted image with the same three files, so tests may change or
// delete them without affecting one another. Changes are made to a MemoryDisk loaded from the
// image and reach the tools once they are stored back.
class FatImageTypes : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    // The macro returns from the function it expands in, so it has to stand directly in SetUp and
    // come first. A skip or a fatal failure here also keeps the test body from running.
    FAT_TEST_NEED_TOOLS();
    dir_.Format(GetParam().options, GetParam().kib);
    dir_.Mkdir("/Games");
    dir_.Mkdir("/Games/Vorlund Dir");
    dir_.Copy(game_, "/Games/Vorlund Dir/Vorlund.exe");
    dir_.Copy(notes_, "/Games/Vorlund Dir/Other long name.txt");
    dir_.Copy(notes_, "/A long file name.dat");
  }

  // This member hides the free function of the same name for the tests of this fixture, which is
  // why the call inside needs the leading colons.
  void ExpectJudgedClean(const MemoryDisk& disk, const std::string& name,
                         const std::vector<uint8_t>& expected) {
    ::ExpectJudgedClean(dir_, disk, name, expected);
  }

  ImageDir dir_;
  // Neither length fills its last cluster, so reads and writes have to honour the size and not
  // just the chain: 60001 is 117 sectors and 97 bytes, 3000 is 5 sectors and 440 bytes.
  std::vector<uint8_t> game_ = Pattern(60001, 1);
  std::vector<uint8_t> notes_ = Pattern(3000, 2);
};

// Checks lookup and reading without a single write. Paths mix both separators, letter cases, long
// and short names, and the byte counter shows that the work stays close to the size of the file.
TEST_P(FatImageTypes, FindsAndReadsThroughLongAndShortNamesWithoutScanning) {
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  ASSERT_EQ(fat::Open(volume, disk.Whole()), fat::OpenResult::kOk);
  EXPECT_EQ(volume.type, GetParam().type);

  fat::Entry file;
  // A backslash and a slash both separate, and case is ignored. The entry still reports the names
  // as stored: the short one in capitals, the long one as it was copied.
  ASSERT_EQ(fat::FindPath(volume, "\\games\\VORLUND DIR/vorlund.exe", file), fat::Result::kOk);
  EXPECT_STREQ(file.name, "VORLUND.EXE");
  EXPECT_STREQ(file.longName, "Vorlund.exe");
  EXPECT_EQ(file.size, 60001u);
  EXPECT_TRUE(file.attributes & fat::kArchiveAttribute);
  // The buffer is larger than the file, and its full size is passed as the room available. It is
  // cut to file.size before the comparison because the rest holds no file content.
  std::vector<uint8_t> content(70000);
  ASSERT_EQ(fat::ReadFile(volume, file, content.data(), content.size()), fat::Result::kOk);
  content.resize(file.size);
  // The limit that follows is 60,001 + 16,384 = 76,385 bytes, far below the size of any of the
  // three volumes, so a read of a whole FAT16 or FAT32 table would already go over it.
  EXPECT_TRUE(content == game_);
  // The boot sector, the directories on the path, their FAT sectors, the file.
  EXPECT_LT(volume.bytesRead, 60001u + 16 * 1024) << "read " << volume.bytesRead << " bytes";
  std::printf("%s: %llu bytes read for a 60,001-byte file two directories down\n", GetParam().name,
              static_cast<unsigned long long>(volume.bytesRead));
  EXPECT_TRUE(disk.log.empty());

  // The same directory by its short name, as a listing gives it.
  fat::Entry games;
  ASSERT_EQ(fat::FindPath(volume, "/GAMES", games), fat::Result::kOk);
  fat::DirCursor cursor;
  ASSERT_EQ(fat::OpenDirectory(volume, games, cursor), fat::Result::kOk);
  fat::Entry entry;
  std::string shortName;
  std::vector<std::string> listed;
  // The loop ends on the first result that is not kOk, whether that is the end of the directory or
  // an error. An error part way shows up as a short list in the comparison below.
  while (fat::NextEntry(volume, cursor, entry) == fat::Result::kOk) {
    listed.push_back(entry.name);
    // The short name is picked by mtools, so it is taken from the listing instead of being written
    // into the test.
    if (std::strcmp(entry.longName, "Vorlund Dir") == 0) shortName = entry.name;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{".", "..", shortName}));
  // The next path is built from shortName, so going on without one would test a different path.
  ASSERT_FALSE(shortName.empty());
  fat::Entry again;
  // Starts without a slash, which still means the root, and goes down, up through the ".." entry
  // and down again, so the directory's link to its parent is followed as well.
  ASSERT_EQ(
      fat::FindPath(volume,
                    ("games/" + shortName + "/../" + shortName + "/Other long name.TXT").c_str(),
                    again),
      fat::Result::kOk);
  EXPECT_EQ(again.size, notes_.size());

  // "Vorlund" is just the beginning of "Vorlund Dir", and a partial match must not count.
  EXPECT_EQ(fat::FindPath(volume, "/Games/Vorlund", again), fat::Result::kNotFound);
  EXPECT_EQ(fat::FindPath(volume, "/a long file name.dat/x", again), fat::Result::kNotDirectory);
  // The file has 60,001 bytes and the room given is 60,000, so one missing byte is enough for a
  // refusal.
  EXPECT_EQ(fat::ReadFile(volume, file, content.data(), 60000), fat::Result::kTooLarge);
  EXPECT_EQ(fat::FindPath(volume, "", again), fat::Result::kOk);
  EXPECT_TRUE(again.isRoot);
}

// Takes one file through its whole life on the same open volume: rewritten, renamed, joined by a
// new file, deleted. The Entry is passed from call to call, so it has to follow what each call did
// to the disk, and the tools judge the image between steps.
TEST_P(FatImageTypes, EveryWriteLeavesAVolumeTheToolsAccept) {
  // Clears the archive attribute first, since the copied file has it set. The "A " found after the
  // write can then come from WriteFile alone. This must happen before the image is loaded into
  // memory.
  ASSERT_EQ(fat_test::Run("mattrib -i " + fat_test::Quote(dir_.image()) +
                          " -a '::/Games/Vorlund Dir/Vorlund.exe'")
                .status,
            0);
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "/Games/Vorlund Dir/Vorlund.exe", file));
  EXPECT_FALSE(file.attributes & fat::kArchiveAttribute);
  const std::string folder = "/Games/Vorlund Dir";

  // New content, a new length, over new clusters.
  std::vector<uint8_t> changed = Pattern(50000, 3);
  // WriteFile updates the entry it is given, so the old first cluster has to be saved before the
  // call to show that the content moved to a new chain.
  uint32_t oldFirst = file.firstCluster;
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk);
  EXPECT_NE(file.firstCluster, oldFirst);
  ExpectJudgedClean(disk, folder + "/Vorlund.exe", changed);
  EXPECT_NE(dir_.Attributes(folder + "/Vorlund.exe").find("A "), std::string::npos);
  std::string listing = dir_.Dir(folder);
  // One line of mdir proves four things: the short name, the new size, the stamp from kWhen and
  // the long name still attached to the entry.
  EXPECT_NE(listing.find("VORLUND  EXE     50000 2026-12-17   5:03  Vorlund.exe"),
            std::string::npos)
      << listing;

  // Renamed: its long name goes with it, the other file keeps its own.
  ASSERT_EQ(fat::RenameEntry(volume, file, "Vorlund.old"), fat::Result::kOk);
  // The entry now carries the new name, but its chain is untouched, so the content must still be
  // the 50,000 changed bytes.
  ExpectJudgedClean(disk, folder + "/VORLUND.OLD", changed);
  listing = dir_.Dir(folder);
  EXPECT_EQ(listing.find("Vorlund.exe"), std::string::npos) << listing;
  EXPECT_NE(listing.find("VORLUND  OLD     50000"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Other long name.txt"), std::string::npos) << listing;

  // A new entry over new clusters beside it.
  fat::Entry folderEntry;
  ASSERT_EQ(fat::FindPath(volume, folder.c_str(), folderEntry), fat::Result::kOk);
  fat::Entry created;
  // The name is given in lower case and stored in capitals. It is free again because the rename
  // above took VORLUND.EXE away from the older copy.
  ASSERT_EQ(fat::CreateFile(volume, folderEntry, "vorlund.exe", game_.data(), game_.size(), kWhen,
                            created),
            fat::Result::kOk);
  EXPECT_STREQ(created.name, "VORLUND.EXE");
  ExpectJudgedClean(disk, folder + "/VORLUND.EXE", game_);
  EXPECT_NE(dir_.Attributes(folder + "/VORLUND.EXE").find("A "), std::string::npos);
  fat::Entry found;
  ASSERT_EQ(fat::FindPath(volume, (folder + "/VORLUND.EXE").c_str(), found), fat::Result::kOk);
  // The entry handed back by CreateFile has to match what a lookup finds, as callers go on to use
  // its place on the disk for renames and deletes.
  EXPECT_EQ(found.firstCluster, created.firstCluster);
  EXPECT_EQ(found.sector, created.sector);
  EXPECT_EQ(found.slot, created.slot);

  // The older copy deleted, clusters and all: fsck would find them lost.
  ASSERT_EQ(fat::DeleteFile(volume, file), fat::Result::kOk);
  ExpectJudgedClean(disk, folder + "/VORLUND.EXE", game_);
  listing = dir_.Dir(folder);
  EXPECT_EQ(listing.find("VORLUND  OLD"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Other long name.txt"), std::string::npos) << listing;

  // A file with a long name in the root, written twice more.
  fat::Entry root;
  ASSERT_EQ(fat::FindPath(volume, "/A LONG FILE NAME.DAT", root), fat::Result::kOk);
  std::vector<uint8_t> empty;
  // An empty file owns no cluster, and FAT records that as first cluster 0. The old chain must be
  // freed as well, or fsck.fat would report lost clusters.
  ASSERT_EQ(fat::WriteFile(volume, root, empty.data(), 0, kWhen), fat::Result::kOk);
  EXPECT_EQ(root.firstCluster, 0u);
  ExpectJudgedClean(disk, "/A long file name.dat", empty);
  // The way back from empty: there is no old chain to free this time, and the entry must gain a
  // first cluster.
  ASSERT_EQ(fat::WriteFile(volume, root, game_.data(), game_.size(), kWhen), fat::Result::kOk);
  ExpectJudgedClean(disk, "/A long file name.dat", game_);
}

// The suite has no prefix, so a test is named like FatImageTypes.<test>/Fat12. GoogleTest accepts
// only letters, digits and underscores in the last part, which limits what Layout::name may hold.
INSTANTIATE_TEST_SUITE_P(, FatImageTypes, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// For tests that need a special layout: the directory starts without a formatted volume, and each
// test calls Format itself before it copies files.
class FatImage : public ::testing::Test {
 protected:
  void SetUp() override { FAT_TEST_NEED_TOOLS(); }
  ImageDir dir_;
};

// The image is taken by value, so the caller's copy stays as it was and calls can be nested to
// patch two fields. The patch must lie inside the image, as memcpy does not extend it.
std::vector<uint8_t> Patched(std::vector<uint8_t> image, size_t offset,
                             std::vector<uint8_t> bytes) {
  std::memcpy(image.data() + offset, bytes.data(), bytes.size());
  return image;
}

// Starts from volumes that open and spoils one property at a time, so that the result names the
// property that was spoiled. Open must also leave the disk untouched in every case.
TEST_F(FatImage, RefusesBootSectorsItCannotTrustAndSaysWhy) {
  dir_.Format("-F 16", 16384);
  // The boot sector, FATs and the first clusters are all these cases need.
  std::vector<uint8_t> fat16 = dir_.Load();
  fat16.resize(4096 * 512);
  ImageDir other;
  other.Format("-F 32 -s 1", 40000);
  std::vector<uint8_t> fat32 = other.Load();
  fat32.resize(4096 * 512);
  ImageDir floppy;
  floppy.Format("-F 12", 1440);
  std::vector<uint8_t> fat12 = floppy.Load();

  // An image of 320 sectors, or 160 KiB, without the geometry fields of later boot sectors: bytes
  // 3 to 511 of the first sector are zero. What is left to tell it by is the jump at the start and
  // the first three FAT bytes in sector 1.
  std::vector<uint8_t> dos1(320 * 512, 0xF6);
  dos1[0] = 0xEB;
  dos1[1] = 0xFE;
  dos1[2] = 0x90;
  std::memset(dos1.data() + 3, 0, 509);
  dos1[512] = 0xFE;
  dos1[513] = 0xFF;
  dos1[514] = 0xFF;

  // The offsets are those of the boot sector, with values in little-endian order: 0xE8, 0x03 at
  // offset 11 is 0x03E8, or 1000. Offset 19 holds the 16-bit sector count and 32 the 32-bit one,
  // so the cases about volume size have to clear or set both.
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    // Near misses get different answers: 1000-byte sectors are not valid at all, while 1024 is a
    // valid size that is reported as too large. Seventeen root entries take 544 bytes and do not
    // fill whole sectors. 0x00FFFFFF sectors make more than 131,000 clusters even at 128 sectors
    // each, beyond the 65,524 of FAT16. 0x85 turns mirroring off and names FAT 5 as the live one
    // on a volume with two.
    fat::OpenResult expected;
  } cases[] = {
      {"zeros", std::vector<uint8_t>(64 * 512), fat::OpenResult::kNotFat},
      {"DOS 1.x floppy", dos1, fat::OpenResult::kDos1Floppy},
      {"exFAT", Patched(fat16, 3, {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '}),
       fat::OpenResult::kExfat},
      {"NTFS", Patched(fat16, 3, {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '}), fat::OpenResult::kNtfs},
      {"1000-byte sectors", Patched(fat16, 11, {0xE8, 0x03}), fat::OpenResult::kSectorSize},
      {"1024-byte sectors", Patched(fat16, 11, {0x00, 0x04}), fat::OpenResult::kLargeSectors},
      {"3 sectors a cluster", Patched(fat16, 13, {3}), fat::OpenResult::kSectorsPerCluster},
      {"no reserved sector", Patched(fat16, 14, {0, 0}), fat::OpenResult::kReservedSectors},
      {"no FAT", Patched(fat16, 16, {0}), fat::OpenResult::kFatCount},
      {"media byte 12", Patched(fat16, 21, {0x12}), fat::OpenResult::kMediaByte},
      {"root of 17 entries", Patched(fat16, 17, {17, 0}), fat::OpenResult::kRootEntries},
      {"no root", Patched(fat16, 17, {0, 0}), fat::OpenResult::kRootEntries},
      {"no sectors", Patched(Patched(fat16, 19, {0, 0}), 32, {0, 0, 0, 0}),
       fat::OpenResult::kVolumeSize},
      {"FATs past the end", Patched(fat16, 22, {0xFF, 0xFF}), fat::OpenResult::kVolumeSize},
      {"FAT16 of too many clusters",
       Patched(Patched(fat16, 19, {0, 0}), 32, {0xFF, 0xFF, 0xFF, 0x00}),
       fat::OpenResult::kClusterCount},
      {"FAT32 version 1", Patched(fat32, 42, {1, 0}), fat::OpenResult::kFat32Fields},
      {"FAT32 root cluster 1", Patched(fat32, 44, {1, 0, 0, 0}), fat::OpenResult::kFat32Fields},
      {"FAT32 live FAT 5 of 2", Patched(fat32, 40, {0x85, 0}), fat::OpenResult::kFat32Fields},
  };
  // Each case has its own disk and volume, so nothing from an earlier refusal can carry over into
  // the next.
  for (const Case& c : cases) {
    MemoryDisk disk(c.image);
    fat::Volume volume;
    EXPECT_EQ(fat::Open(volume, disk.Whole()), c.expected) << c.what;
    EXPECT_TRUE(disk.log.empty()) << c.what;
  }

  // The type is the cluster count's, never the label's.
  MemoryDisk labelled(Patched(fat12, 54, {'F', 'A', 'T', '1', '6', ' ', ' ', ' '}));
  fat::Volume volume;
  ASSERT_EQ(fat::Open(volume, labelled.Whole()), fat::OpenResult::kOk);
  EXPECT_EQ(volume.type, fat::FatType::kFat12);
  // One sector read: on FAT12 the boot sector alone is enough to settle the type.
  EXPECT_EQ(volume.bytesRead, 512u);
  // A window that ends before the data area.
  MemoryDisk whole(dir_.Load());
  // The window is a plain value, so shortening it hides the rest of the disk from the volume
  // without changing the image.
  fat::Window cut = whole.Whole();
  cut.count = 40;
  EXPECT_EQ(fat::Open(volume, cut), fat::OpenResult::kVolumeSize);
  // A window that ends inside it: the clusters past its end are not the volume's.
  cut.count = 16384;
  ASSERT_EQ(fat::Open(volume, cut), fat::OpenResult::kOk);
  // The volume must end on the last whole cluster inside the window. If the data began at sector
  // 101 with 4 sectors a cluster, 16,283 sectors would remain, 3 of them over, and the clusters
  // would end at sector 16,381.
  EXPECT_EQ(uint64_t{volume.dataSector} + uint64_t{volume.clusterCount} * volume.sectorsPerCluster,
            16384u - (16384u - volume.dataSector) % volume.sectorsPerCluster);
}

// A chain that loops, leaves the volume, or disagrees with the size: read
// errors, and nothing written.
TEST_F(FatImage, RefusesChainsThatLoopLeaveOrDisagreeWithTheSize) {
  dir_.Format("-F 16", 16384);
  // Outlives the disk it was opened on, so past this block it serves for its geometry alone and
  // must not be read through.
  fat::Volume probe;
  {
    MemoryDisk disk(dir_.Load());
    ASSERT_EQ(fat::Open(probe, disk.Whole()), fat::OpenResult::kOk);
  }
  // Three full clusters and 100 bytes take four clusters, which gives the chain middle links to
  // break as well as an end.
  std::vector<uint8_t> content = Pattern(3 * probe.clusterBytes + 100, 4);
  dir_.Copy(content, "/GAME.EXE");
  std::vector<uint8_t> image = dir_.Load();
  fat::Entry file;
  ASSERT_TRUE(FindOnImage(image, "GAME.EXE", file));
  // The chain as mcopy laid it: four clusters in a row.
  uint32_t c0 = file.firstCluster;
  // Writes a 16-bit entry into each copy of the FAT, so the copies agree and the refusal can only
  // come from the chain. For cluster 5 the entry is at byte 10 of a copy, low byte first.
  auto fatEntry = [&](std::vector<uint8_t>& bytes, uint32_t cluster, uint16_t value) {
    for (uint32_t copy = 0; copy < probe.fatCount; ++copy) {
      size_t at = (probe.reservedSectors + copy * probe.fatSectors) * 512 + cluster * 2;
      bytes[at] = static_cast<uint8_t>(value);
      bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    }
  };
  // The size is at byte 28 of the 32-byte directory entry. Here entry.sector counts from the start
  // of the image because the window starts at sector 0.
  auto size = [&](std::vector<uint8_t>& bytes, uint32_t value) {
    size_t at = file.sector * 512 + file.slot * 32 + 28;
    std::memcpy(bytes.data() + at, &value, 4);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  // Each patch is applied to a fresh copy of the sound image, so the damage of one case does not
  // add to that of another.
  auto add = [&](const char* what, auto patch) {
    std::vector<uint8_t> bytes = image;
    patch(bytes);
    cases.push_back({what, bytes});
  };
  // The sound chain is c0, c0+1, c0+2, c0+3, end. Sending c0+2 back to c0+1 makes it go round
  // without an end, so a walk needs a limit other than the end mark.
  add("loop", [&](auto& b) { fatEntry(b, c0 + 2, static_cast<uint16_t>(c0 + 1)); });
  add("loop onto itself", [&](auto& b) { fatEntry(b, c0, static_cast<uint16_t>(c0)); });
  // Clusters are numbered from 2, so the last one is clusterCount + 1 and clusterCount + 2 is the
  // first number outside the volume.
  add("past the last cluster",
      [&](auto& b) { fatEntry(b, c0 + 1, static_cast<uint16_t>(probe.clusterCount + 2)); });
  add("free cluster in the chain", [&](auto& b) { fatEntry(b, c0 + 1, 0); });
  // 0xFFF7 is the FAT16 mark for a bad cluster. It lies just below the end marks and must be taken
  // neither for an end nor for a link.
  add("bad cluster in the chain", [&](auto& b) { fatEntry(b, c0 + 1, 0xFFF7); });
  // An end mark on the third cluster leaves three clusters for a size that needs four.
  add("chain too short", [&](auto& b) { fatEntry(b, c0 + 2, 0xFFFF); });
  // The size and the chain must agree in both directions: five clusters of content on a chain of
  // four here, then 100 bytes on the same four, then no content with a chain still attached.
  add("size too large", [&](auto& b) { size(b, 5 * probe.clusterBytes); });
  add("size too small", [&](auto& b) { size(b, 100); });
  add("size 0 with a chain", [&](auto& b) { size(b, 0); });
  for (Case& c : cases) {
    MemoryDisk disk(c.image);
    fat::Volume volume;
    fat::Entry entry;
    // Opening and finding must still work, since the damage is confined to the file's chain or
    // size and shows only when the chain is used.
    ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", entry)) << c.what;
    // Room for eight clusters, more than the largest patched size of five, so kTooLarge cannot
    // come before kCorrupt.
    std::vector<uint8_t> buffer(8 * probe.clusterBytes);
    EXPECT_EQ(fat::ReadFile(volume, entry, buffer.data(), buffer.size()), fat::Result::kCorrupt)
        << c.what;
    // The writers must refuse as well, since each of them works on the old chain: WriteFile and
    // DeleteFile free it, OverwriteFile writes along it. A broken chain could lead them into
    // clusters of other files.
    EXPECT_EQ(fat::WriteFile(volume, entry, content.data(), content.size(), kWhen),
              fat::Result::kCorrupt)
        << c.what;
    EXPECT_EQ(fat::OverwriteFile(volume, entry, content.data(), content.size(), kWhen),
              fat::Result::kCorrupt)
        << c.what;
    EXPECT_EQ(fat::DeleteFile(volume, entry), fat::Result::kCorrupt) << c.what;
    // The log also records flushes, so an empty log means that all three writers gave up before
    // their first step on the disk.
    EXPECT_TRUE(disk.log.empty()) << c.what;
  }
}

// The volume's last cluster is data; the one past it is not, wherever its
// number comes from: FSInfo's next-free hint, a chain entry, or an entry's
// first cluster. The disk here runs on past the volume's end, as a partition
// larger than its file system does, so a cluster taken past the last one
// would be read and written without a refusal from the disk.
TEST_F(FatImage, ClusterNumbersAreDataUpToTheLastClusterAndNoFurther) {
  dir_.Format("-F 32 -s 1", 40000);
  std::vector<uint8_t> one = Pattern(300, 1);  // a cluster
  std::vector<uint8_t> two = Pattern(700, 2);  // two
  dir_.Copy(one, "/ONE.DAT");
  dir_.Copy(two, "/TWO.DAT");
  std::vector<uint8_t> image = dir_.Load();
  // Kept so that the sectors added below can be cut off again before fsck.fat sees the image.
  const size_t volumeBytes = image.size();
  fat::Volume probe;
  fat::Entry oneEntry;
  fat::Entry twoEntry;
  {
    MemoryDisk disk(image);
    ASSERT_TRUE(OpenAndFind(disk, probe, "ONE.DAT", oneEntry));
    ASSERT_EQ(fat::FindPath(probe, "TWO.DAT", twoEntry), fat::Result::kOk);
  }
  ASSERT_EQ(probe.clusterBytes, 512u);
  ASSERT_NE(probe.fsInfoSector, 0u);
  // The first data cluster is number 2, so a volume of N clusters ends with number N + 1.
  const uint32_t last = probe.clusterCount + 1;
  // A FAT sector holds 128 entries of four bytes. The table needs a slot for last + 1 too, or
  // patching that entry would spill out of this copy of the FAT.
  ASSERT_GT(uint64_t{probe.fatSectors} * 128, uint64_t{last} + 1)
      << "the FAT has room past the last";
  // Adding the cluster count gives a sector number because a cluster is one sector here, as
  // asserted above.
  const uint64_t end = probe.dataSector + uint64_t{probe.clusterCount};  // the volume's data ends
  image.resize(volumeBytes + 64 * 512);                                  // the disk goes on

  // Little-endian, as FAT stores its numbers, whatever the byte order of the host.
  auto put32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  auto fatEntry = [&](std::vector<uint8_t>& bytes, uint32_t cluster, uint32_t value) {
    for (uint32_t copy = 0; copy < probe.fatCount; ++copy) {
      put32(bytes, (probe.reservedSectors + copy * probe.fatSectors) * 512 + cluster * 4, value);
    }
  };
  // A directory entry keeps the first cluster in two halves: the high 16 bits at byte 20, the low
  // 16 at byte 26. Cluster 0x00012345 becomes 01 00 at 20 and 45 23 at 26.
  auto firstCluster = [&](std::vector<uint8_t>& bytes, const fat::Entry& entry, uint32_t cluster) {
    size_t at = entry.sector * 512 + entry.slot * 32;
    bytes[at + 20] = static_cast<uint8_t>(cluster >> 16);
    bytes[at + 21] = static_cast<uint8_t>(cluster >> 24);
    bytes[at + 26] = static_cast<uint8_t>(cluster);
    bytes[at + 27] = static_cast<uint8_t>(cluster >> 8);
  };
  // Puts up to one cluster of content, starting at from, where the given cluster lies. Cluster 2
  // is the first data sector, hence the subtraction; last + 1 lands on the first sector past the
  // volume's data, inside the added tail. For the 700-byte file, from = 512 copies the remaining
  // 188 bytes.
  auto clusterBytes = [&](std::vector<uint8_t>& bytes, uint32_t cluster,
                          const std::vector<uint8_t>& content, size_t from) {
    size_t at = (probe.dataSector + uint64_t{cluster - 2}) * 512;
    size_t length = std::min<size_t>(512, content.size() - from);
    std::copy_n(content.begin() + static_cast<ptrdiff_t>(from), length, bytes.begin() + at);
  };
  // A write may end exactly at end but not go beyond it: one sector written at end - 1 is still
  // inside, one written at end is not.
  auto writesPastTheEnd = [&](const MemoryDisk& disk) {
    for (const MemoryDisk::Step& step : disk.log) {
      if (!step.flush && step.sector + step.bytes.size() / 512 > end) return true;
    }
    return false;
  };

  // FSInfo's hint: at the last cluster, the new content goes there; one past
  // it, the hint is not taken and the search starts from cluster 2.
  for (uint32_t hint : {last, last + 1}) {
    std::vector<uint8_t> bytes = image;
    // The next-free hint is at byte 492 of the FSInfo sector.
    put32(bytes, probe.fsInfoSector * 512 + 492, hint);
    MemoryDisk disk(bytes);
    fat::Volume volume;
    fat::Entry file;
    ASSERT_TRUE(OpenAndFind(disk, volume, "ONE.DAT", file));
    std::vector<uint8_t> changed = Pattern(300, 3);
    ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk)
        << hint;
    // With the root in cluster 2, ONE.DAT in 3 and TWO.DAT in 4 and 5, a search from cluster 2
    // first finds 6, which is TWO.DAT's first cluster plus two. ONE.DAT's own cluster is still in
    // use while its new content is written.
    EXPECT_EQ(file.firstCluster, hint == last ? last : twoEntry.firstCluster + 2) << hint;
    EXPECT_FALSE(writesPastTheEnd(disk)) << hint;
    // fsck.fat should see the volume at its own size, so the tail goes before the image is stored.
    disk.bytes.resize(volumeBytes);
    ExpectJudgedClean(dir_, disk, "/ONE.DAT", changed);
  }

  // A chain whose second cluster is the last, or one past it; a first
  // cluster that is the last, or one past it. Each ends its chain there,
  // with its content in place.
  struct Case {
    const char* what;
    const fat::Entry* entry;
    const std::vector<uint8_t>* content;
    uint32_t cluster;
    bool data;
  } cases[] = {
      {"chain to the last cluster", &twoEntry, &two, last, true},
      {"chain to one past the last", &twoEntry, &two, last + 1, false},
      {"first cluster the last", &oneEntry, &one, last, true},
      {"first cluster one past the last", &oneEntry, &one, last + 1, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = image;
    // The pointer tells the two kinds apart: TWO.DAT is moved at the link from its first cluster
    // to its second, ONE.DAT at the first cluster in its directory entry.
    bool chained = c.entry == &twoEntry;
    if (chained) {
      fatEntry(bytes, c.entry->firstCluster, c.cluster);
      // Frees the cluster that the chain no longer uses. One cluster is freed and one is taken, so
      // there are no lost clusters and the free count in FSInfo stays right for fsck.fat.
      fatEntry(bytes, c.entry->firstCluster + 1, 0);
      clusterBytes(bytes, c.cluster, *c.content, 512);
    } else {
      firstCluster(bytes, *c.entry, c.cluster);
      fatEntry(bytes, c.entry->firstCluster, 0);
      clusterBytes(bytes, c.cluster, *c.content, 0);
    }
    // The cluster past the end also gets an end mark and proper content. Nothing but its number is
    // wrong, so only a check against the cluster count can refuse it.
    fatEntry(bytes, c.cluster, 0x0FFFFFFF);
    MemoryDisk disk(bytes);
    fat::Volume volume;
    fat::Entry file;
    ASSERT_TRUE(OpenAndFind(disk, volume, chained ? "TWO.DAT" : "ONE.DAT", file)) << c.what;
    std::vector<uint8_t> read(c.content->size());
    fat::Result expected = c.data ? fat::Result::kOk : fat::Result::kCorrupt;
    EXPECT_EQ(fat::ReadFile(volume, file, read.data(), read.size()), expected) << c.what;
    if (c.data) {
      EXPECT_TRUE(read == *c.content) << c.what;
    }
    std::vector<uint8_t> changed = Pattern(c.content->size(), 4);
    // The same size as before, so the outcome depends on the old chain, which WriteFile has to
    // follow in order to free it.
    EXPECT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), expected)
        << c.what;
    if (!c.data) {
      EXPECT_TRUE(disk.log.empty()) << c.what << ": nothing written";
    }
    EXPECT_FALSE(writesPastTheEnd(disk)) << c.what;
    if (c.data) {
      disk.bytes.resize(volumeBytes);
      ExpectJudgedClean(dir_, disk, chained ? "/TWO.DAT" : "/ONE.DAT", changed);
    }
  }
}

// FAT12 entries that straddle sectors (clusters 341 and 682 with one sector
// a cluster), read and written.
TEST_F(FatImage, Fat12EntriesAcrossSectorBoundaries) {
  dir_.Format("-F 12", 1440);
  // The fillers place the file: 339 clusters take 2 to 340, GAME.EXE takes ten from 341 to 350,
  // and the second filler's 331 clusters take 351 to 681. The first free cluster is then 682.
  // Changing any of these lengths moves the file off the boundary.
  dir_.Copy(Pattern(339 * 512, 5), "/FILLER.A");
  std::vector<uint8_t> content = Pattern(10 * 512 - 7, 6);
  dir_.Copy(content, "/GAME.EXE");
  dir_.Copy(Pattern(331 * 512, 7), "/FILLER.B");
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  ASSERT_EQ(volume.clusterBytes, 512u);
  // Guards the arithmetic above: if the tools laid the files out differently, the test would no
  // longer cross a sector boundary.
  ASSERT_EQ(file.firstCluster, 341u);
  std::vector<uint8_t> read(content.size());
  ASSERT_EQ(fat::ReadFile(volume, file, read.data(), read.size()), fat::Result::kOk);
  EXPECT_TRUE(read == content);

  std::vector<uint8_t> changed = Pattern(content.size(), 8);
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk);
  // Setting the new chain and freeing the old one both cross a boundary: 682 is linked while 341
  // is cleared. The neighbouring entry shares a byte with each and must keep its half, which
  // fsck.fat checks.
  EXPECT_EQ(file.firstCluster, 682u);
  ExpectJudgedClean(dir_, disk, "/GAME.EXE", changed);
  // Opened again, the search starts from cluster 2 and takes the freed
  // 341..350 again, across 341.
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  ASSERT_EQ(fat::WriteFile(volume, file, content.data(), content.size(), kWhen), fat::Result::kOk);
  EXPECT_EQ(file.firstCluster, 341u);
  ExpectJudgedClean(dir_, disk, "/GAME.EXE", content);
}

// The root of a FAT12 volume has a fixed number of entries and cannot grow, while a subdirectory
// is a chain that can take another cluster.
TEST_F(FatImage, FullRootIsRefusedAndAFullSubdirectoryGrows) {
  dir_.Format("-F 12 -r 16", 1440);
  dir_.Mkdir("/SUB");
  // SUB and fifteen files use up the sixteen root entries. The names are plain short ones in
  // capitals, so each takes one slot and no long-name entries.
  for (int i = 0; i < 15; ++i) dir_.Copy(Pattern(100, i), "/ROOT" + std::to_string(i) + ".DAT");
  // The subdirectory's one cluster: ".", ".." and fourteen files.
  for (int i = 0; i < 14; ++i) dir_.Copy(Pattern(700, i), "/SUB/FILE" + std::to_string(i) + ".DAT");
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  ASSERT_EQ(fat::Open(volume, disk.Whole()), fat::OpenResult::kOk);
  ASSERT_EQ(volume.clusterBytes, 512u);
  ASSERT_EQ(volume.rootEntries, 16u);
  std::vector<uint8_t> content = Pattern(1234, 99);

  fat::Entry root;
  fat::Entry out;
  ASSERT_EQ(fat::FindPath(volume, "/", root), fat::Result::kOk);
  // There is plenty of free space, so the missing slot is the one reason to refuse. It has to be
  // found out before the content is written, as the empty log shows.
  EXPECT_EQ(fat::CreateFile(volume, root, "NEW.DAT", content.data(), content.size(), kWhen, out),
            fat::Result::kDirectoryFull);
  EXPECT_TRUE(disk.log.empty());

  fat::Entry sub;
  ASSERT_EQ(fat::FindPath(volume, "/sub", sub), fat::Result::kOk);
  // FILE3.DAT exists, and the comparison ignores case. The next call fails on the four-letter
  // extension. Neither may have made the directory grow already.
  EXPECT_EQ(fat::CreateFile(volume, sub, "file3.dat", content.data(), content.size(), kWhen, out),
            fat::Result::kExists);
  EXPECT_EQ(fat::CreateFile(volume, sub, "NEW.DATA", content.data(), content.size(), kWhen, out),
            fat::Result::kBadName);
  EXPECT_TRUE(disk.log.empty());
  ASSERT_EQ(fat::CreateFile(volume, sub, "NEW.DAT", content.data(), content.size(), kWhen, out),
            fat::Result::kOk);
  // The first cluster holds indexes 0 to 15, so 16 is the first slot of the newly added one.
  EXPECT_EQ(out.index, 16u);
  ExpectJudgedClean(dir_, disk, "/SUB/NEW.DAT", content);
  // FILE13.DAT was the last entry of the old cluster, so finding it together with NEW.DAT shows
  // that the listing passes from one cluster into the other.
  std::string listing = dir_.Dir("/SUB");
  EXPECT_NE(listing.find("FILE13   DAT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("NEW      DAT      1234"), std::string::npos) << listing;
}

// Too few free clusters for a new chain: nothing but free clusters written;
// then the file's own clusters, as DOS does.
TEST_F(FatImage, WithTooFewFreeClustersOverwritesInPlace) {
  dir_.Format("-F 12", 1440);
  std::vector<uint8_t> content = Pattern(20000, 10);
  dir_.Copy(content, "/GAME.EXE");
  fat::Volume probe;
  {
    MemoryDisk disk(dir_.Load());
    ASSERT_EQ(fat::Open(probe, disk.Whole()), fat::OpenResult::kOk);
  }
  // All but 30 clusters taken; the file needs 40.
  dir_.Copy(Pattern((probe.clusterCount - 40 - 30) * 512, 11), "/FILLER");
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "GAME.EXE", file));
  // A snapshot for the check after the failed write. The part before dataSector holds the boot
  // sector, both FATs and the root, so if it is unchanged the file still has its old entry and
  // chain.
  std::vector<uint8_t> before = disk.bytes;
  std::vector<uint8_t> changed = Pattern(20000, 12);
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen),
            fat::Result::kNoSpace);
  EXPECT_TRUE(
      std::equal(before.begin(), before.begin() + volume.dataSector * 512, disk.bytes.begin()))
      << "the boot sector, FATs or root changed";
  // The length given differs from the file's 20,000 bytes and also exceeds what the vector holds,
  // so the refusal has to come before the content is looked at.
  EXPECT_EQ(fat::OverwriteFile(volume, file, changed.data(), 30000, kWhen),
            fat::Result::kLengthDiffers);
  // Writes along the existing chain, which works with any amount of free space but requires the
  // same length. The same entry is used after the failed WriteFile, so that failure must have left
  // it valid.
  ASSERT_EQ(fat::OverwriteFile(volume, file, changed.data(), changed.size(), kWhen),
            fat::Result::kOk);
  ExpectJudgedClean(dir_, disk, "/GAME.EXE", changed);
  EXPECT_NE(dir_.Dir("/").find("GAME     EXE     20000 2026-12-17   5:03"), std::string::npos);
}

TEST_F(FatImage, RenameNeverReplaces) {
  dir_.Format("-F 12", 1440);
  dir_.Copy(Pattern(100, 1), "/Vorlund.exe");
  dir_.Copy(Pattern(100, 2), "/vorlund.old");
  dir_.Copy(Pattern(100, 3), "/Notes.txt");
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "VORLUND.EXE", file));
  // A name counts as taken whatever its case, whether it matches a long or a short name, and even
  // if it is the file's own.
  for (const char* taken : {"VORLUND.OLD", "Vorlund.Old", "notes.TXT", "vorlund.exe"}) {
    EXPECT_EQ(fat::RenameEntry(volume, file, taken), fat::Result::kExists) << taken;
  }
  // The new name has to fit eight and three characters with at most one dot. The list covers a
  // base that is too long, an extension that is too long, two dots, a space, a missing base and a
  // dot with nothing after it.
  for (const char* bad :
       {"", "TOO-LONG-NAME.EXE", "A.LONG", "TWO.DOTS.X", "SP ACE.X", ".EXE", "END."}) {
    EXPECT_EQ(fat::RenameEntry(volume, file, bad), fat::Result::kBadName) << bad;
  }
  EXPECT_TRUE(disk.log.empty());
  // A refused rename must leave the caller's entry alone as well as the disk.
  EXPECT_STREQ(file.longName, "Vorlund.exe");
}

}  // namespace

namespace {

// A long name whose checksum no longer matches its short entry is an orphan:
// ignored for lookup, and never touched when that entry is renamed.
TEST_F(FatImage, LongNamesCountOnlyWithTheirChecksum) {
  dir_.Format("-F 16", 16384);
  dir_.Copy(Pattern(100, 1), "/Long name one.txt");
  dir_.Copy(Pattern(200, 2), "/Long name two.txt");
  std::vector<uint8_t> image = dir_.Load();
  fat::Entry one;
  {
    ASSERT_TRUE(FindOnImage(image, "long NAME one.TXT", one));
    // A long-name entry holds 13 characters, so the 17 of "Long name one.txt" need two.
    ASSERT_EQ(one.longCount, 2u);
  }
  // Byte offset of the short entry. Its two long-name entries lie directly before it, in the 64
  // bytes up to this point.
  size_t at = one.sector * 512 + one.slot * 32;
  // Byte 10 is the last of the eleven name bytes and the last one added to the checksum, so
  // turning T into X raises the sum by 4 and the stored checksums no longer match.
  image[at + 10] = 'X';  // the short name changed, its long-name entries not
  std::vector<uint8_t> orphans(image.begin() + at - 64, image.begin() + at);

  MemoryDisk disk(image);
  fat::Volume volume;
  ASSERT_EQ(fat::Open(volume, disk.Whole()), fat::OpenResult::kOk);
  fat::Entry entry;
  EXPECT_EQ(fat::FindPath(volume, "/Long name one.txt", entry), fat::Result::kNotFound);
  // The short name as the patched entry now reads: its last letter changed in the same way.
  std::string shortName(one.name);
  shortName.back() = 'X';
  ASSERT_EQ(fat::FindPath(volume, shortName.c_str(), entry), fat::Result::kOk);
  EXPECT_STREQ(entry.longName, "");
  EXPECT_EQ(entry.longCount, 0u);
  ASSERT_EQ(fat::RenameEntry(volume, entry, "RENAMED.TXT"), fat::Result::kOk);
  // The rename may clear long-name entries that belong to the file. These two lie in the right
  // place but belong to nothing, so their bytes must stay as they were.
  EXPECT_TRUE(std::equal(orphans.begin(), orphans.end(), disk.bytes.begin() + at - 64));
  EXPECT_EQ(fat::FindPath(volume, "/renamed.txt", entry), fat::Result::kOk);
  EXPECT_EQ(entry.size, 100u);
  ASSERT_EQ(fat::FindPath(volume, "/long name two.txt", entry), fat::Result::kOk);
  EXPECT_EQ(entry.size, 200u);
}

// A long name whose entries begin in one cluster of a directory and end in
// the next: renamed, then deleted, none of its entries left behind.
TEST_F(FatImage, LongNameAcrossDirectoryClustersGoesWithItsEntry) {
  dir_.Format("-F 12", 1440);
  dir_.Mkdir("/SUB");
  // ".", ".." and thirteen short names fill slots 0..14 of the first cluster.
  for (int i = 0; i < 13; ++i) dir_.Copy(Pattern(10, i), "/SUB/F" + std::to_string(i) + ".DAT");
  // Nineteen characters need two long-name entries. The first takes index 15, the last slot of the
  // first cluster; the second and the short entry go to 16 and 17 in the next.
  dir_.Copy(Pattern(900, 40), "/SUB/Sixteen letters.txt");
  // Stands right after the file under test, so clearing one slot too many would damage its long
  // name.
  dir_.Copy(Pattern(50, 41), "/SUB/Another long one.txt");
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "/sub/SIXTEEN LETTERS.TXT", file));
  ASSERT_EQ(volume.clusterBytes, 512u);
  ASSERT_EQ(file.longCount, 2u);
  ASSERT_EQ(file.index, 17u) << "long-name entries at 15 and 16, the short one at 17";

  ASSERT_EQ(fat::RenameEntry(volume, file, "SIXTEEN.TXT"), fat::Result::kOk);
  dir_.Store(disk.bytes);
  int status = -1;
  std::vector<std::string> complaints = dir_.FsckComplaints(dir_.image(), &status);
  EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);
  EXPECT_EQ(status, 0);
  std::string listing = dir_.Dir("/SUB");
  EXPECT_EQ(listing.find("Sixteen letters.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("SIXTEEN  TXT       900"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Another long one.txt"), std::string::npos) << listing;

  // Deletes through the entry that the rename updated, whose long-name entries are already gone.
  ASSERT_EQ(fat::DeleteFile(volume, file), fat::Result::kOk);
  dir_.Store(disk.bytes);
  complaints = dir_.FsckComplaints(dir_.image(), &status);
  EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);
  EXPECT_EQ(status, 0);
  listing = dir_.Dir("/SUB");
  EXPECT_EQ(listing.find("SIXTEEN"), std::string::npos) << listing;
  std::vector<uint8_t> typed;
  EXPECT_TRUE(dir_.Type("/SUB/Another long one.txt", typed));
  EXPECT_TRUE(typed == Pattern(50, 41));
}

// A new file beside another takes a free slot of its sector, and the two
// change names in that one sector write; the long name of the one renamed
// goes, its part in the sector before after the names changed. Where the
// sector is full, the two names change in two writes, the kept one first.
TEST_F(FatImage, ANewFileBesideAnotherTakesItsNameInOneWrite) {
  // Both passes build their own image. After the long name, the second sector has indexes 16 and
  // 17 in use; with full set, fourteen more files take 18 to 31 and leave no slot there.
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "the sector full" : "a free slot beside");
    ImageDir dir;
    dir.Format("-F 12", 1440);
    dir.Mkdir("/SUB");
    // ".", ".." and thirteen short names fill slots 0..14 of the first cluster.
    for (int i = 0; i < 13; ++i) dir.Copy(Pattern(10, i), "/SUB/F" + std::to_string(i) + ".DAT");
    dir.Copy(Pattern(900, 40), "/SUB/Sixteen letters.txt");
    if (full) {
      for (int i = 0; i < 14; ++i) dir.Copy(Pattern(10, i), "/SUB/G" + std::to_string(i) + ".DAT");
    }
    MemoryDisk disk(dir.Load());
    fat::Volume volume;
    fat::Entry folder;
    fat::Entry file;
    ASSERT_TRUE(OpenAndFind(disk, volume, "/sub", folder));
    ASSERT_EQ(fat::FindPath(volume, "/sub/sixteen letters.txt", file), fat::Result::kOk);
    ASSERT_EQ(file.longCount, 2u);
    ASSERT_EQ(file.index, 17u) << "long-name entries at 15 and 16, the short one at 17";
    std::vector<uint8_t> content = Pattern(1200, 42);
    fat::Entry created;
    // The content is stored in full under a temporary name first, so the later exchange of names
    // has to change directory entries and nothing else.
    ASSERT_EQ(fat::CreateFileBeside(volume, folder, file, "SIXTEEN.$$$", content.data(),
                                    content.size(), kWhen, created),
              fat::Result::kOk);
    // Whether the two entries share a sector decides whether one write can change both names.
    EXPECT_EQ(created.sector == file.sector, !full);
    // The name for the old file is taken, so the exchange is refused. The log position is noted
    // after this call, so the search below begins with the exchange that succeeds.
    EXPECT_EQ(fat::ReplaceKeepingOld(volume, file, created, "F0.DAT"), fat::Result::kExists);
    size_t from = disk.log.size();
    ASSERT_EQ(fat::ReplaceKeepingOld(volume, file, created, "SIXTEEN.OLD"), fat::Result::kOk);
    // The two entries stay in their slots and trade names: the new file gets the short name that
    // the old one had, and the old one gets the name given for keeping it.
    EXPECT_STREQ(created.name, "SIXTEE~1.TXT");
    EXPECT_STREQ(file.name, "SIXTEEN.OLD");

    // The first write after the check: both names where they share it.
    const MemoryDisk::Step* first = nullptr;
    for (size_t i = from; i < disk.log.size() && first == nullptr; ++i) {
      if (!disk.log[i].flush) first = &disk.log[i];
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sector, file.sector);
    // Compares the eleven name bytes as they are stored: padded with spaces and without a dot, so
    // SIXTEEN.OLD reads "SIXTEEN OLD".
    auto named = [&](const MemoryDisk::Step& step, uint8_t slot, const char* raw) {
      return std::memcmp(step.bytes.data() + slot * 32, raw, 11) == 0;
    };
    EXPECT_TRUE(named(*first, file.slot, "SIXTEEN OLD"));
    // With the sector full, the new entry is elsewhere and that slot of this sector belongs to
    // another file, so the name must not appear there.
    EXPECT_EQ(named(*first, created.slot, "SIXTEE~1TXT"), !full);

    dir.Store(disk.bytes);
    int status = -1;
    std::vector<std::string> complaints = dir.FsckComplaints(dir.image(), &status);
    EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);
    EXPECT_EQ(status, 0);
    std::string listing = dir.Dir("/SUB");
    EXPECT_EQ(listing.find("Sixteen letters.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("$$$"), std::string::npos) << listing;
    std::vector<uint8_t> typed;
    EXPECT_TRUE(dir.Type("/SUB/SIXTEE~1.TXT", typed));
    EXPECT_TRUE(typed == content);
    EXPECT_TRUE(dir.Type("/SUB/SIXTEEN.OLD", typed));
    EXPECT_TRUE(typed == Pattern(900, 40));
  }
}

// A folder as K meets it: ".", ".." and fourteen files fill its first
// sector, VORLUND.EXE opens the second; with extra, fifteen more fill that.
struct KeepingFolder {
  ImageDir dir;
  // Kept so that tests can check the old content later, under whichever name it ends up. As a
  // member initializer it is ready before the constructor body copies it into the image.
  std::vector<uint8_t> original = Pattern(3000, 7);
  explicit KeepingFolder(bool fullSecond) {
    dir.Format("-F 12", 1440);
    dir.Mkdir("/GAMES");
    for (int i = 0; i < 14; ++i) dir.Copy(Pattern(10, i), "/GAMES/A" + std::to_string(i) + ".DAT");
    dir.Copy(original, "/GAMES/VORLUND.EXE");
    if (fullSecond) {
      for (int i = 0; i < 15; ++i)
        dir.Copy(Pattern(10, i), "/GAMES/B" + std::to_string(i) + ".DAT");
    }
  }
};

// A deleted entry in the sector before VORLUND.EXE's and only never-used
// slots in its own: the new file takes one of those, and the two names
// change in the one write of that sector.
TEST_F(FatImage, KeepingTakesANeverUsedSlotBesideOverADeletedOneBefore) {
  KeepingFolder folder(false);
  // A5.DAT is at index 7, after ".", ".." and A0 to A4. Deleting it leaves a reusable slot in the
  // sector before, which a plain search from the start of the directory would meet first.
  ASSERT_EQ(fat_test::Run("MTOOLS_SKIP_CHECK=1 mdel -i " + fat_test::Quote(folder.dir.image()) +
                          " ::/GAMES/A5.DAT")
                .status,
            0);
  MemoryDisk disk(folder.dir.Load());
  fat::Volume volume;
  fat::Entry games;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "/games", games));
  ASSERT_EQ(fat::FindPath(volume, "/games/vorlund.exe", file), fat::Result::kOk);
  ASSERT_EQ(file.index, 16u);
  ASSERT_EQ(file.slot, 0u);
  std::vector<uint8_t> fresh = Pattern(3000, 8);
  fat::Entry created;
  ASSERT_EQ(fat::CreateFileBeside(volume, games, file, "VORLUND.$$$", fresh.data(), fresh.size(),
                                  kWhen, created),
            fat::Result::kOk);
  EXPECT_EQ(created.sector, file.sector);
  EXPECT_EQ(created.index, 17u) << "the first never-used slot beside, not the deleted one at 7";
  const size_t from = disk.log.size();
  ASSERT_EQ(fat::ReplaceKeepingOld(volume, file, created, "VORLUND.OLD"), fat::Result::kOk);
  // Pointers into the log stay valid as long as the log does not grow, so they are collected after
  // the exchange and used before anything else writes.
  std::vector<const MemoryDisk::Step*> writes;
  for (size_t i = from; i < disk.log.size(); ++i) {
    if (!disk.log[i].flush) writes.push_back(&disk.log[i]);
  }
  // One write means that a power cut leaves either both old names or both new ones, and no moment
  // when VORLUND.EXE is missing.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]->sector, file.sector);
  // Index 16 is slot 0 of this sector and index 17 is slot 1, so the old file's entry comes first
  // and the new file's directly after it.
  EXPECT_EQ(std::memcmp(writes[0]->bytes.data() + 0 * 32, "VORLUND OLD", 11), 0);
  EXPECT_EQ(std::memcmp(writes[0]->bytes.data() + 1 * 32, "VORLUND EXE", 11), 0);
  ExpectJudgedClean(folder.dir, disk, "/GAMES/VORLUND.EXE", fresh);
  std::vector<uint8_t> kept;
  EXPECT_TRUE(folder.dir.Type("/GAMES/VORLUND.OLD", kept));
  EXPECT_TRUE(kept == folder.original);
}

// The two entries in two sectors and the second write refused: the first is
// undone on the disk, so VORLUND.EXE keeps its name and its bytes, and the
// new file stays as it was made, under its temporary name.
TEST_F(FatImage, KeepingAcrossTwoSectorsUndoesTheFirstWriteWhenTheSecondIsRefused) {
  KeepingFolder folder(true);
  MemoryDisk disk(folder.dir.Load());
  fat::Volume volume;
  fat::Entry games;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "/games", games));
  ASSERT_EQ(fat::FindPath(volume, "/games/vorlund.exe", file), fat::Result::kOk);
  std::vector<uint8_t> fresh = Pattern(3000, 8);
  fat::Entry created;
  ASSERT_EQ(fat::CreateFileBeside(volume, games, file, "VORLUND.$$$", fresh.data(), fresh.size(),
                                  kWhen, created),
            fat::Result::kOk);
  // The test depends on this: in a shared sector there would be no second write to refuse.
  ASSERT_NE(created.sector, file.sector);
  // Returns a copy of the sector, so the two snapshots keep their content while the disk changes.
  const auto at = [&disk](uint64_t sector) {
    return std::vector<uint8_t>(disk.bytes.begin() + static_cast<long>(sector * 512),
                                disk.bytes.begin() + static_cast<long>(sector * 512 + 512));
  };
  const std::vector<uint8_t> fileSector = at(file.sector);
  const std::vector<uint8_t> createdSector = at(created.sector);
  // Set after the new file is made, since creating it writes to this sector too. With one refusal,
  // the write that undoes the first change is not held back.
  disk.refusedSector = created.sector;
  disk.refusals = 1;
  const size_t from = disk.log.size();
  EXPECT_EQ(fat::ReplaceKeepingOld(volume, file, created, "VORLUND.OLD"), fat::Result::kWriteError);
  EXPECT_EQ(disk.refusals, 0) << "the second write was never tried";
  EXPECT_NE(disk.log.size(), from) << "the first write was made";
  EXPECT_TRUE(at(file.sector) == fileSector);
  EXPECT_TRUE(at(created.sector) == createdSector);
  // The old file must also read back whole under its own name, since equal directory sectors say
  // nothing about the FAT or the content.
  ExpectJudgedClean(folder.dir, disk, "/GAMES/VORLUND.EXE", folder.original);
  std::vector<uint8_t> made;
  EXPECT_TRUE(folder.dir.Type("/GAMES/VORLUND.$$$", made));
  EXPECT_TRUE(made == fresh);
  EXPECT_FALSE(folder.dir.Type("/GAMES/VORLUND.OLD", made));
}

// The order of a save's writes, each step flushed before the next: content,
// FSInfo marked unknown, first FAT, second FAT, the entry, the old chain freed
// in the first FAT then the second, FSInfo true.
TEST_F(FatImage, ASaveWritesInTheOrderThatSurvivesACut) {
  // FAT32 because it has an FSInfo sector besides the two FATs, so the order covers every kind of
  // sector a save touches.
  dir_.Format("-F 32 -s 1", 40000);
  dir_.Copy(Pattern(3000, 1), "/GAME.EXE");
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  std::vector<uint8_t> changed = Pattern(4000, 2);
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk);
  std::string order;
  std::string last;
  // Turns the log into a line of words, one for each run of steps of the same kind: the eight
  // sectors that 4000 bytes need become a single "data".
  for (const MemoryDisk::Step& step : disk.log) {
    std::string what;
    uint64_t fat1 = volume.reservedSectors;
    uint64_t fat2 = fat1 + volume.fatSectors;
    if (step.flush) {
      what = "flush";
    } else if (step.sector == volume.fsInfoSector) {
      what = "fsinfo";
    } else if (step.sector >= fat1 && step.sector < fat2) {
      what = "fat1";
    } else if (step.sector >= fat2 && step.sector < fat2 + volume.fatSectors) {
      what = "fat2";
    } else if (step.sector == file.sector) {
      // The root of a FAT32 volume lies in the data area, so the entry's sector has to be
      // recognised before the general test for data.
      what = "entry";
    } else if (step.sector >= volume.dataSector) {
      what = "data";
    } else {
      what = "sector " + std::to_string(step.sector);
    }
    if (what != last) order += (order.empty() ? "" : " ") + what;
    last = what;
  }
  // A cut before the entry is written leaves the old file whole, and a cut after it leaves the new
  // one whole; at worst some clusters are marked as used without belonging to a file. Freeing the
  // old chain before the entry changed would leave a file pointing at free clusters.
  EXPECT_EQ(order,
            "data flush fsinfo flush fat1 flush fat2 flush entry flush fat1 flush fat2 flush "
            "fsinfo flush");
}

// FAT32 with mirroring off: only the live FAT is read and written.
TEST_F(FatImage, Fat32WithMirroringOffKeepsToTheLiveFat) {
  dir_.Format("-F 32 -s 1", 40000);
  std::vector<uint8_t> old = Pattern(5000, 1);
  dir_.Copy(old, "/GAME.EXE");
  // At offset 0x28, 0x80 turns mirroring off and the low bits name the live FAT, here 1, the
  // second. Its table is still good because the tools kept both copies alike.
  std::vector<uint8_t> image = Patched(dir_.Load(), 0x28, {0x81, 0x00});
  MemoryDisk disk(image);
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  EXPECT_FALSE(volume.mirrored);
  EXPECT_EQ(volume.liveFat, 1u);
  std::vector<uint8_t> changed = Pattern(7000, 2);
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk);
  size_t fat0 = size_t{volume.reservedSectors} * 512;
  size_t fatBytes = size_t{volume.fatSectors} * 512;
  // The first FAT must keep every byte, and the second must have changed; without the second
  // check, a write that touched neither FAT would pass.
  EXPECT_TRUE(
      std::equal(image.begin() + fat0, image.begin() + fat0 + fatBytes, disk.bytes.begin() + fat0));
  EXPECT_FALSE(std::equal(image.begin() + fat0 + fatBytes, image.begin() + fat0 + 2 * fatBytes,
                          disk.bytes.begin() + fat0 + fatBytes));
  // Opened again so that the chain is read from the disk: the new clusters are recorded in the
  // second FAT alone, and reading the first would not find them.
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  std::vector<uint8_t> read(changed.size());
  ASSERT_EQ(fat::ReadFile(volume, file, read.data(), read.size()), fat::Result::kOk);
  EXPECT_TRUE(read == changed);
}

// A free count FSInfo does not give is left not given, in both fields.
TEST_F(FatImage, Fat32FreeCountNotGivenStaysSo) {
  dir_.Format("-F 32 -s 1", 40000);
  dir_.Copy(Pattern(5000, 1), "/GAME.EXE");
  // Bytes 488 to 495 of the FSInfo sector hold the free count and the next-free hint, four bytes
  // each, and all ones means not known. The later assertion that FSInfo is sector 1 confirms that
  // the patch went to the right place.
  std::vector<uint8_t> image = Patched(dir_.Load(), 512 + 488, std::vector<uint8_t>(8, 0xFF));
  MemoryDisk disk(image);
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  ASSERT_EQ(volume.fsInfoSector, 1u);
  std::vector<uint8_t> changed = Pattern(9000, 2);
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk);
  // The old 5000 bytes take ten clusters, 3 to 12, and stay in use until the new chain is in
  // place, so the first free cluster is 13.
  EXPECT_EQ(file.firstCluster, 3u + 10u) << "the search starts at cluster 2 without a hint";
  EXPECT_TRUE(std::all_of(disk.bytes.begin() + 512 + 488, disk.bytes.begin() + 512 + 496,
                          [](uint8_t b) { return b == 0xFF; }));
  dir_.Store(disk.bytes);
  int status = -1;
  // fsck.fat may remark that the count is uninitialized, which is the state being kept. Any other
  // line fails the test, and the exit status must still be 0.
  for (const std::string& line : dir_.FsckComplaints(dir_.image(), &status)) {
    EXPECT_NE(line.find("uninitialized"), std::string::npos) << line;
  }
  EXPECT_EQ(status, 0);
}

// Opening and lookups work as usual on such a disk, while the five calls that write return
// kReadOnly before they reach it.
TEST_F(FatImage, ADiskThatCannotBeWrittenIsReadOnly) {
  dir_.Format("-F 12", 1440);
  dir_.Copy(Pattern(100, 1), "/GAME.EXE");
  MemoryDisk disk(dir_.Load(), false);
  fat::Volume volume;
  ASSERT_EQ(fat::Open(volume, disk.Whole()), fat::OpenResult::kOk);
  fat::Entry file;
  fat::Entry root;
  fat::Entry out;
  ASSERT_EQ(fat::FindPath(volume, "game.exe", file), fat::Result::kOk);
  ASSERT_EQ(fat::FindPath(volume, "", root), fat::Result::kOk);
  // The calls would be in order on a writable disk: the length matches the file's 100 bytes for
  // OverwriteFile, and both new names are valid and free. That leaves the disk as the one reason
  // to refuse.
  std::vector<uint8_t> bytes = Pattern(100, 2);
  EXPECT_EQ(fat::WriteFile(volume, file, bytes.data(), 100, kWhen), fat::Result::kReadOnly);
  EXPECT_EQ(fat::OverwriteFile(volume, file, bytes.data(), 100, kWhen), fat::Result::kReadOnly);
  EXPECT_EQ(fat::CreateFile(volume, root, "NEW.DAT", bytes.data(), 100, kWhen, out),
            fat::Result::kReadOnly);
  EXPECT_EQ(fat::RenameEntry(volume, file, "OLD.DAT"), fat::Result::kReadOnly);
  EXPECT_EQ(fat::DeleteFile(volume, file), fat::Result::kReadOnly);
  EXPECT_TRUE(disk.log.empty());
}

}  // namespace
