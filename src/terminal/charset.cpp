/*
 * Names the locale's codeset and, for an 8-bit one, has iconv turn each upper byte into its code
 * point.
 */
#include "terminal/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <clocale>

namespace tintwell {

const char* LocaleCodeset() {
  // nl_langinfo answers for the current locale, which stays "C" until a call like this one.
  std::setlocale(LC_CTYPE, "");
  return nl_langinfo(CODESET);
}

bool IsUtf8Codeset(const char* codeset) {
  return codeset != nullptr &&
         (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

bool UpperHalf(const char* codeset, uint16_t (&points)[128]) {
  for (uint16_t& point : points) point = 0;
  if (codeset == nullptr) return false;
  iconv_t convert = iconv_open("UTF-32LE", codeset);
  if (reinterpret_cast<intptr_t>(convert) == -1) return false;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in = static_cast<char>(byte);
    unsigned char out[4] = {};
    char* from = &in;
    char* to = reinterpret_cast<char*>(out);
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    iconv(convert, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each byte
    // A byte that is invalid or only begins a longer character yields no full code point, so its
    // entry stays 0.
    if (iconv(convert, &from, &inLeft, &to, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) {
      continue;
    }
    // Lowest byte first: AC 20 00 00 makes 0x20AC.
    uint32_t point =
        out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
    if (point <= 0xFFFF) points[byte - 0x80] = static_cast<uint16_t>(point);
  }
  iconv_close(convert);
  return true;
}

}  // namespace tintwell
