// Between the part of an image file both systems share and the one
// system's own calls beside it (image_file_posix.cpp or image_file_win.cpp).
#pragma once

#include <cstdint>

#include "fat/image_file.h"

namespace fat {

// Each system's calls under the storage seam; context is the ImageFile.
bool ReadImageFile(void* context, uint64_t offset, uint32_t size, uint8_t* buffer);
bool WriteImageFile(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer);
bool FlushImageFile(void* context);

// Puts the storage seam on a file the system has opened and locked.
void ServeImageFile(ImageFile& file, uint64_t size, bool writable);

}  // namespace fat
