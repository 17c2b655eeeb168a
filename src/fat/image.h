// Opening a disk image for the FAT code: the file or device, its locks, the
// container (raw, fixed or dynamic VHD, or a virtual machine's disk served by
// qemu-nbd), the partition table and the window of the chosen FAT volume, in
// one struct held for the whole run.
//
//   fat::Image image;
//   switch (fat::OpenImage(path, partition, image)) {
//     case fat::ImageStatus::kOpened: ... use image.found.window ...;
//                                     fat::CloseImage(image); break;
//     default: word image.refusal (and the facts it points to) for the user;
//   }
//
// Nothing is written while an image is opened, nothing here allocates, and
// nothing here is worded for a user: a refusal is a reason and its facts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/detect.h"
#include "fat/disk.h"
#include "fat/image_file.h"
#include "fat/nbd_disk.h"
#include "fat/partitions.h"
#include "fat/vhd.h"
#include "fat/vm_disk.h"

namespace fat {

enum class ImageStatus : uint8_t {
  kOpened,
  kCannotOpen,  // the file can't be opened: Image::error holds why
  kInUse,       // another program holds it: Image::refusal says who, where told
  kMounted,     // the system has it mounted: Image::file.place names where
  kAttached,    // a loop device has the file: Image::file.place names it
  kRefused,     // no image the program can use, or no such FAT partition
  kReadError,   // the file failed a read
};

// The last four through qemu-nbd, where the system can run it.
enum class ImageFormat : uint8_t { kRaw, kVhdFixed, kVhdDynamic, kQcow2, kVdi, kVmdk, kVhdx };

// Why an image was refused, beside its ImageStatus.
enum class ImageReason : uint8_t {
  kNone,
  kUnreadable,       // a read failed
  kContainer,        // a virtual machine's disk, not served here: ImageDisk::format
  kTooSmall,         // shorter than a sector
  kDifferencingVhd,  // needs its parent disk
  kVhdDamaged,       // its footer or header
  kVhdBadTable,      // ImageDisk::container.tableFault says how
  kEmptyDisk,
  kNoTable,  // a partition asked of a disk that is one volume: partition
  kGpt,
  kHolds,            // the whole disk holds another file system: holds
  kDos1Floppy,       // no BPB
  kNoVolume,         // no FAT volume and no partition table
  kNoPartitions,     // a table without partitions
  kNoFatPartition,   // ImageDisk::partitions lists them
  kNoSuchPartition,  // partition; listed
  kPartitionNotFat,  // partition; listed
  kPartitionHolds,   // partition holds another file system: holds
  kInUse,            // a lock; ImageFile::locker names its holder where told
  kNotAnImage,       // other
  kCannotOpen,       // Image::error
  kServerFailed,     // qemu-nbd could not open the disk of kind served
};

// The facts of a refusal, for the caller to word.
struct ImageRefusal {
  ImageReason reason = ImageReason::kNone;
  uint32_t partition = 0;
  Found holds = Found::kUnknown;  // exFAT or NTFS
  Found served = Found::kUnknown;
  OtherFile other = OtherFile::kCharacterDevice;
  // What each listed partition holds where its type covers two file
  // systems (07: exFAT or NTFS), else kUnknown: the type's own name.
  Found contents[kMaxPartitions] = {};
};

// A disk found in storage and the FAT volume chosen on it.
struct ImageDisk {
  ImageFormat format = ImageFormat::kRaw;
  VhdDisk container;  // a raw image uses its flat part alone
  Disk disk;
  PartitionTable partitions;  // empty for an unpartitioned volume
  uint32_t partition = 0;     // the chosen one's number; 0: the disk is the volume
  // The chosen volume. Writable when the file is: a user who may not write
  // the image gets a read-only disk, not a refusal.
  Window window;
};

// The whole of an opened image. It must stay where it was opened: the
// disk and window point into it.
struct Image {
  ImageFile file;
  // A virtual machine's disk: the files qemu-nbd writes, and the link to it.
  VmFiles vmFiles;
  NbdLink nbd;
  // Why such a disk was refused (check kUsable when it was not), or the
  // program found holding one of its files for writing (holderFound), for
  // the caller to word.
  VmProblem vmProblem;
  bool holderFound = false;
  Holder holder;
  // Opened to read, what a save would meet, for a dry run to say: a holder
  // (in holder), one of QEMU's programs holding it against writers, or the
  // need of a repair.
  bool saveWouldMeetHolder = false;
  bool saveWouldMeetQemu = false;
  bool saveWouldMeetRepair = false;  // QEMU marked it corrupt
  ImageDisk found;
  int error = 0;  // errno or GetLastError() for kCannotOpen
  ImageStatus status = ImageStatus::kOpened;
  ImageRefusal refusal;
};

// Finds the FAT volume in storage: partition 0 picks the first FAT
// partition, or the whole disk when it has no partition table; another
// number picks that partition. Anything but kOpened leaves why in refusal.
ImageStatus FindVolume(const Storage& storage, uint32_t partition, ImageDisk& found,
                       ImageRefusal& refusal);

// Opens path, locks it for the run and finds its FAT volume. Anything but
// kOpened leaves the file closed and the facts for the caller to word: in
// refusal, with those it names; for kMounted and kAttached in file.place;
// for a virtual machine's disk in vmProblem or holder. status keeps what it
// returned. readOnly: nothing will be written; a disk served by qemu-nbd is
// then served read-only, and shares QEMU's locks with other readers.
ImageStatus OpenImage(const char* path, uint32_t partition, Image& image,
                      ImageUse use = ImageUse::kWriting);
void CloseImage(Image& image);

}  // namespace fat
