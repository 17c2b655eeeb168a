// The little of the C library and the C++ runtime that the portable code
// calls, for a program that has no C library under DOS. The formatting
// knows only what the program's own formats use: %s (with a precision),
// %d, %u, %lu, %c and %%.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "dos/dos_calls.h"

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
  auto* t = static_cast<uint8_t*>(to);
  const auto* f = static_cast<const uint8_t*>(from);
  for (size_t i = 0; i < count; ++i) t[i] = f[i];
  return to;
}

void* memmove(void* to, const void* from, size_t count) {
  auto* t = static_cast<uint8_t*>(to);
  const auto* f = static_cast<const uint8_t*>(from);
  // Going forward is right when the target starts lower, as each byte is read before it is
  // overwritten. Otherwise the copy runs from the end: moving 4 bytes up by one writes t[3] first,
  // then t[2].
  if (t < f) {
    for (size_t i = 0; i < count; ++i) t[i] = f[i];
  } else {
    for (size_t i = count; i > 0; --i) t[i - 1] = f[i - 1];
  }
  return to;
}

void* memset(void* to, int value, size_t count) {
  auto* t = static_cast<uint8_t*>(to);
  for (size_t i = 0; i < count; ++i) t[i] = static_cast<uint8_t>(value);
  return to;
}

int memcmp(const void* one, const void* other, size_t count) {
  const auto* a = static_cast<const uint8_t*>(one);
  const auto* b = static_cast<const uint8_t*>(other);
  for (size_t i = 0; i < count; ++i) {
    // Compared as unsigned bytes, so 0x80 ranks above 0x7F.
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

int strncmp(const char* one, const char* other, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto a = static_cast<uint8_t>(one[i]);
    auto b = static_cast<uint8_t>(other[i]);
    if (a != b) return a < b ? -1 : 1;
    // Both strings end here. Without this stop the loop would run on past the terminators, above
    // all for strcmp.
    if (a == 0) return 0;
  }
  return 0;
}

int strcmp(const char* one, const char* other) {
  // The largest size_t serves as no limit, leaving the terminator to end the comparison.
  return strncmp(one, other, static_cast<size_t>(-1));
}

int islower(int c) {
  return c >= 'a' && c <= 'z';
}

int isupper(int c) {
  return c >= 'A' && c <= 'Z';
}

int tolower(int c) {
  return isupper(c) ? c - 'A' + 'a' : c;
}

int toupper(int c) {
  return islower(c) ? c - 'a' + 'A' : c;
}

namespace {

// Counts every character but stores only those that leave room for the terminator. With size 4,
// "abcdef" stores "abc" while length reaches 6.
struct Out {
  char* text;
  size_t size;
  size_t length = 0;
  void Put(char c) {
    if (length + 1 < size) text[length] = c;
    ++length;
  }
};

// Digits come out lowest first and are then put in reverse: 305 is gathered as 5, 0, 3. The do
// loop runs once even for 0, so that prints a digit too.
void PutNumber(Out& out, unsigned long value, bool negative) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (negative) out.Put('-');
  while (count > 0) out.Put(digits[--count]);
}

}  // namespace

int vsnprintf(char* text, size_t size, const char* format, va_list args) {
  Out out{text, size};
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      out.Put(*f);
      continue;
    }
    ++f;
    // Negative means no limit, which a negative argument to %.* gives as well.
    int precision = -1;
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        precision = va_arg(args, int);
        ++f;
      } else {
        precision = 0;
        while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
      }
    }
    bool isLong = false;
    // z is read as a long, which fits because size_t and long are equally wide on the 32-bit
    // target.
    while (*f == 'l' || *f == 'z') {
      isLong = true;
      ++f;
    }
    switch (*f) {
      case 's': {
        const char* s = va_arg(args, const char*);
        for (int i = 0; s[i] != '\0' && (precision < 0 || i < precision); ++i) out.Put(s[i]);
        break;
      }
      case 'c': out.Put(static_cast<char>(va_arg(args, int))); break;
      case 'd': {
        long v = isLong ? va_arg(args, long) : va_arg(args, int);
        // Negated as unsigned, since the most negative long has no positive counterpart:
        // -2147483648 becomes 2147483648 without signed overflow.
        PutNumber(out, v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v),
                  v < 0);
        break;
      }
      case 'u': {
        unsigned long v = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        PutNumber(out, v, false);
        break;
      }
      case '%': out.Put('%'); break;
      default: return -1;  // a format the program never uses
    }
  }
  // Ends the text after its last character, or in the last byte when it was cut. With size 0
  // nothing is written, yet the full length is still returned, so a result of size or more tells
  // the caller that text was lost.
  if (size > 0) text[out.length < size ? out.length : size - 1] = '\0';
  return static_cast<int>(out.length);
}

int snprintf(char* text, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, size, format, args);
  va_end(args);
  return n;
}

// Only a fault reaches these.
[[noreturn]] void abort() {
  tintwell::dos::Exit(255);
}

[[noreturn]] void __cxa_pure_virtual() {
  tintwell::dos::Exit(255);
}

}  // extern "C"
