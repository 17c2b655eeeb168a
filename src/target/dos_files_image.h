// The file layer over a FAT volume inside a disk image: a backend beside the
// platform's own files, chosen at run time. Names are the entries' 8.3
// names; attributes, sizes, dates and times are the entries' own; writes go
// through the volume's crash-safe steps, so that a replacement never exists
// half-written under the target's name.
//
//   static ImageFiles files;  // set aside before the run starts
//   if (ImageOpen opened = OpenImageFiles(files, path, partition, directory);
//       opened != ImageOpen::kOpened)
//     word the refusal from files (and opened), status 2;
//   UseImageFiles(fs, files);  // then every Dos* call works in the image
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/image.h"
#include "fat/volume.h"
#include "target/dos_files.h"
#include "target/image_stamp.h"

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
  // A replacement that is a new file, not the target's content in its own
  // entry: whole on the volume under a temporary entry once synced.
  bool newFile = false;
  bool underTemporaryEntry = false;  // a new file, whole on the volume under it
  char target[13] = {};  // the replacement's target, as its entry spells it
  char temporary[13] = {};  // a new file's temporary entry
  fat::Entry entry;      // as opened, or a replacement's temporary entry
  uint32_t position = 0;
  bool pending = false;  // written but not yet on the volume
  uint32_t length = 0;   // of the pending content
};

// Everything a run in an image needs, set aside before it starts. It must
// stay where it was opened: the volume points into the image.
struct ImageFiles {
  const char* path = nullptr;  // as the user gave it
  fat::Image image;
  fat::Volume volume;
  fat::Entry directory;
  bool opened = false;
  // Why the volume or the directory was refused.
  fat::OpenResult refusal = fat::OpenResult::kOk;
  fat::Result directoryFound = fat::Result::kOk;
  ImageHandle handles[kImageHandles];
  // One file's content read whole, and one file's new content being written.
  int reader = -1;
  uint8_t reading[kImageFileCapacity] = {};
  int writer = -1;
  uint8_t writing[kImageFileCapacity] = {};
  // So that only another program's write reads as a change of the files.
  OwnWrites writes;
};

// kAttached: a loop device has the image, files.image.file.place names it;
// kNotFat: the volume found is none this program reads (files.refusal
// says why); kNoDirectory: files.directoryFound says what the look found.
enum class ImageOpen : uint8_t { kOpened, kRefused, kInUse, kAttached, kNotFat, kNoDirectory };

// Opens path (partition 0: the first FAT volume, or the whole disk) and
// the directory directory names inside it ("" the root); anything but
// kOpened leaves everything closed, with kRefused, kInUse and kAttached the
// facts in files.image for the caller to word.
ImageOpen OpenImageFiles(ImageFiles& files, const char* path, uint32_t partition,
                         const char* directory, fat::ImageUse use = fat::ImageUse::kWriting);
void CloseImageFiles(ImageFiles& files);

// Makes fs work in files' directory from now on.
void UseImageFiles(DosFs& fs, ImageFiles& files);

// Whether fs works in an image shorter than the volume it holds, as a
// copy cut short leaves it: what lies past its end can't be read.
bool ImageCutShort(const DosFs& fs);

// Whether fs works in an image whose writes were refused, nothing written,
// because another program had it open for writing when the first was to be
// made: the image's path as given and that program.
bool ImageWritesRefused(const DosFs& fs, const char*& path, fat::Holder& holder);

}  // namespace tintwell
