#include "fat/image_file_system.h"

namespace fat {

void ServeImageFile(ImageFile& file, uint64_t size, bool writable) {
  file.storage.context = &file;
  file.storage.size = size;
  file.storage.writable = writable;
  file.storage.read = ReadImageFile;
  file.storage.write = WriteImageFile;
  file.storage.flush = FlushImageFile;
}

}  // namespace fat
