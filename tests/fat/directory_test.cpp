// Directory entries and names against images made by mkfs.fat and mtools:
// lookups through long and short names, full directories, renames, long
// names with their checksum, and a new file beside another for K; judged
// after every write by fsck.fat, mtype, mdir and mattrib.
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
using fat_test::ExpectStoredClean;
using fat_test::FatImage;
using fat_test::FatImageTypes;
using fat_test::FindOnImage;
using fat_test::ImageDir;
using fat_test::kWhen;
using fat_test::MemoryDisk;
using fat_test::OpenAndFind;
using fat_test::Pattern;

TEST_P(FatImageTypes, FindsAndReadsThroughLongAndShortNamesWithoutScanning) {
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  ASSERT_EQ(fat::Open(volume, disk.Whole()), fat::OpenResult::kOk);
  EXPECT_EQ(volume.type, GetParam().type);

  fat::Entry file;
  ASSERT_EQ(fat::FindPath(volume, "\\games\\VORLUND DIR/vorlund.exe", file), fat::Result::kOk);
  EXPECT_STREQ(file.name, "VORLUND.EXE");
  EXPECT_STREQ(file.longName, "Vorlund.exe");
  EXPECT_EQ(file.size, 60001u);
  EXPECT_TRUE(file.attributes & fat::kArchiveAttribute);
  std::vector<uint8_t> content(70000);
  ASSERT_EQ(fat::ReadFile(volume, file, content.data(), content.size()), fat::Result::kOk);
  content.resize(file.size);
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
  while (fat::NextEntry(volume, cursor, entry) == fat::Result::kOk) {
    listed.push_back(entry.name);
    if (std::strcmp(entry.longName, "Vorlund Dir") == 0) shortName = entry.name;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{".", "..", shortName}));
  ASSERT_FALSE(shortName.empty());
  fat::Entry again;
  ASSERT_EQ(
      fat::FindPath(volume,
                    ("games/" + shortName + "/../" + shortName + "/Other long name.TXT").c_str(),
                    again),
      fat::Result::kOk);
  EXPECT_EQ(again.size, notes_.size());

  EXPECT_EQ(fat::FindPath(volume, "/Games/Vorlund", again), fat::Result::kNotFound);
  EXPECT_EQ(fat::FindPath(volume, "/a long file name.dat/x", again), fat::Result::kNotDirectory);
  EXPECT_EQ(fat::ReadFile(volume, file, content.data(), 60000), fat::Result::kTooLarge);
  EXPECT_EQ(fat::FindPath(volume, "", again), fat::Result::kOk);
  EXPECT_TRUE(again.isRoot);
}

