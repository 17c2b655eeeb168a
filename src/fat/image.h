// Opening a disk image for the FAT code: the file or device, its locks, the
// container (raw, fixed or dynamic VHD, or a virtual machine's disk served by
// qemu-nbd), the partition table and the window of the chosen FAT volume, in
// one struct held for the whole run.
//
//   fat::Image image;
//   char line[fat::kImageLineSize];
//   switch (fat::OpenImage(path, partition, image, line, sizeof line)) {
//     case fat::ImageStatus::kOpened: ... use image.found.window ...;
//                                     fat::CloseImage(image); break;
//     default: print line; exit with status 2;
//   }
//
// Nothing is written while an image is opened, and nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/disk.h"
#include "fat/image_file.h"
#include "fat/nbd_disk.h"
#include "fat/partitions.h"
#include "fat/vhd.h"
#include "fat/vm_disk.h"

namespace fat {

// Room for any line built here with a path of up to 4,096 bytes.
inline constexpr size_t kImageLineSize = 4096 + 512;

enum class ImageStatus : uint8_t {
  kOpened,
  kCannotOpen,  // the file can't be opened: Image::error holds why
  kInUse,       // "FILE is in use by another program."
  kMounted,     // the system has it mounted: Image::file.place names where
  kAttached,    // a loop device has the file: Image::file.place names it
  kRefused,     // no image the program can use, or no such FAT partition
  kReadError,   // the file failed a read
};

// The last four through qemu-nbd, where the system can run it.
enum class ImageFormat : uint8_t { kRaw, kVhdFixed, kVhdDynamic, kQcow2, kVdi, kVmdk, kVhdx };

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
};

// Finds the FAT volume in storage: partition 0 picks the first FAT
// partition, or the whole disk when it has no partition table; another
// number picks that partition. name stands for the file in line.
ImageStatus FindVolume(const Storage& storage, const char* name, uint32_t partition,
                       ImageDisk& found, char* line, size_t lineSize);

// Opens path, locks it for the run and finds its FAT volume. Anything but
// kOpened leaves the file closed and one line for the user in line, naming
// the file and what was found; or line empty and the facts for the caller
// to word: for kMounted and kAttached in file.place, for a virtual
// machine's disk in vmProblem or holder. status keeps what it returned. readOnly: nothing will be
// written; a disk served by qemu-nbd is then served read-only, and shares QEMU's locks with other
// readers.
ImageStatus OpenImage(const char* path, uint32_t partition, Image& image, char* line,
                      size_t lineSize, ImageUse use = ImageUse::kWriting);
void CloseImage(Image& image);

}  // namespace fat
