#include "target/target_image.h"

namespace tintwell {

LocateResult LocateTarget(DosFs& fs, TargetFile& file, Access access) {
  DirEntry entry;
  bool found = DosFindFirst(fs, kTargetName, kAttrArchive, entry);
  DosTakeStatus(fs);  // a failed search is simply "not found"
  uint8_t allowed = access == Access::ReadOnly ? kAttrArchive | kAttrReadOnly : kAttrArchive;
  if (!found || (entry.attributes & ~allowed) != 0) return LocateResult::NotFound;
  if (entry.size > kImageCapacity) return LocateResult::TooLarge;
  static_assert(sizeof file.name == sizeof entry.name);
  for (int i = 0; i < kNameCapacity; ++i) file.name[i] = entry.name[i];
  file.size = entry.size;
  return LocateResult::Found;
}

bool LoadTarget(DosFs& fs, TargetFile& file, TargetImage& image, Access access) {
  FileHandle handle =
      access == Access::ReadOnly ? DosOpenReading(fs, file.name) : DosOpen(fs, file.name);
  // Another program may have changed the file since it was located.
  bool unchanged =
      IsOpen(handle) && DosFactsOf(fs, handle, file.loaded) && file.loaded.size == file.size;
  // No more than the image holds: LocateTarget refused anything larger.
  const auto length = static_cast<uint16_t>(file.size);
  if (unchanged && length > 0) DosRead(fs, handle, image.bytes, length);
  DosClose(fs, handle);
  if (DosTakeStatus(fs) != 0 || !unchanged) return false;
  image.length = length;
  file.digest = ContinueDigest(kDigestStart, image.bytes, image.length);
  return true;
}

uint64_t ContinueDigest(uint64_t digest, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) digest = (digest ^ bytes[i]) * 0x100000001b3;
  return digest;
}

bool SameFile(const FileFacts& now, const FileFacts& then) {
  // The change time moves with every write, rename, link or change of
  // mode, even where a program puts the modification time back.
  return now.kind == FileKind::Regular && now.kind == then.kind && now.volume == then.volume &&
         now.serial == then.serial && now.size == then.size && now.modified == then.modified &&
         now.changed == then.changed;
}

}  // namespace tintwell
