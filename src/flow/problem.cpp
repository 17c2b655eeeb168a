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

}  // namespace

void WriteProblem(std::FILE* err, const char* place, const char* cause) {
  // One sentence, however the cause came: the system's reasons end bare.
  size_t length = std::strlen(cause);
  const char* stop = length > 0 && std::strchr(".?!", cause[length - 1]) != nullptr ? "" : ".";
  if (place != nullptr) {
    std::fprintf(err, "tintwell: %s: %s%s\n", place, cause, stop);
  } else {
    std::fprintf(err, "tintwell: %s%s\n", cause, stop);
  }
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
