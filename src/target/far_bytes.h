// Real-mode DOS only: the target's 60,001 bytes don't fit beside the
// program in its 64 KiB segment, so the image lives in a segment of its own
// that DOS gave, reached byte by byte through a segment register; DOS reads
// and writes the file straight into it. The rest of the program indexes it
// as it would an array (dos_files_dos.cpp defines these).
#pragma once

#include <cstdint>

extern "C" uint16_t dos_image_segment;

namespace tintwell {

struct FarByte {
  uint16_t offset;
  operator uint8_t() const;
  FarByte& operator=(uint8_t value);
};

struct FarBytes {
  FarByte operator[](uint32_t index) const { return FarByte{static_cast<uint16_t>(index)}; }
};

}  // namespace tintwell
