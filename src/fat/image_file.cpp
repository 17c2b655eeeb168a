#include "fat/image_file_system.h"

namespace fat {
namespace {

// The look is made once, when writing begins, so that a program started
// since the image was opened is seen too; one started after it can't be.
bool WriteLooking(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  ImageFile& file = *static_cast<ImageFile*>(context);
  if (!file.looked) {
    file.looked = true;
    file.held = FindOtherWriter(file.fd, file.holder);
  }
  return !file.held && WriteImageFile(context, offset, size, buffer);
}

}  // namespace

void ServeImageFile(ImageFile& file, uint64_t size, bool writable) {
  file.storage.context = &file;
  file.storage.size = size;
  file.storage.writable = writable;
  file.storage.read = ReadImageFile;
  file.storage.write = WriteLooking;
  file.storage.flush = FlushImageFile;
}

}  // namespace fat
