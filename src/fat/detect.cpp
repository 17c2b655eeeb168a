#include "fat/detect.h"

#include <cstring>

#include "fat/bytes.h"

namespace fat {
namespace {

bool PowerOfTwo(uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// What any FAT formatter writes and what a system checks before it mounts:
// a jump, sizes that are powers of two, at least one reserved sector and one
// FAT, a valid media byte and a sector count. Partition code and table
// entries fail it.
bool HasFatBpb(const uint8_t* sector) {
  if (sector[0] != 0xEB && sector[0] != 0xE9) return false;
  const uint16_t bytesPerSector = Le16(sector + 11);
  const uint8_t perCluster = sector[13];
  const uint8_t media = sector[21];
  const uint32_t total = Le16(sector + 19) != 0 ? Le16(sector + 19) : Le32(sector + 32);
  return bytesPerSector >= 512 && bytesPerSector <= 4096 && PowerOfTwo(bytesPerSector) &&
         PowerOfTwo(perCluster) && Le16(sector + 14) != 0 && sector[16] != 0 &&
         (media == 0xF0 || media >= 0xF8) && total != 0;
}

}  // namespace

Found IdentifyContainer(const uint8_t* head) {
  if (std::memcmp(head, "QFI\xFB", 4) == 0) return Found::kQcow2;
  if (Le32(head + 64) == 0xBEDA107F) return Found::kVdi;
  if (std::memcmp(head, "KDMV", 4) == 0 || std::memcmp(head, "COWD", 4) == 0 ||
      std::memcmp(head, "# Disk DescriptorFile", 21) == 0) {
    return Found::kVmdk;
  }
  if (std::memcmp(head, "vhdxfile", 8) == 0) return Found::kVhdx;
  return Found::kUnknown;
}

Found IdentifyVolume(const uint8_t* sector) {
  if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0) return Found::kExfat;
  if (std::memcmp(sector + 3, "NTFS    ", 8) == 0) return Found::kNtfs;
  return HasFatBpb(sector) ? Found::kFatVolume : Found::kUnknown;
}

Found IdentifyDisk(const uint8_t* sector0, const uint8_t* sector1, uint64_t sectorCount) {
  const Found volume = IdentifyVolume(sector0);
  if (volume != Found::kUnknown) return volume;
  if (sector1 != nullptr && std::memcmp(sector1, "EFI PART", 8) == 0) return Found::kGpt;
  if (sector0[510] == 0x55 && sector0[511] == 0xAA) return Found::kPartitioned;
  // DOS 1.x: FAT[0] right after the boot sector holds the media byte, and
  // the disk is one of the four sizes those disks came in.
  if (sector1 != nullptr && sector1[1] == 0xFF && sector1[2] == 0xFF) {
    const uint8_t media = sector1[0];
    const bool sizeFits =
        (media == 0xFE && sectorCount == 320) || (media == 0xFC && sectorCount == 360) ||
        (media == 0xFF && sectorCount == 640) || (media == 0xFD && sectorCount == 720);
    if (sizeFits) return Found::kDos1Floppy;
  }
  return Found::kUnknown;
}

}  // namespace fat
