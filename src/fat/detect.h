// What a file or a disk's first sector holds, told from signatures alone:
// the step before anything is trusted enough to be read further.
#pragma once

#include <cstdint>

namespace fat {

enum class Found : uint8_t {
  kUnknown,
  kFatVolume,    // a FAT boot sector with a BPB: an unpartitioned floppy or card
  kPartitioned,  // an MBR
  kGpt,
  kExfat,
  kNtfs,
  kDos1Floppy,  // no BPB: the format is only in the media byte
  // Containers of other programs.
  kQcow2,
  kVdi,
  kVmdk,
  kVhdx,
};

// From the first 512 bytes of a file: another program's disk container, else
// kUnknown.
Found IdentifyContainer(const uint8_t* head);

// From a volume's boot sector: kFatVolume, kExfat, kNtfs or kUnknown.
Found IdentifyVolume(const uint8_t* sector);

// From a disk's sector 0 (and sector 1, for a floppy without a BPB; nullptr
// when the disk has none): what the disk is.
Found IdentifyDisk(const uint8_t* sector0, const uint8_t* sector1, uint64_t sectorCount);

}  // namespace fat
