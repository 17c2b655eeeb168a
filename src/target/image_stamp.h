// What an image file itself says of its last change, so that a program
// that writes the image behind this run's back (one that takes no lock) is
// seen, and this run's own writes are not taken for one.
#pragma once

#include <cstdint>

#include "fat/image_file.h"

namespace tintwell {

struct ImageStamp {
  uint64_t identity = 0;
  int64_t changed = 0;
};

ImageStamp StampOf(const fat::ImageFile& file);

// The stamp as others left it, and as this run's own last write left it.
struct OwnWrites {
  bool wrote = false;
  int64_t seen = 0;
  int64_t written = 0;
};

// Around each write of this run's own: what the stamp was before (unless
// it is still what this run's last write left) and what it is after.
void BeforeWrite(OwnWrites& writes, const fat::ImageFile& file);
void AfterWrite(OwnWrites& writes, const fat::ImageFile& file);

// The stamp as if this run had written nothing.
int64_t ChangedByOthers(const OwnWrites& writes, const ImageStamp& stamp);

}  // namespace tintwell
