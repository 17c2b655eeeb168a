/*
 * Reduces an open image file to an identity and a change stamp, and keeps this run's own writes
 * out of the latter. BeforeWrite and AfterWrite must bracket each write for ChangedByOthers to
 * answer rightly.
 */
#include "target/image_stamp.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__EMSCRIPTEN__)
#include "fat/image_web.h"
#else
#include <sys/stat.h>
#endif

namespace tintwell {

ImageStamp StampOf(const fat::ImageFile& file) {
  // Both fields stay 0 when the file can't be asked.
  ImageStamp stamp;
#if defined(_WIN32)
  BY_HANDLE_FILE_INFORMATION info;
  if (file.handle != nullptr &&
      GetFileInformationByHandle(static_cast<HANDLE>(file.handle), &info) != 0) {
    stamp.identity = (uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow) ^
                     uint64_t { info.dwVolumeSerialNumber } << 20;
    stamp.changed = static_cast<int64_t>(uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                         info.ftLastWriteTime.dwLowDateTime);
  }
#elif defined(__EMSCRIPTEN__)
  // The page's one image: what its file says, where it is written in place.
  static_cast<void>(file);
  if (fat::WebImageStamp(stamp.changed)) stamp.identity = 1;
#else
  struct stat facts {};
  if (file.fd >= 0 && fstat(file.fd, &facts) == 0) {
    stamp.identity = uint64_t(facts.st_dev) << 32 ^ uint64_t(facts.st_ino);
    stamp.changed = int64_t(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec;
    // The shift keeps equal times from cancelling out: 5 ^ 5 is 0, but 5 ^ 10 is 15. The result
    // can be compared for equality only, not for order.
    stamp.changed ^= (int64_t(facts.st_ctim.tv_sec) * 1000000000 + facts.st_ctim.tv_nsec) << 1;
  }
#endif
  return stamp;
}

void BeforeWrite(OwnWrites& writes, const fat::ImageFile& file) {
  int64_t now = StampOf(file).changed;
  if (!writes.wrote || now != writes.written) writes.seen = now;
}

void AfterWrite(OwnWrites& writes, const fat::ImageFile& file) {
  writes.written = StampOf(file).changed;
  writes.wrote = true;
}

// If others left 10 and our write made it 20, a stamp of 20 yields 10, while 35 is returned as it
// is.
int64_t ChangedByOthers(const OwnWrites& writes, const ImageStamp& stamp) {
  return writes.wrote && stamp.changed == writes.written ? writes.seen : stamp.changed;
}

}  // namespace tintwell
