// Letters as DOS and FAT compare them: ASCII alone, whatever the locale.
#pragma once

namespace base {

inline char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace base
