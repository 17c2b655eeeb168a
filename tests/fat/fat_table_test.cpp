// The FAT table and FSInfo against images made by mkfs.fat and mtools:
// chains checked before they are followed, entries across sector edges,
// mirroring off, and a free count not given; judged by fsck.fat.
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
using fat_test::FindOnImage;
using fat_test::kWhen;
using fat_test::MemoryDisk;
using fat_test::OpenAndFind;
using fat_test::Patched;
using fat_test::Pattern;

// A chain that loops, leaves the volume, or disagrees with the size: read
// errors, and nothing written.
TEST_F(FatImage, RefusesChainsThatLoopLeaveOrDisagreeWithTheSize) {
  dir_.Format("-F 16", 16384);
  fat::Volume probe;
  {
    MemoryDisk disk(dir_.Load());
    ASSERT_EQ(fat::Open(probe, disk.Whole()), fat::OpenResult::kOk);
  }
  std::vector<uint8_t> content = Pattern(3 * probe.clusterBytes + 100, 4);
  dir_.Copy(content, "/GAME.EXE");
  std::vector<uint8_t> image = dir_.Load();
  fat::Entry file;
  ASSERT_TRUE(FindOnImage(image, "GAME.EXE", file));
  // The chain as mcopy laid it: four clusters in a row.
  uint32_t c0 = file.firstCluster;
  auto fatEntry = [&](std::vector<uint8_t>& bytes, uint32_t cluster, uint16_t value) {
    for (uint32_t copy = 0; copy < probe.fatCount; ++copy) {
      size_t at = (probe.reservedSectors + copy * probe.fatSectors) * 512 + cluster * 2;
      bytes[at] = static_cast<uint8_t>(value);
      bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    }
  };
  auto size = [&](std::vector<uint8_t>& bytes, uint32_t value) {
    size_t at = file.sector * 512 + file.slot * 32 + 28;
    std::memcpy(bytes.data() + at, &value, 4);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto patch) {
    std::vector<uint8_t> bytes = image;
    patch(bytes);
    cases.push_back({what, bytes});
  };
  add("loop", [&](auto& b) { fatEntry(b, c0 + 2, static_cast<uint16_t>(c0 + 1)); });
  add("loop onto itself", [&](auto& b) { fatEntry(b, c0, static_cast<uint16_t>(c0)); });
  add("past the last cluster",
      [&](auto& b) { fatEntry(b, c0 + 1, static_cast<uint16_t>(probe.clusterCount + 2)); });
  add("free cluster in the chain", [&](auto& b) { fatEntry(b, c0 + 1, 0); });
  add("bad cluster in the chain", [&](auto& b) { fatEntry(b, c0 + 1, 0xFFF7); });
  add("chain too short", [&](auto& b) { fatEntry(b, c0 + 2, 0xFFFF); });
  add("size too large", [&](auto& b) { size(b, 5 * probe.clusterBytes); });
  add("size too small", [&](auto& b) { size(b, 100); });
  add("size 0 with a chain", [&](auto& b) { size(b, 0); });
  for (Case& c : cases) {
    MemoryDisk disk(c.image);
    fat::Volume volume;
    fat::Entry entry;
    ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", entry)) << c.what;
    std::vector<uint8_t> buffer(8 * probe.clusterBytes);
    EXPECT_EQ(fat::ReadFile(volume, entry, buffer.data(), buffer.size()), fat::Result::kCorrupt)
        << c.what;
    EXPECT_EQ(fat::WriteFile(volume, entry, content.data(), content.size(), kWhen),
              fat::Result::kCorrupt)
        << c.what;
    EXPECT_EQ(fat::OverwriteFile(volume, entry, content.data(), content.size(), kWhen),
              fat::Result::kCorrupt)
        << c.what;
    EXPECT_EQ(fat::DeleteFile(volume, entry), fat::Result::kCorrupt) << c.what;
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
  const uint32_t last = probe.clusterCount + 1;
  ASSERT_GT(uint64_t{probe.fatSectors} * 128, uint64_t{last} + 1)
      << "the FAT has room past the last";
  const uint64_t end = probe.dataSector + uint64_t{probe.clusterCount};  // the volume's data ends
  image.resize(volumeBytes + 64 * 512);                                  // the disk goes on

  auto put32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  auto fatEntry = [&](std::vector<uint8_t>& bytes, uint32_t cluster, uint32_t value) {
    for (uint32_t copy = 0; copy < probe.fatCount; ++copy) {
      put32(bytes, (probe.reservedSectors + copy * probe.fatSectors) * 512 + cluster * 4, value);
    }
  };
  auto firstCluster = [&](std::vector<uint8_t>& bytes, const fat::Entry& entry, uint32_t cluster) {
    size_t at = entry.sector * 512 + entry.slot * 32;
    bytes[at + 20] = static_cast<uint8_t>(cluster >> 16);
    bytes[at + 21] = static_cast<uint8_t>(cluster >> 24);
    bytes[at + 26] = static_cast<uint8_t>(cluster);
    bytes[at + 27] = static_cast<uint8_t>(cluster >> 8);
  };
  auto clusterBytes = [&](std::vector<uint8_t>& bytes, uint32_t cluster,
                          const std::vector<uint8_t>& content, size_t from) {
    size_t at = (probe.dataSector + uint64_t{cluster - 2}) * 512;
    size_t length = std::min<size_t>(512, content.size() - from);
    std::copy_n(content.begin() + static_cast<ptrdiff_t>(from), length, bytes.begin() + at);
  };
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
    put32(bytes, probe.fsInfoSector * 512 + 492, hint);
    MemoryDisk disk(bytes);
    fat::Volume volume;
    fat::Entry file;
    ASSERT_TRUE(OpenAndFind(disk, volume, "ONE.DAT", file));
    std::vector<uint8_t> changed = Pattern(300, 3);
    ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk)
        << hint;
    EXPECT_EQ(file.firstCluster, hint == last ? last : twoEntry.firstCluster + 2) << hint;
    EXPECT_FALSE(writesPastTheEnd(disk)) << hint;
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
    bool chained = c.entry == &twoEntry;
    if (chained) {
      fatEntry(bytes, c.entry->firstCluster, c.cluster);
      fatEntry(bytes, c.entry->firstCluster + 1, 0);
      clusterBytes(bytes, c.cluster, *c.content, 512);
    } else {
      firstCluster(bytes, *c.entry, c.cluster);
      fatEntry(bytes, c.entry->firstCluster, 0);
      clusterBytes(bytes, c.cluster, *c.content, 0);
    }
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
  dir_.Copy(Pattern(339 * 512, 5), "/FILLER.A");
  std::vector<uint8_t> content = Pattern(10 * 512 - 7, 6);
  dir_.Copy(content, "/GAME.EXE");
  dir_.Copy(Pattern(331 * 512, 7), "/FILLER.B");
  MemoryDisk disk(dir_.Load());
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  ASSERT_EQ(volume.clusterBytes, 512u);
  ASSERT_EQ(file.firstCluster, 341u);
  std::vector<uint8_t> read(content.size());
  ASSERT_EQ(fat::ReadFile(volume, file, read.data(), read.size()), fat::Result::kOk);
  EXPECT_TRUE(read == content);

  std::vector<uint8_t> changed = Pattern(content.size(), 8);
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk);
  EXPECT_EQ(file.firstCluster, 682u);
  ExpectJudgedClean(dir_, disk, "/GAME.EXE", changed);
  // Opened again, the search starts from cluster 2 and takes the freed
  // 341..350 again, across 341.
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  ASSERT_EQ(fat::WriteFile(volume, file, content.data(), content.size(), kWhen), fat::Result::kOk);
  EXPECT_EQ(file.firstCluster, 341u);
  ExpectJudgedClean(dir_, disk, "/GAME.EXE", content);
}

