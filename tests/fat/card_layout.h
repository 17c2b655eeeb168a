// The cards the guest gets as block devices: what the host puts on them
// with mkfs.fat and mtools before the guest boots, what the guest writes
// into them through the FAT volume code, and so what the host's tools must
// find on them afterwards. Shared by both sides so they can't drift apart.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fat/fat_image_support.h"
#include "fat/volume.h"

namespace fat_card {

struct Card {
  const char* file;     // in the host's scratch directory
  const char* device;   // in the guest
  const char* mounted;  // what a user mounts: the partition, or the device itself
  uint32_t partition;   // the FAT partition OpenImage picks on its own, 0 for none
};

// A camera's card, partitioned, FAT32; and a stick formatted without a
// partition table, FAT16.
inline const Card kCards[] = {
    {"card.img", "/dev/ubdb", "/dev/ubdb1", 1},
    {"stick.img", "/dev/ubdc", "/dev/ubdc", 0},
};

inline void PrintTo(const Card& card, std::ostream* out) {
  *out << card.device;
}

inline constexpr char kFolder[] = "/Games/Vorlund dir";
inline constexpr char kOtherName[] = "A long file name.dat";

// Before: put there by mtools.
inline std::vector<uint8_t> Original() {
  return fat_test::Pattern(30000, 11);
}
inline std::vector<uint8_t> FolderOriginal() {
  return fat_test::Pattern(40000, 12);
}
inline std::vector<uint8_t> OlderBackup() {
  return fat_test::Pattern(5000, 13);
}
inline std::vector<uint8_t> Other() {
  return fat_test::Pattern(7000, 14);
}
// After: the root's VORLUND.EXE replaced as S does, the folder's one kept
// as VORLUND.OLD and a new VORLUND.EXE made beside it as K does.
inline std::vector<uint8_t> Replaced() {
  return fat_test::Pattern(45000, 15);
}
inline std::vector<uint8_t> Kept() {
  return fat_test::Pattern(38000, 16);
}

// The real program's case, on the first card: a target made by the sample
// maker, and the change --set makes to it.
inline constexpr char kProgramFile[] = "/Games/VORLUND/VORLUND.EXE";
inline constexpr char kProgramChange[] = "border=red,reports=yellow";

// When the guest's writes say they happened (the volume keeps two seconds).
inline constexpr fat::DateTime kWhen{2026, 12, 17, 6, 12, 34};

// The floppy the guest attaches to loop devices, and what S leaves on it.
inline constexpr char kFloppy[] = "floppy.img";
// A copy of it as a card with the switch on write-protect, after the cards.
inline constexpr char kLockedCard[] = "locked.img";
inline constexpr char kLockedDevice[] = "/dev/ubdd";
inline std::vector<uint8_t> FloppyReplaced() {
  return fat_test::Pattern(20000, 17);
}

}  // namespace fat_card
