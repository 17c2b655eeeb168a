// Real-mode DOS only: the target's 60,001 bytes don't fit beside the
// program in its 64 KiB segment, so the image lives in a segment of its own
// that DOS gave, reached byte by byte through a segment register; DOS reads
// and writes the file straight into it. The rest of the program indexes it
// as it would an array.
#pragma once

#include <cstdint>

#include "target/dos_files.h"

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

// What DosRead, DosWrite and ContinueDigest do, on the image's segment.
uint32_t DosRead(DosFs& fs, FileHandle handle, const FarBytes& bytes, uint32_t count);
uint32_t DosWrite(DosFs& fs, FileHandle handle, const FarBytes& bytes, uint32_t count);
uint64_t ContinueDigest(uint64_t digest, const FarBytes& bytes, uint32_t count);

}  // namespace tintwell
