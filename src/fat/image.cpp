#include "fat/image.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fat/detect.h"

namespace fat {
namespace {

constexpr const char* kConvertHint = "qemu-img convert -O raw makes a raw image of it";

// printf into the line at used, never past its end.
void Append(char* line, size_t size, size_t& used, const char* format, ...) {
  if (used >= size) return;
  va_list arguments;
  va_start(arguments, format);
  const int wrote = std::vsnprintf(line + used, size - used, format, arguments);
  va_end(arguments);
  if (wrote > 0) used += static_cast<size_t>(wrote) < size - used ? wrote : size - used - 1;
}

ImageStatus Refuse(char* line, size_t size, const char* format, ...) {
  if (size > 0) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, size, format, arguments);
    va_end(arguments);
  }
  return ImageStatus::kRefused;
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

const char* ContainerName(Found found) {
  switch (found) {
    case Found::kQcow2: return "a qcow2 image";
    case Found::kVdi: return "a VDI image";
    case Found::kVmdk: return "a VMDK image";
    case Found::kVhdx: return "a VHDX image";
    default: return "an image";
  }
}

const char* TableFaultText(VhdTableFault fault) {
  switch (fault) {
    case VhdTableFault::kIntoHeader: return "its block table points into its header";
    case VhdTableFault::kIntoTable: return "its block table points into itself";
    case VhdTableFault::kIntoFooter: return "its block table points into its footer";
    case VhdTableFault::kPastEnd: return "its block table points past its end";
    case VhdTableFault::kBeforeBlocks:
      return "its block table points before the end of its header and table";
    case VhdTableFault::kOverlap: return "two of its blocks overlap";
    case VhdTableFault::kNone: break;
  }
  return "its block table";
}

// The name of what a partition holds: its type's, made exact for the one
// type that covers two file systems.
const char* PartitionName(const Disk& disk, const Partition& partition, char (&unknown)[16]) {
  if (partition.type == 0x07) {
    uint8_t sector[512];
    if (partition.count > 0 && disk.read(disk.context, partition.first, 1, sector)) {
      const Found found = IdentifyVolume(sector);
      if (found == Found::kExfat) return "exFAT";
      if (found == Found::kNtfs) return "NTFS";
    }
  }
  const char* name = PartitionTypeName(partition.type);
  if (name != nullptr) return name;
  std::snprintf(unknown, sizeof unknown, "type %02X", partition.type);
  return unknown;
}

void AppendList(const ImageDisk& found, char* line, size_t size, size_t& used) {
  Append(line, size, used, "; its partitions:");
  for (uint32_t i = 0; i < found.partitions.count; ++i) {
    const Partition& partition = found.partitions.entries[i];
    char unknown[16];
    Append(line, size, used, "%s %u %s (%02X)", i == 0 ? "" : ",", partition.number,
           PartitionName(found.disk, partition, unknown), partition.type);
  }
  Append(line, size, used, ".");
}

ImageStatus ChoosePartition(const char* name, uint32_t number, ImageDisk& found, char* line,
                            size_t size) {
  const PartitionTable& table = found.partitions;
  if (table.count == 0) {
    return Refuse(line, size, "%s: a partition table without partitions.", name);
  }
  const Partition* chosen = nullptr;
  for (uint32_t i = 0; i < table.count && chosen == nullptr; ++i) {
    const Partition& partition = table.entries[i];
    if (number == 0 ? IsFatType(partition.type) : partition.number == number) chosen = &partition;
  }
  size_t used = 0;
  if (chosen == nullptr) {
    if (number == 0) {
      Append(line, size, used, "%s has no FAT partition", name);
    } else {
      Append(line, size, used, "%s has no partition %u", name, number);
    }
    AppendList(found, line, size, used);
    return ImageStatus::kRefused;
  }
  char unknown[16];
  if (!IsFatType(chosen->type)) {
    Append(line, size, used, "%s: partition %u is %s (%02X), not FAT", name, chosen->number,
           PartitionName(found.disk, *chosen, unknown), chosen->type);
    AppendList(found, line, size, used);
    return ImageStatus::kRefused;
  }
  uint8_t sector[512];
  if (!found.disk.read(found.disk.context, chosen->first, 1, sector)) {
    Refuse(line, size, "%s can't be read.", name);
    return ImageStatus::kReadError;
  }
  const Found inside = IdentifyVolume(sector);
  if (inside == Found::kExfat || inside == Found::kNtfs) {
    return Refuse(line, size, "%s: partition %u holds %s, not FAT.", name, chosen->number,
                  inside == Found::kExfat ? "exFAT" : "NTFS");
  }
  found.partition = chosen->number;
  found.window = Window{&found.disk, chosen->first, chosen->count};
  return ImageStatus::kOpened;
}

// A path as the shell takes it back, quoted where it must be.
#if defined(_WIN32)
constexpr const char* kPlainInWords = "._/+-,=@%\\:";
#else
constexpr const char* kPlainInWords = "._/+-,=@%";
#endif
void AppendShellWord(char* line, size_t size, size_t& used, const char* word, size_t length) {
  bool plain = length > 0;
  for (size_t i = 0; i < length && plain; ++i) {
    const char c = word[i];
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr(kPlainInWords, c) != nullptr;
  }
  if (plain) {
    Append(line, size, used, "%.*s", static_cast<int>(length), word);
    return;
  }
#if defined(_WIN32)
  // The console's quotes; a name there holds no double quote.
  Append(line, size, used, "\"%.*s\"", static_cast<int>(length), word);
  return;
#endif
  Append(line, size, used, "'");
  for (size_t i = 0; i < length; ++i) {
    if (word[i] == '\'') {
      Append(line, size, used, "'\\''");
    } else {
      Append(line, size, used, "%c", word[i]);
    }
  }
  Append(line, size, used, "'");
}

// "convert it: qemu-img convert -O raw PATH COPY", the copy a raw image named
// after the disk.
void AppendConvert(char* line, size_t size, size_t& used, const char* path) {
  Append(line, size, used, "convert it: qemu-img convert -O raw ");
  const size_t length = std::strlen(path);
  AppendShellWord(line, size, used, path, length);
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') name = at + 1;
  }
  const char* dot = std::strrchr(name, '.');
  size_t stem = dot != nullptr && dot > name ? static_cast<size_t>(dot - path) : length;
  // A disk already named .img keeps its name; the copy gets another.
  const bool taken = std::strcmp(path + stem, ".img") == 0;
  char target[4200];
  std::snprintf(target, sizeof target, "%.*s%s", static_cast<int>(stem), path,
                taken ? "-raw.img" : ".img");
  Append(line, size, used, " ");
  AppendShellWord(line, size, used, target, std::strlen(target));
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
// refusal leaves its facts in image.vmProblem (or image.holder) and line
// empty.
ImageStatus OpenVmImage(const char* path, Found kind, uint32_t partition, bool readOnly,
                        Image& image, char* line, size_t size) {
  if (size > 0) line[0] = '\0';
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
      if (size > 0) std::snprintf(line, size, "%s is in use by another program.", path);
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
      if (size > 0) std::snprintf(line, size, "%s is in use by another program.", path);
      return ImageStatus::kInUse;
    case NbdStatus::kFailed:
      return Refuse(line, size, "%s: qemu-nbd could not open this %s disk.", path,
                    VmFormatName(kind));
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
  const ImageStatus status =
      FindVolume(image.nbd.storage, path, partition, image.found, line, size);
  image.found.format = ContainerFormat(kind);
  if (status != ImageStatus::kOpened) StopNbd(image.nbd);
  return status;
}
#endif

}  // namespace

