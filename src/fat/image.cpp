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

const char* ContainerName(Found found) {
  switch (found) {
    case Found::kQcow2: return "a qcow2 image";
    case Found::kVdi: return "a VDI image";
    case Found::kVmdk: return "a VMDK image";
    case Found::kVhdx: return "a VHDX image";
    default: return "an image";
  }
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

}  // namespace

ImageStatus FindVolume(const Storage& storage, const char* name, uint32_t partition,
                       ImageDisk& found, char* line, size_t size) {
  found.partitions.count = 0;
  found.partition = 0;
  found.window = Window{};
  if (size > 0) line[0] = '\0';
  if (storage.size < 512) {
    return Refuse(line, size, "%s is too small to be a disk image.", name);
  }
  uint8_t head[512];
  if (!ReadBytes(storage, 0, sizeof head, head)) {
    Refuse(line, size, "%s can't be read.", name);
    return ImageStatus::kReadError;
  }
  const Found container = IdentifyContainer(head);
  if (container != Found::kUnknown) {
    return Refuse(line, size, "%s is %s, which this program doesn't read; %s.", name,
                  ContainerName(container), kConvertHint);
  }
  switch (ProbeVhd(storage, found.container)) {
    case VhdKind::kDifferencing:
      return Refuse(line, size, "%s is a differencing VHD, which needs its parent disk; %s.", name,
                    kConvertHint);
    case VhdKind::kDamaged:
      return Refuse(line, size, "%s is a VHD whose footer or header is damaged.", name);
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

ImageStatus OpenImage(const char* path, uint32_t partition, Image& image, char* line, size_t size,
                      bool forWriting) {
  image.error = 0;
  switch (OpenImageFile(path, image.file, image.error, forWriting)) {
    case FileStatus::kOpened: break;
    case FileStatus::kInUse:
      if (size > 0) std::snprintf(line, size, "%s is in use by another program.", path);
      return ImageStatus::kInUse;
    case FileStatus::kFailed: {
      char reason[256];
      DescribeFileError(image.error, reason, sizeof reason);
      if (size > 0) std::snprintf(line, size, "%s: %s.", path, reason);
      return ImageStatus::kCannotOpen;
    }
  }
  const ImageStatus status =
      FindVolume(image.file.storage, path, partition, image.found, line, size);
  if (status != ImageStatus::kOpened) CloseImageFile(image.file);
  return status;
}

void CloseImage(Image& image) {
  CloseImageFile(image.file);
  image.found.window = Window{};
}

}  // namespace fat
