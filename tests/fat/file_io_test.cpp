// File writes against images made by mkfs.fat and mtools: every write
// judged by fsck.fat and mtype, the order of a save's writes, an overwrite
// in place when space is short, and a disk that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fat/fat_image_support.h"
#include "fat/volume.h"

namespace {

using fat_test::ExpectJudgedClean;
using fat_test::FatImage;
using fat_test::FatImageTypes;
using fat_test::kWhen;
using fat_test::MemoryDisk;
using fat_test::OpenAndFind;
using fat_test::Pattern;

TEST_P(FatImageTypes, EveryWriteLeavesAVolumeTheToolsAccept) {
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
  uint32_t oldFirst = file.firstCluster;
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk);
  EXPECT_NE(file.firstCluster, oldFirst);
  ExpectJudgedClean(disk, folder + "/Vorlund.exe", changed);
  EXPECT_NE(dir_.Attributes(folder + "/Vorlund.exe").find("A "), std::string::npos);
  std::string listing = dir_.Dir(folder);
  EXPECT_NE(listing.find("VORLUND  EXE     50000 2026-12-17   5:03  Vorlund.exe"),
            std::string::npos)
      << listing;

  // Renamed: its long name goes with it, the other file keeps its own.
  ASSERT_EQ(fat::RenameEntry(volume, file, "Vorlund.old"), fat::Result::kOk);
  ExpectJudgedClean(disk, folder + "/VORLUND.OLD", changed);
  listing = dir_.Dir(folder);
  EXPECT_EQ(listing.find("Vorlund.exe"), std::string::npos) << listing;
  EXPECT_NE(listing.find("VORLUND  OLD     50000"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Other long name.txt"), std::string::npos) << listing;

  // A new entry over new clusters beside it.
  fat::Entry folderEntry;
  ASSERT_EQ(fat::FindPath(volume, folder.c_str(), folderEntry), fat::Result::kOk);
  fat::Entry created;
  ASSERT_EQ(fat::CreateFile(volume, folderEntry, "vorlund.exe", game_.data(), game_.size(), kWhen,
                            created),
            fat::Result::kOk);
  EXPECT_STREQ(created.name, "VORLUND.EXE");
  ExpectJudgedClean(disk, folder + "/VORLUND.EXE", game_);
  EXPECT_NE(dir_.Attributes(folder + "/VORLUND.EXE").find("A "), std::string::npos);
  fat::Entry found;
  ASSERT_EQ(fat::FindPath(volume, (folder + "/VORLUND.EXE").c_str(), found), fat::Result::kOk);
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
  ASSERT_EQ(fat::WriteFile(volume, root, empty.data(), 0, kWhen), fat::Result::kOk);
  EXPECT_EQ(root.firstCluster, 0u);
  ExpectJudgedClean(disk, "/A long file name.dat", empty);
  ASSERT_EQ(fat::WriteFile(volume, root, game_.data(), game_.size(), kWhen), fat::Result::kOk);
  ExpectJudgedClean(disk, "/A long file name.dat", game_);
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
  std::vector<uint8_t> before = disk.bytes;
  std::vector<uint8_t> changed = Pattern(20000, 12);
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen),
            fat::Result::kNoSpace);
  EXPECT_TRUE(
      std::equal(before.begin(), before.begin() + volume.dataSector * 512, disk.bytes.begin()))
      << "the boot sector, FATs or root changed";
  EXPECT_EQ(fat::OverwriteFile(volume, file, changed.data(), 30000, kWhen),
            fat::Result::kLengthDiffers);
  ASSERT_EQ(fat::OverwriteFile(volume, file, changed.data(), changed.size(), kWhen),
            fat::Result::kOk);
  ExpectJudgedClean(dir_, disk, "/GAME.EXE", changed);
  EXPECT_NE(dir_.Dir("/").find("GAME     EXE     20000 2026-12-17   5:03"), std::string::npos);
}

// The order of a save's writes, each step flushed before the next: content,
// FSInfo marked unknown, first FAT, second FAT, the entry, the old chain freed
// in the first FAT then the second, FSInfo true.
TEST_F(FatImage, ASaveWritesInTheOrderThatSurvivesACut) {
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
      what = "entry";
    } else if (step.sector >= volume.dataSector) {
      what = "data";
    } else {
      what = "sector " + std::to_string(step.sector);
    }
    if (what != last) order += (order.empty() ? "" : " ") + what;
    last = what;
  }
  EXPECT_EQ(order,
            "data flush fsinfo flush fat1 flush fat2 flush entry flush fat1 flush fat2 flush "
            "fsinfo flush");
}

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
  std::vector<uint8_t> bytes = Pattern(100, 2);
  EXPECT_EQ(fat::WriteFile(volume, file, bytes.data(), 100, kWhen), fat::Result::kReadOnly);
  EXPECT_EQ(fat::OverwriteFile(volume, file, bytes.data(), 100, kWhen), fat::Result::kReadOnly);
  EXPECT_EQ(fat::CreateFile(volume, root, "NEW.DAT", bytes.data(), 100, kWhen, out),
            fat::Result::kReadOnly);
  EXPECT_EQ(fat::RenameEntry(volume, file, "OLD.DAT"), fat::Result::kReadOnly);
  EXPECT_EQ(fat::DeleteFile(volume, file), fat::Result::kReadOnly);
  EXPECT_TRUE(disk.log.empty());
}

INSTANTIATE_TEST_SUITE_P(, FatImageTypes, ::testing::ValuesIn(fat_test::kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
