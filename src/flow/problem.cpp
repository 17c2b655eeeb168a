#include "flow/problem.h"

#include <cstring>

#include "flow/run_files.h"
#include "target/dos_files_image.h"

namespace tintwell {
namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsRooted(const char* path) {
#if defined(_WIN32)
  // A drive's letter: C:\GAMES, or C:GAMES on that drive.
  if (path[0] != '\0' && path[1] == ':') return true;
#endif
  return IsSeparator(path[0]);
}

// Appends text to place at used, keeping what fits.
void Append(char (&place)[kPlaceCapacity], size_t& used, const char* text, size_t length) {
  if (used + length >= kPlaceCapacity) length = kPlaceCapacity - 1 - used;
  std::memcpy(place + used, text, length);
  used += length;
  place[used] = '\0';
}

// A part of a path after what is already there, with one separator
// between them.
void AppendPart(char (&place)[kPlaceCapacity], size_t& used, size_t start, const char* part,
                char separator) {
  if (used > start && !IsSeparator(place[used - 1])) Append(place, used, &separator, 1);
  Append(place, used, part, std::strlen(part));
}

// The length of the valid UTF-8 sequence at text that stands for a
// printable character; 0 for anything else.
size_t PrintableSequence(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead >= 0x20 && lead < 0x7F) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    // U+0080 to U+009F: the C1 controls.
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void WritePrintable(std::FILE* out, const char* text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  while (*at != '\0') {
    const size_t length = PrintableSequence(at);
    if (length == 0) {
      std::fprintf(out, "\\%03o", *at);
      ++at;
    } else {
      std::fwrite(at, 1, length, out);
      at += length;
    }
  }
}

void WriteProblem(std::FILE* err, const char* place, const char* cause) {
  std::fputs("tintwell: ", err);
  if (place != nullptr) {
    WritePrintable(err, place);
    std::fputs(": ", err);
  }
  WritePrintable(err, cause);
  // One sentence, however the cause came: the system's reasons end bare.
  const size_t length = std::strlen(cause);
  const bool ended = length > 0 && std::strchr(".?!", cause[length - 1]) != nullptr;
  std::fputs(ended ? "\n" : ".\n", err);
}

void PlaceOf(const Options& options, const char* name, char (&place)[kPlaceCapacity]) {
  size_t used = 0;
  place[0] = '\0';
  if (options.image != nullptr) {
    Append(place, used, options.image, std::strlen(options.image));
    Append(place, used, ":", 1);
    char inside[kImagePathCapacity];
    if (!JoinImagePath(options.directories, options.directoryCount, inside)) inside[0] = '\0';
    size_t start = used;
    if (!IsSeparator(inside[0])) Append(place, used, "/", 1);
    AppendPart(place, used, start, inside, '/');
    if (name != nullptr) AppendPart(place, used, start, name, '/');
    // The image's own separator, however the directories were typed.
    for (size_t i = start; i < used; ++i) place[i] = place[i] == '\\' ? '/' : place[i];
    return;
  }
  for (int i = 0; i < options.directoryCount; ++i) {
    const char* directory = options.directories[i];
    if (IsRooted(directory)) used = 0, place[0] = '\0';
    AppendPart(place, used, 0, directory, kSeparator);
  }
  if (name != nullptr) AppendPart(place, used, 0, name, kSeparator);
}

}  // namespace tintwell
