// An image opened as a run opens one, with its refusal worded as the
// program words it, for tests that check the user's line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/image.h"
#include "flow/run_files.h"

namespace tintwell::test_support {

inline fat::ImageStatus OpenImage(const char* path, uint32_t partition, fat::Image& image,
                                  char* line, size_t size,
                                  fat::ImageUse use = fat::ImageUse::kWriting) {
  const fat::ImageStatus status = fat::OpenImage(path, partition, image, use);
  ImageLine(path, image, line, size);
  return status;
}

}  // namespace tintwell::test_support
