#include "fat/image.h"

#include <cstdio>
#include <cstring>

#include "fat/detect.h"

namespace fat {
namespace {

ImageStatus Refuse(ImageRefusal& refusal, ImageReason reason) {
  refusal.reason = reason;
  return reason == ImageReason::kUnreadable ? ImageStatus::kReadError : ImageStatus::kRefused;
}

ImageFormat ContainerFormat(Found found) {
  switch (found) {
    case Found::kQcow2: return ImageFormat::kQcow2;
    case Found::kVdi: return ImageFormat::kVdi;
    case Found::kVmdk: return ImageFormat::kVmdk;
    case Found::kVhdx: return ImageFormat::kVhdx;
    default: return ImageFormat::kRaw;
  }
}

// What each partition holds where its type alone doesn't tell, read while
// the disk is still open: the refusal that lists them outlives it.
void NoteContents(const ImageDisk& found, ImageRefusal& refusal) {
  for (uint32_t i = 0; i < found.partitions.count; ++i) {
    const Partition& partition = found.partitions.entries[i];
    refusal.contents[i] = Found::kUnknown;
    uint8_t sector[512];
    if (partition.type == 0x07 && partition.count > 0 &&
        found.disk.read(found.disk.context, partition.first, 1, sector)) {
      const Found inside = IdentifyVolume(sector);
      if (inside == Found::kExfat || inside == Found::kNtfs) refusal.contents[i] = inside;
    }
  }
}

ImageStatus ChoosePartition(uint32_t number, ImageDisk& found, ImageRefusal& refusal) {
  const PartitionTable& table = found.partitions;
  if (table.count == 0) return Refuse(refusal, ImageReason::kNoPartitions);
  const Partition* chosen = nullptr;
  for (uint32_t i = 0; i < table.count && chosen == nullptr; ++i) {
    const Partition& partition = table.entries[i];
    if (number == 0 ? IsFatType(partition.type) : partition.number == number) chosen = &partition;
  }
  if (chosen == nullptr || !IsFatType(chosen->type)) {
    NoteContents(found, refusal);
    refusal.partition = chosen != nullptr ? chosen->number : number;
    return Refuse(refusal, chosen != nullptr ? ImageReason::kPartitionNotFat
                           : number == 0     ? ImageReason::kNoFatPartition
                                             : ImageReason::kNoSuchPartition);
  }
  uint8_t sector[512];
  if (!found.disk.read(found.disk.context, chosen->first, 1, sector)) {
    return Refuse(refusal, ImageReason::kUnreadable);
  }
  const Found inside = IdentifyVolume(sector);
  if (inside == Found::kExfat || inside == Found::kNtfs) {
    refusal.partition = chosen->number;
    refusal.holds = inside;
    return Refuse(refusal, ImageReason::kPartitionHolds);
  }
  found.partition = chosen->number;
  found.window = Window{&found.disk, chosen->first, chosen->count};
  return ImageStatus::kOpened;
}

#if TINTWELL_NBD
Found ContainerKind(ImageFormat format) {
  switch (format) {
    case ImageFormat::kQcow2: return Found::kQcow2;
    case ImageFormat::kVdi: return Found::kVdi;
    case ImageFormat::kVmdk: return Found::kVmdk;
    case ImageFormat::kVhdx: return Found::kVhdx;
    default: return Found::kUnknown;
  }
}

// A virtual machine's disk, its file closed and unlocked: looked at, then
// served by qemu-nbd, which takes QEMU's locks on every file it opens. A
// refusal leaves its facts in image.vmProblem, image.holder or
// image.refusal.
ImageStatus OpenVmImage(const char* path, Found kind, uint32_t partition, bool readOnly,
                        Image& image) {
  image.found.format = ContainerFormat(kind);
  image.holderFound = false;
  VmProblem& problem = image.vmProblem;
  if (InspectVmDisk(path, kind, image.vmFiles, problem) != VmCheck::kUsable) {
    return ImageStatus::kRefused;
  }
  const VmFiles& files = image.vmFiles;
  // Read as it is; a save (and a dry run, which says what the save would
  // meet) is refused.
  image.saveWouldMeetRepair = readOnly && files.corrupt;
  if (!readOnly && files.corrupt) {
    problem.check = VmCheck::kNeedsRepair;
    std::snprintf(problem.name, sizeof problem.name, "%s", path);
    return ImageStatus::kRefused;
  }
  // No write bit for a file's owner, or a kind QEMU won't write in place:
  // read-only, for root too.
  const bool mayWrite = files.writable && !files.readOnlyKind;
  const bool writes = !readOnly && mayWrite;
  // Served read-only for a run that only reads, it still counts as
  // writable where a save would find it so (a dry run refuses the same).
  image.file.wouldWrite = readOnly && mayWrite;
  image.saveWouldMeetHolder = image.saveWouldMeetQemu = false;
  if (image.file.wouldWrite) {
    // Looked at before our own qemu-nbd holds the disk.
    image.saveWouldMeetHolder = FindVmWriter(files, image.holder);
    image.saveWouldMeetQemu = !image.saveWouldMeetHolder && QemuHoldsAgainstWriting(files);
    if (image.saveWouldMeetQemu) FindVmOpener(files, image.file.locker);
  }
  if (writes) {
    // A program that holds a file open for writing without a lock would
    // write over what is saved here; it is looked for again at the first
    // write. One of QEMU's that holds it against writers would refuse
    // qemu-nbd at that write.
    if (FindVmWriter(files, image.holder)) {
      image.holderFound = true;
      return ImageStatus::kInUse;
    }
    if (QemuHoldsAgainstWriting(files)) {
      FindVmOpener(files, image.file.locker);
      image.refusal.reason = ImageReason::kInUse;
      return ImageStatus::kInUse;
    }
  }
  switch (StartNbd(path, QemuFormatName(kind), !writes, files, image.nbd)) {
    case NbdStatus::kOpened: break;
    case NbdStatus::kMissing:
      problem.check = VmCheck::kNoServer;
      std::snprintf(problem.name, sizeof problem.name, "%s", path);
      return ImageStatus::kRefused;
    case NbdStatus::kInUse:
      FindVmOpener(files, image.file.locker);
      image.refusal.reason = ImageReason::kInUse;
      return ImageStatus::kInUse;
    case NbdStatus::kFailed:
      image.refusal.served = kind;
      return Refuse(image.refusal, ImageReason::kServerFailed);
  }
  // A disk whose served first sector is itself a container's header: its
  // own map points back into its header.
  uint8_t head[512];
  if (image.nbd.storage.size >= sizeof head && ReadBytes(image.nbd.storage, 0, sizeof head, head) &&
      IdentifyContainer(head) != Found::kUnknown) {
    StopNbd(image.nbd);
    problem.check = VmCheck::kDamaged;
    std::snprintf(problem.name, sizeof problem.name, "%s", path);
    return ImageStatus::kRefused;
  }
  const ImageStatus status = FindVolume(image.nbd.storage, partition, image.found, image.refusal);
  image.found.format = ContainerFormat(kind);
  if (status != ImageStatus::kOpened) StopNbd(image.nbd);
  return status;
}
#endif

}  // namespace

ImageStatus FindVolume(const Storage& storage, uint32_t partition, ImageDisk& found,
                       ImageRefusal& refusal) {
  found.partitions.count = 0;
  found.partition = 0;
  found.window = Window{};
  refusal = ImageRefusal{};
  // A container's header may be shorter than a sector: a VMDK's
  // descriptor is text of a few lines.
  uint8_t head[512] = {};
  const auto headSize =
      static_cast<uint32_t>(storage.size < sizeof head ? storage.size : sizeof head);
  if (headSize > 0 && !ReadBytes(storage, 0, headSize, head)) {
    return Refuse(refusal, ImageReason::kUnreadable);
  }
  const Found container = headSize >= 4 ? IdentifyContainer(head) : Found::kUnknown;
  if (container != Found::kUnknown) {
    found.format = ContainerFormat(container);
    return Refuse(refusal, ImageReason::kContainer);
  }
  if (storage.size < 512) return Refuse(refusal, ImageReason::kTooSmall);
  switch (ProbeVhd(storage, found.container)) {
    case VhdKind::kDifferencing: return Refuse(refusal, ImageReason::kDifferencingVhd);
    case VhdKind::kDamaged: return Refuse(refusal, ImageReason::kVhdDamaged);
    case VhdKind::kBadTable: return Refuse(refusal, ImageReason::kVhdBadTable);
    case VhdKind::kUnreadable: return Refuse(refusal, ImageReason::kUnreadable);
    case VhdKind::kFixed:
      found.format = ImageFormat::kVhdFixed;
      MakeVhdDisk(found.container, found.disk);
      break;
    case VhdKind::kDynamic:
      found.format = ImageFormat::kVhdDynamic;
      MakeVhdDisk(found.container, found.disk);
      break;
    case VhdKind::kNone:
      found.format = ImageFormat::kRaw;
      MakeRawDisk(storage, found.container, found.disk);
      break;
  }
  const Disk& disk = found.disk;
  uint8_t sectors[2][512];
  const uint32_t count = disk.sectorCount >= 2 ? 2 : static_cast<uint32_t>(disk.sectorCount);
  if (count == 0) return Refuse(refusal, ImageReason::kEmptyDisk);
  if (!disk.read(disk.context, 0, count, sectors[0])) {
    return Refuse(refusal, ImageReason::kUnreadable);
  }
  switch (const Found identified =
              IdentifyDisk(sectors[0], count == 2 ? sectors[1] : nullptr, disk.sectorCount)) {
    case Found::kFatVolume:
      if (partition != 0) {
        refusal.partition = partition;
        return Refuse(refusal, ImageReason::kNoTable);
      }
      found.window = Window{&found.disk, 0, disk.sectorCount};
      return ImageStatus::kOpened;
    case Found::kPartitioned: break;
    case Found::kGpt: return Refuse(refusal, ImageReason::kGpt);
    case Found::kExfat:
    case Found::kNtfs: refusal.holds = identified; return Refuse(refusal, ImageReason::kHolds);
    case Found::kDos1Floppy: return Refuse(refusal, ImageReason::kDos1Floppy);
    default: return Refuse(refusal, ImageReason::kNoVolume);
  }
  switch (ReadPartitions(disk, sectors[0], found.partitions)) {
    case TableStatus::kRead: break;
    case TableStatus::kGpt: return Refuse(refusal, ImageReason::kGpt);
    case TableStatus::kReadError: return Refuse(refusal, ImageReason::kUnreadable);
    case TableStatus::kNotATable: return Refuse(refusal, ImageReason::kNoVolume);
  }
  return ChoosePartition(partition, found, refusal);
}

namespace {

ImageStatus OpenWhole(const char* path, uint32_t partition, Image& image, ImageUse use) {
  image.error = 0;
  image.found.format = ImageFormat::kRaw;
  image.vmProblem.check = VmCheck::kUsable;
  image.holderFound = image.saveWouldMeetHolder = image.saveWouldMeetQemu = false;
  image.saveWouldMeetRepair = false;
  image.refusal = ImageRefusal{};
  const bool readOnly = use != ImageUse::kWriting;
  switch (OpenImageFile(path, image.file, image.error, use)) {
    case FileStatus::kOpened: break;
    case FileStatus::kInUse:
#if TINTWELL_NBD
      // QEMU's locks let readers share a disk; qemu-nbd judges them.
      if (const Found kind = PeekContainer(path); ContainerFormat(kind) != ImageFormat::kRaw) {
        return OpenVmImage(path, kind, partition, readOnly, image);
      }
#endif
      image.refusal.reason = ImageReason::kInUse;
      return ImageStatus::kInUse;
    case FileStatus::kMounted: return ImageStatus::kMounted;
    case FileStatus::kAttached: return ImageStatus::kAttached;
    case FileStatus::kNotAnImage:
      image.refusal.other = static_cast<OtherFile>(image.error);
      return Refuse(image.refusal, ImageReason::kNotAnImage);
    case FileStatus::kFailed:
      image.refusal.reason = ImageReason::kCannotOpen;
      return ImageStatus::kCannotOpen;
  }
  const ImageStatus status = FindVolume(image.file.storage, partition, image.found, image.refusal);
  if (status != ImageStatus::kOpened) {
    CloseImageFile(image.file);
#if TINTWELL_NBD
    if (const Found kind = ContainerKind(image.found.format); kind != Found::kUnknown) {
      image.refusal = ImageRefusal{};
      return OpenVmImage(path, kind, partition, readOnly, image);
    }
#else
    static_cast<void>(readOnly);
#endif
  }
  return status;
}

}  // namespace

ImageStatus OpenImage(const char* path, uint32_t partition, Image& image, ImageUse use) {
  image.status = OpenWhole(path, partition, image, use);
  return image.status;
}

void CloseImage(Image& image) {
  CloseImageFile(image.file);
#if TINTWELL_NBD
  StopNbd(image.nbd);
#endif
  image.found.window = Window{};
}

}  // namespace fat
