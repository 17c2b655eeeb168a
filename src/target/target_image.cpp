#include "target/target_image.h"

#include <sys/stat.h>

namespace tintwell {

LocateResult LocateTarget(DosFs& fs, TargetFile& file) {
  DirEntry entry;
  bool found = DosFindFirst(fs, kTargetName, kAttrArchive, entry);
  DosTakeStatus(fs);  // a failed search is simply "not found"
  if (!found || (entry.attributes != kAttrArchive && entry.attributes != 0)) {
    return LocateResult::NotFound;
  }
  if (entry.size > kImageCapacity) return LocateResult::TooLarge;
  static_assert(sizeof file.name == sizeof entry.name);
  for (int i = 0; i < kNameCapacity; ++i) file.name[i] = entry.name[i];
  file.size = entry.size;
  file.length = static_cast<uint16_t>(entry.size);
  return LocateResult::Found;
}

bool LoadTarget(DosFs& fs, const TargetFile& file, TargetImage& image) {
  int handle = DosOpen(fs, file.name);
  // Another program may have changed the file since it was located.
  struct stat facts {};
  bool unchanged = handle >= 0 && fstat(handle, &facts) == 0 &&
                   static_cast<uint64_t>(facts.st_size) == file.size;
  if (unchanged && file.length > 0) DosRead(fs, handle, image.bytes, file.length);
  DosClose(fs, handle);
  if (DosTakeStatus(fs) != 0 || !unchanged) return false;
  image.length = file.length;
  return true;
}

}  // namespace tintwell
