#include "target/target_image.h"

namespace tintwell {

namespace {

// What an entry of the name is when no ordinary file answers to it; a
// second search, made only then, so that which file is found stays DOS's.
LocateResult WhyNotFound(DosFs& fs, const char* name) {
  DirEntry entry;
  bool found = DosFindFirst(fs, name, kAttrHidden | kAttrSystem | kAttrDirectory, entry);
  DosTakeStatus(fs);
  if (!found) return LocateResult::NotFound;
  if ((entry.attributes & kAttrDirectory) != 0) return LocateResult::Directory;
  FileFacts facts;
  bool looked = DosLookup(fs, entry.name, facts);
  DosTakeStatus(fs);
  if (looked && facts.kind != FileKind::Regular) return LocateResult::NotOrdinary;
  return LocateResult::HiddenOrSystem;
}

}  // namespace

LocateResult LocateTarget(DosFs& fs, TargetFile& file, Access access, const char* name) {
  DirEntry entry;
  bool found = DosFindFirst(fs, name, kAttrArchive, entry);
  DosTakeStatus(fs);  // a failed search is simply "not found"
  if (!found) return WhyNotFound(fs, name);
  uint8_t allowed = access == Access::ReadOnly ? kAttrArchive | kAttrReadOnly : kAttrArchive;
  if ((entry.attributes & ~allowed) != 0) {
    return (entry.attributes & ~allowed) == kAttrReadOnly ? LocateResult::ReadOnly
                                                          : LocateResult::NotFound;
  }
  if (entry.size > kImageCapacity) return LocateResult::TooLarge;
  static_assert(sizeof file.name == sizeof entry.name);
  for (int i = 0; i < kNameCapacity; ++i) file.name[i] = entry.name[i];
  file.size = entry.size;
  return LocateResult::Found;
}

bool LoadTarget(DosFs& fs, TargetFile& file, TargetImage& image, Access access, int* failure) {
  FileHandle handle =
      access == Access::ReadOnly ? DosOpenReading(fs, file.name) : DosOpen(fs, file.name);
  // Another program may have changed the file since it was located.
  bool unchanged =
      IsOpen(handle) && DosFactsOf(fs, handle, file.loaded) && file.loaded.size == file.size;
  // No more than the image holds: LocateTarget refused anything larger.
  const auto length = static_cast<uint16_t>(file.size);
  if (unchanged && length > 0) DosRead(fs, handle, image.bytes, length);
  DosClose(fs, handle);
  int status = DosTakeStatus(fs);
  if (status != 0 || !unchanged) {
    if (failure != nullptr) *failure = status != 0 ? status : kChangedWhileRead;
    return false;
  }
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
