// What stopped a script's run, in one line that a script or a shell can
// read: the place, as the user would find it, and the cause.
#pragma once

#include <cstddef>
#include <cstdio>

#include "flow/options.h"

namespace tintwell {

// Writes "tintwell: PLACE: CAUSE." on err, or "tintwell: CAUSE." for a line
// already whole (place null), such as a refusal of a disk image that names
// the image itself; the full stop is added where the cause has none. Every
// such line of the program comes from here, shown as WritePrintable shows
// it: one problem, one line.
void WriteProblem(std::FILE* err, const char* place, const char* cause);

// Writes text with every byte that could move the terminal or break the
// line shown as \ooo (octal, as ls -b shows it): control characters (C0,
// DEL, and U+0080 to U+009F in UTF-8) and bytes that are not valid UTF-8.
// A backslash stays as it is: it is a DOS path's separator. For names from
// a disk, a file system or the command line.
void WritePrintable(std::FILE* out, const char* text);

// The room a place takes: a path of the system's, or an image's and a path
// inside it, and a file's name.
inline constexpr size_t kPlaceCapacity = 8192;

// Where name is as the user would find it: "VORLUND.EXE" here, under the
// -C directories "games/VORLUND.EXE", in an image
// "disk.img:/GAMES/VORLUND.EXE". Without name: the -C directories alone.
void PlaceOf(const Options& options, const char* name, char (&place)[kPlaceCapacity]);

}  // namespace tintwell