ImageStatus FindVolume(const Storage& storage, const char* name, uint32_t partition,
                       ImageDisk& found, char* line, size_t size) {
  found.partitions.count = 0;
  found.partition = 0;
  found.window = Window{};
  if (size > 0) line[0] = '\0';
  // A container's header may be shorter than a sector: a VMDK's
  // descriptor is text of a few lines.
  uint8_t head[512] = {};
  const auto headSize =
      static_cast<uint32_t>(storage.size < sizeof head ? storage.size : sizeof head);
  if (headSize > 0 && !ReadBytes(storage, 0, headSize, head)) {
    Refuse(line, size, "%s can't be read.", name);
    return ImageStatus::kReadError;
  }
  const Found container = headSize >= 4 ? IdentifyContainer(head) : Found::kUnknown;
  if (container != Found::kUnknown) {
    found.format = ContainerFormat(container);
    size_t used = 0;
    Append(line, size, used, "%s is %s, which this program doesn't read; ", name,
           ContainerName(container));
    AppendConvert(line, size, used, name);
    Append(line, size, used, ".");
    return ImageStatus::kRefused;
  }
  if (storage.size < 512) {
    return Refuse(line, size, "%s is too small to be a disk image.", name);
  }
  switch (ProbeVhd(storage, found.container)) {
    case VhdKind::kDifferencing:
      return Refuse(line, size, "%s is a differencing VHD, which needs its parent disk; %s.", name,
                    kConvertHint);
    case VhdKind::kDamaged:
      return Refuse(line, size, "%s is a VHD whose footer or header is damaged.", name);
    case VhdKind::kBadTable:
      return Refuse(line, size, "%s is damaged: %s.", name,
                    TableFaultText(found.container.tableFault));
    case VhdKind::kUnreadable:
      Refuse(line, size, "%s can't be read.", name);
      return ImageStatus::kReadError;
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
  if (count == 0) return Refuse(line, size, "%s holds an empty disk.", name);
  if (!disk.read(disk.context, 0, count, sectors[0])) {
    Refuse(line, size, "%s can't be read.", name);
    return ImageStatus::kReadError;
  }
  switch (IdentifyDisk(sectors[0], count == 2 ? sectors[1] : nullptr, disk.sectorCount)) {
    case Found::kFatVolume:
      if (partition != 0) {
        return Refuse(line, size,
                      "%s has no partition %u: it has no partition table, the whole disk is one "
                      "FAT volume.",
                      name, partition);
      }
      found.window = Window{&found.disk, 0, disk.sectorCount};
      return ImageStatus::kOpened;
    case Found::kPartitioned: break;
    case Found::kGpt:
      return Refuse(line, size, "%s is a GPT disk; only MBR partition tables are read.", name);
    case Found::kExfat: return Refuse(line, size, "%s holds exFAT, not FAT.", name);
    case Found::kNtfs: return Refuse(line, size, "%s holds NTFS, not FAT.", name);
    case Found::kDos1Floppy:
      return Refuse(line, size,
                    "%s is a DOS 1.x floppy without a BPB, which this program doesn't read.", name);
    default: return Refuse(line, size, "%s holds no FAT volume or MBR partition table.", name);
  }
  switch (ReadPartitions(disk, sectors[0], found.partitions)) {
    case TableStatus::kRead: break;
    case TableStatus::kGpt:
      return Refuse(line, size, "%s is a GPT disk; only MBR partition tables are read.", name);
    case TableStatus::kReadError:
      Refuse(line, size, "%s can't be read.", name);
      return ImageStatus::kReadError;
    case TableStatus::kNotATable:
      return Refuse(line, size, "%s holds no FAT volume or MBR partition table.", name);
  }
  return ChoosePartition(name, partition, found, line, size);
}

namespace {

ImageStatus OpenWhole(const char* path, uint32_t partition, Image& image, char* line, size_t size,
                      ImageUse use) {
  if (size > 0) line[0] = '\0';
  image.error = 0;
  image.found.format = ImageFormat::kRaw;
  image.vmProblem.check = VmCheck::kUsable;
  image.holderFound = image.saveWouldMeetHolder = image.saveWouldMeetQemu = false;
  image.saveWouldMeetRepair = false;
  const bool readOnly = use != ImageUse::kWriting;
  switch (OpenImageFile(path, image.file, image.error, use)) {
    case FileStatus::kOpened: break;
    case FileStatus::kInUse:
#if TINTWELL_NBD
      // QEMU's locks let readers share a disk; qemu-nbd judges them.
      if (const Found kind = PeekContainer(path); ContainerFormat(kind) != ImageFormat::kRaw) {
        return OpenVmImage(path, kind, partition, readOnly, image, line, size);
      }
#endif
      if (size > 0) std::snprintf(line, size, "%s is in use by another program.", path);
      return ImageStatus::kInUse;
    case FileStatus::kMounted: return ImageStatus::kMounted;
    case FileStatus::kAttached: return ImageStatus::kAttached;
    case FileStatus::kNotAnImage: {
      const auto kind = static_cast<OtherFile>(image.error);
      const char* what = kind == OtherFile::kCharacterDevice ? "a character device"
                         : kind == OtherFile::kNamedPipe     ? "a named pipe"
                                                             : "a socket";
      if (size > 0) std::snprintf(line, size, "%s is not a disk image (%s).", path, what);
      return ImageStatus::kRefused;
    }
    case FileStatus::kFailed: {
      char reason[256];
      DescribeFileError(image.error, reason, sizeof reason);
      if (size > 0) std::snprintf(line, size, "%s: %s.", path, reason);
      return ImageStatus::kCannotOpen;
    }
  }
  const ImageStatus status =
      FindVolume(image.file.storage, path, partition, image.found, line, size);
  if (status != ImageStatus::kOpened) {
    CloseImageFile(image.file);
#if TINTWELL_NBD
    if (const Found kind = ContainerKind(image.found.format); kind != Found::kUnknown) {
      return OpenVmImage(path, kind, partition, readOnly, image, line, size);
    }
#else
    static_cast<void>(readOnly);
#endif
  }
  return status;
}

}  // namespace

ImageStatus OpenImage(const char* path, uint32_t partition, Image& image, char* line, size_t size,
                      ImageUse use) {
  image.status = OpenWhole(path, partition, image, line, size, use);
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
