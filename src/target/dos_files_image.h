// The file layer over a FAT volume inside a disk image: a backend beside the
// platform's own files, chosen at run time. Names are the entries' 8.3
// names; attributes, sizes, dates and times are the entries' own; writes go
// through the volume's crash-safe steps, so that a replacement never exists
// half-written under the target's name.
//
//   static ImageFiles files;  // set aside before the run starts
//   char line[fat::kImageLineSize];
//   if (OpenImageFiles(files, path, partition, directory, line, sizeof line) != ImageOpen::kOpened)
//     print line, status 2;
//   UseImageFiles(fs, files);  // then every Dos* call works in the image
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/image.h"
#include "fat/volume.h"
#include "target/dos_files.h"

namespace tintwell {

// A few files open at once: a save holds a replacement and looks at one
// other file at a time.
inline constexpr int kImageHandles = 4;
// The largest file read or written whole: more than the target may be.
inline constexpr uint32_t kImageFileCapacity = 65536;
// A directory path inside the image, as -C options give it.
inline constexpr size_t kImagePathCapacity = 1024;

struct ImageHandle {
  bool open = false;
  bool writable = false;
  bool replacement = false;  // new content that has no entry yet
  fat::Entry entry;          // as opened; none for a replacement
  uint32_t position = 0;
  bool pending = false;  // written but not yet on the volume
  uint32_t length = 0;   // of the pending content
};

// Everything a run in an image needs, set aside before it starts. It must
// stay where it was opened: the volume points into the image.
struct ImageFiles {
  fat::Image image;
  fat::Volume volume;
  fat::Entry directory;
  bool opened = false;
  ImageHandle handles[kImageHandles];
  // One file's content read whole, and one file's new content being written.
  int reader = -1;
  uint8_t reading[kImageFileCapacity] = {};
  int writer = -1;
  uint8_t writing[kImageFileCapacity] = {};
};

enum class ImageOpen : uint8_t { kOpened, kRefused, kInUse, kNoDirectory };

// Opens path (partition 0: the first FAT volume, or the whole disk) and
// the directory directory names inside it ("" the root); anything but
// kOpened leaves everything closed and one line for the user in line,
// naming the file and what was found.
// Without forWriting the image is only read, and shared with other readers;
// its files then count as writable where a run that writes would find them
// so, so that what is refused stays the same.
ImageOpen OpenImageFiles(ImageFiles& files, const char* path, uint32_t partition,
                         const char* directory, char* line, size_t lineSize,
                         bool forWriting = true);
void CloseImageFiles(ImageFiles& files);

// Joins -C directories as they stack, each relative to the one before and
// one that begins with '/' or '\' from the root; false when too long.
bool JoinImagePath(const char* const* directories, int count, char (&path)[kImagePathCapacity]);

// Makes fs work in files' directory from now on.
void UseImageFiles(DosFs& fs, ImageFiles& files);

}  // namespace tintwell
