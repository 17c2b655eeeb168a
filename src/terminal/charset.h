// The character set of the user's locale, which the terminal is taken to
// speak: UTF-8, or an 8-bit set whose upper half keys arrive in.
#pragma once

#include <cstdint>

namespace tintwell {

// Takes the user's locale for character types and names its codeset.
const char* LocaleCodeset();

bool IsUtf8Codeset(const char* codeset);

// The code point of each byte 0x80..0xFF in an 8-bit codeset, 0 where the
// byte stands for none. False, all 0, when the codeset is not known.
bool UpperHalf(const char* codeset, uint16_t (&points)[128]);

}  // namespace tintwell
