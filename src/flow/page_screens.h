// The screens a web page shows of its own, around the runs: what to open,
// and why a file chosen gave no run.
#pragma once

#include "screen/console.h"

namespace tintwell {

inline constexpr const char* kOpenRequest = "Open VORLUND.EXE, or a disk image that holds it.";

// The banner, and on row 4 the request.
void DrawOpenRequest(Console& console);
// The banner, "NAME holds no VORLUND.EXE." on row 4 and the request below.
void DrawNoTarget(Console& console, const char* name);
// The banner, the line on why an image can't be used from row 4, the request below.
void DrawRefusal(Console& console, const char* line);
// The banner, and the image holding VORLUND.EXE in several directories.
void DrawChooseDirectory(Console& console, const char* name);

}  // namespace tintwell
