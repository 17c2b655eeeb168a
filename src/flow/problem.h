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
// such line of the program comes from here.
void WriteProblem(std::FILE* err, const char* place, const char* cause);

// The room a place takes: a path of the system's, or an image's and a path
// inside it, and a file's name.
inline constexpr size_t kPlaceCapacity = 8192;

// Where name is as the user would find it: "VORLUND.EXE" here, under the
// -C directories "games/VORLUND.EXE", in an image
// "disk.img:/GAMES/VORLUND.EXE". Without name: the -C directories alone.
void PlaceOf(const Options& options, const char* name, char (&place)[kPlaceCapacity]);

}  // namespace tintwell
