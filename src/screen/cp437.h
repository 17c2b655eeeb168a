// Code page 437: the IBM PC character set, byte to Unicode and back.
#pragma once

#include <cstdint>

namespace tintwell {

// The glyph of every byte; 0 shows as a blank, 0x01-0x1F and 0x7F as the
// IBM pictures (0x18 is an up arrow, 0x19 a down arrow).
extern const uint16_t kCp437[256];

// The glyph of byte as UTF-8; returns the number of bytes (1 to 3).
int Cp437ToUtf8(uint8_t byte, char (&out)[4]);

// The byte 0x80..0xFF whose glyph is code point, or -1. Plain ASCII and the
// control pictures are left out: those arrive from a keyboard as themselves.
int UnicodeToCp437(uint32_t codePoint);

}  // namespace tintwell
