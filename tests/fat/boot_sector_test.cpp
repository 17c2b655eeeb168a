// The boot sector: those the volume code refuses, each with its reason, and
// the FAT type read from hand-made ones at the counts of clusters where it
// changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fat/fat_image_support.h"
#include "fat/volume.h"

namespace {

using fat_test::FatImage;
using fat_test::ImageDir;
using fat_test::MemoryDisk;
using fat_test::Patched;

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

  std::vector<uint8_t> dos1(320 * 512, 0xF6);
  dos1[0] = 0xEB;
  dos1[1] = 0xFE;
  dos1[2] = 0x90;
  std::memset(dos1.data() + 3, 0, 509);
  dos1[512] = 0xFE;
  dos1[513] = 0xFF;
  dos1[514] = 0xFF;

  struct Case {
    const char* what;
    std::vector<uint8_t> image;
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
  EXPECT_EQ(volume.bytesRead, 512u);
  // A window that ends before the data area.
  MemoryDisk whole(dir_.Load());
  fat::Window cut = whole.Whole();
  cut.count = 40;
  EXPECT_EQ(fat::Open(volume, cut), fat::OpenResult::kVolumeSize);
  // A window that ends inside it: the clusters past its end are not the volume's.
  cut.count = 16384;
  ASSERT_EQ(fat::Open(volume, cut), fat::OpenResult::kOk);
  EXPECT_EQ(uint64_t{volume.dataSector} + uint64_t{volume.clusterCount} * volume.sectorsPerCluster,
            16384u - (16384u - volume.dataSector) % volume.sectorsPerCluster);
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// A volume of one sector per cluster, one reserved sector and two FATs each
// just large enough; bits is 12 or 16 for a 16-bit FAT size, 32 for none.
std::vector<uint8_t> BootSectorFor(uint32_t clusters, int bits) {
  const uint32_t fatBytes = bits == 12 ? (clusters + 2) * 3 / 2 + 1 : (clusters + 2) * (bits / 8);
  const uint32_t fatSectors = (fatBytes + 511) / 512;
  const uint32_t rootSectors = bits == 32 ? 0 : 512 * 32 / 512;
  const uint32_t total = 1 + 2 * fatSectors + rootSectors + clusters;
  std::vector<uint8_t> image(size_t{total} * 512);
  image[0] = 0xEB;
  image[1] = 0x3C;
  image[2] = 0x90;
  Put16(image, 11, 512);
  image[13] = 1;
  Put16(image, 14, 1);
  image[16] = 2;
  Put16(image, 17, bits == 32 ? 0 : 512);
  if (total < 0x10000) {
    Put16(image, 19, total);
  } else {
    Put32(image, 32, total);
  }
  image[21] = 0xF8;
  if (bits == 32) {
    Put32(image, 36, fatSectors);
    Put32(image, 44, 2);  // the root directory's cluster
  } else {
    Put16(image, 22, fatSectors);
  }
  image[510] = 0x55;
  image[511] = 0xAA;
  return image;
}

// FAT12 up to 4,084 clusters, FAT16 from 4,085 while the 16-bit FAT size is
// given, a FAT16 volume of 65,525 or more refused as damaged, and FAT32
// whenever that size is 0.
TEST(BootSector, TheFatTypeChangesAtTheCountsOfClustersItIsKnownBy) {
  struct Case {
    uint32_t clusters;
    int bits;
    fat::OpenResult result;
    fat::FatType type;
  };
  const Case cases[] = {
      {4084, 12, fat::OpenResult::kOk, fat::FatType::kFat12},
      {4085, 16, fat::OpenResult::kOk, fat::FatType::kFat16},
      {65524, 16, fat::OpenResult::kOk, fat::FatType::kFat16},
      {65525, 16, fat::OpenResult::kClusterCount, fat::FatType::kFat16},
      {4084, 32, fat::OpenResult::kOk, fat::FatType::kFat32},
      {65525, 32, fat::OpenResult::kOk, fat::FatType::kFat32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clusters << " clusters, FAT size for " << c.bits);
    MemoryDisk disk(BootSectorFor(c.clusters, c.bits));
    fat::Volume volume;
    ASSERT_EQ(fat::Open(volume, disk.Whole()), c.result);
    if (c.result != fat::OpenResult::kOk) continue;
    EXPECT_EQ(volume.type, c.type);
    EXPECT_EQ(volume.clusterCount, c.clusters);
  }
}

}  // namespace