// FAT32 with mirroring off: only the live FAT is read and written.
TEST_F(FatImage, Fat32WithMirroringOffKeepsToTheLiveFat) {
  dir_.Format("-F 32 -s 1", 40000);
  std::vector<uint8_t> old = Pattern(5000, 1);
  dir_.Copy(old, "/GAME.EXE");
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
  EXPECT_TRUE(
      std::equal(image.begin() + fat0, image.begin() + fat0 + fatBytes, disk.bytes.begin() + fat0));
  EXPECT_FALSE(std::equal(image.begin() + fat0 + fatBytes, image.begin() + fat0 + 2 * fatBytes,
                          disk.bytes.begin() + fat0 + fatBytes));
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  std::vector<uint8_t> read(changed.size());
  ASSERT_EQ(fat::ReadFile(volume, file, read.data(), read.size()), fat::Result::kOk);
  EXPECT_TRUE(read == changed);
}

// A free count FSInfo does not give is left not given, in both fields.
TEST_F(FatImage, Fat32FreeCountNotGivenStaysSo) {
  dir_.Format("-F 32 -s 1", 40000);
  dir_.Copy(Pattern(5000, 1), "/GAME.EXE");
  std::vector<uint8_t> image = Patched(dir_.Load(), 512 + 488, std::vector<uint8_t>(8, 0xFF));
  MemoryDisk disk(image);
  fat::Volume volume;
  fat::Entry file;
  ASSERT_TRUE(OpenAndFind(disk, volume, "game.exe", file));
  ASSERT_EQ(volume.fsInfoSector, 1u);
  std::vector<uint8_t> changed = Pattern(9000, 2);
  ASSERT_EQ(fat::WriteFile(volume, file, changed.data(), changed.size(), kWhen), fat::Result::kOk);
  EXPECT_EQ(file.firstCluster, 3u + 10u) << "the search starts at cluster 2 without a hint";
  EXPECT_TRUE(std::all_of(disk.bytes.begin() + 512 + 488, disk.bytes.begin() + 512 + 496,
                          [](uint8_t b) { return b == 0xFF; }));
  dir_.Store(disk.bytes);
  int status = -1;
  for (const std::string& line : dir_.FsckComplaints(dir_.image(), &status)) {
    EXPECT_NE(line.find("uninitialized"), std::string::npos) << line;
  }
  EXPECT_EQ(status, 0);
}

}  // namespace
