// The FAT type read from hand-made boot sectors at the counts of clusters
// where it changes: FAT12 up to 4,084 clusters, FAT16 from 4,085 while the
// 16-bit FAT size is given, a FAT16 volume of 65,525 or more refused as
// damaged, and FAT32 whenever that size is 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fat/fat_image_support.h"
#include "fat/volume.h"

namespace {

using fat_test::MemoryDisk;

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