TEST_F(FatImage, FullRootIsRefusedAndAFullSubdirectoryGrows) {
  dir_.Format("-F 12 -r 16", 1440);
  dir_.Mkdir("/SUB");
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
  EXPECT_EQ(fat::CreateFile(volume, root, "NEW.DAT", content.data(), content.size(), kWhen, out),
            fat::Result::kDirectoryFull);
  EXPECT_TRUE(disk.log.empty());

  fat::Entry sub;
  ASSERT_EQ(fat::FindPath(volume, "/sub", sub), fat::Result::kOk);
  EXPECT_EQ(fat::CreateFile(volume, sub, "file3.dat", content.data(), content.size(), kWhen, out),
            fat::Result::kExists);
  EXPECT_EQ(fat::CreateFile(volume, sub, "NEW.DATA", content.data(), content.size(), kWhen, out),
            fat::Result::kBadName);
  EXPECT_TRUE(disk.log.empty());
  ASSERT_EQ(fat::CreateFile(volume, sub, "NEW.DAT", content.data(), content.size(), kWhen, out),
            fat::Result::kOk);
  EXPECT_EQ(out.index, 16u);
  ExpectJudgedClean(dir_, disk, "/SUB/NEW.DAT", content);
  std::string listing = dir_.Dir("/SUB");
  EXPECT_NE(listing.find("FILE13   DAT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("NEW      DAT      1234"), std::string::npos) << listing;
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
  for (const char* taken : {"VORLUND.OLD", "Vorlund.Old", "notes.TXT", "vorlund.exe"}) {
    EXPECT_EQ(fat::RenameEntry(volume, file, taken), fat::Result::kExists) << taken;
  }
  for (const char* bad :
       {"", "TOO-LONG-NAME.EXE", "A.LONG", "TWO.DOTS.X", "SP ACE.X", ".EXE", "END."}) {
    EXPECT_EQ(fat::RenameEntry(volume, file, bad), fat::Result::kBadName) << bad;
  }
  EXPECT_TRUE(disk.log.empty());
  EXPECT_STREQ(file.longName, "Vorlund.exe");
}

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
    ASSERT_EQ(one.longCount, 2u);
  }
  size_t at = one.sector * 512 + one.slot * 32;
  image[at + 10] = 'X';  // the short name changed, its long-name entries not
  std::vector<uint8_t> orphans(image.begin() + at - 64, image.begin() + at);

  MemoryDisk disk(image);
  fat::Volume volume;
  ASSERT_EQ(fat::Open(volume, disk.Whole()), fat::OpenResult::kOk);
  fat::Entry entry;
  EXPECT_EQ(fat::FindPath(volume, "/Long name one.txt", entry), fat::Result::kNotFound);
  std::string shortName(one.name);
  shortName.back() = 'X';
  ASSERT_EQ(fat::FindPath(volume, shortName.c_str(), entry), fat::Result::kOk);
  EXPECT_STREQ(entry.longName, "");
  EXPECT_EQ(entry.longCount, 0u);
  ASSERT_EQ(fat::RenameEntry(volume, entry, "RENAMED.TXT"), fat::Result::kOk);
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
  dir_.Copy(Pattern(900, 40), "/SUB/Sixteen letters.txt");
  dir_.Copy(Pattern(50, 41), "/SUB/Another long one.txt");
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "/sub/SIXTEEN LETTERS.TXT", file));
  ASSERT_EQ(volume.clusterBytes, 512u);
  ASSERT_EQ(file.longCount, 2u);
  ASSERT_EQ(file.index, 17u) << "long-name entries at 15 and 16, the short one at 17";

  ASSERT_EQ(fat::RenameEntry(volume, file, "SIXTEEN.TXT"), fat::Result::kOk);
  ExpectStoredClean(dir_, disk);
  std::string listing = dir_.Dir("/SUB");
  EXPECT_EQ(listing.find("Sixteen letters.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("SIXTEEN  TXT       900"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Another long one.txt"), std::string::npos) << listing;

  ASSERT_EQ(fat::DeleteFile(volume, file), fat::Result::kOk);
  ExpectStoredClean(dir_, disk);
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
    ASSERT_EQ(fat::CreateFileBeside(volume, folder, file, "SIXTEEN.$$$", content.data(),
                                    content.size(), kWhen, created),
              fat::Result::kOk);
    EXPECT_EQ(created.sector == file.sector, !full);
    EXPECT_EQ(fat::ReplaceKeepingOld(volume, file, created, "F0.DAT"), fat::Result::kExists);
    size_t from = disk.log.size();
    ASSERT_EQ(fat::ReplaceKeepingOld(volume, file, created, "SIXTEEN.OLD"), fat::Result::kOk);
    EXPECT_STREQ(created.name, "SIXTEE~1.TXT");
    EXPECT_STREQ(file.name, "SIXTEEN.OLD");

    // The first write after the check: both names where they share it.
    const MemoryDisk::Step* first = nullptr;
    for (size_t i = from; i < disk.log.size() && first == nullptr; ++i) {
      if (!disk.log[i].flush) first = &disk.log[i];
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sector, file.sector);
    auto named = [&](const MemoryDisk::Step& step, uint8_t slot, const char* raw) {
      return std::memcmp(step.bytes.data() + slot * 32, raw, 11) == 0;
    };
    EXPECT_TRUE(named(*first, file.slot, "SIXTEEN OLD"));
    EXPECT_EQ(named(*first, created.slot, "SIXTEE~1TXT"), !full);

    ExpectStoredClean(dir, disk);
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
  std::vector<const MemoryDisk::Step*> writes;
  for (size_t i = from; i < disk.log.size(); ++i) {
    if (!disk.log[i].flush) writes.push_back(&disk.log[i]);
  }
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]->sector, file.sector);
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
  ASSERT_NE(created.sector, file.sector);
  const auto at = [&disk](uint64_t sector) {
    return std::vector<uint8_t>(disk.bytes.begin() + static_cast<long>(sector * 512),
                                disk.bytes.begin() + static_cast<long>(sector * 512 + 512));
  };
  const std::vector<uint8_t> fileSector = at(file.sector);
  const std::vector<uint8_t> createdSector = at(created.sector);
  disk.refusedSector = created.sector;
  disk.refusals = 1;
  const size_t from = disk.log.size();
  EXPECT_EQ(fat::ReplaceKeepingOld(volume, file, created, "VORLUND.OLD"), fat::Result::kWriteError);
  EXPECT_EQ(disk.refusals, 0) << "the second write was never tried";
  EXPECT_NE(disk.log.size(), from) << "the first write was made";
  EXPECT_TRUE(at(file.sector) == fileSector);
  EXPECT_TRUE(at(created.sector) == createdSector);
  ExpectJudgedClean(folder.dir, disk, "/GAMES/VORLUND.EXE", folder.original);
  std::vector<uint8_t> made;
  EXPECT_TRUE(folder.dir.Type("/GAMES/VORLUND.$$$", made));
  EXPECT_TRUE(made == fresh);
  EXPECT_FALSE(folder.dir.Type("/GAMES/VORLUND.OLD", made));
}

}  // namespace
