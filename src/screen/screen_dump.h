// The model as text, for golden tests and debugging: 25 lines of 80 UTF-8
// glyphs, each closed by '|', then 25 lines of 80 two-digit cells giving
// the foreground and background in hex ('*' after the pair marks blink).
#pragma once

#include <string>

#include "screen/console.h"

namespace tintwell {

std::string DumpText(const Console& console);
std::string DumpColors(const Console& console);
std::string DumpScreen(const Console& console);
// One row's glyphs as UTF-8, without the closing '|'.
std::string RowText(const Console& console, int row);

}  // namespace tintwell
