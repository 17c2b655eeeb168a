// A mock of part of the target's own disk screen, drawn in the colours being
// edited: 31 columns by 18 rows from the anchor.
#pragma once

#include <cstdint>

#include "screen/console.h"
#include "settings/color_settings.h"

namespace tintwell {

void DrawPreview(Console& console, const ColorSettings& settings, uint8_t x, uint8_t y);

}  // namespace tintwell
