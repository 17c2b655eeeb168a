// The one interactive screen: banner, the target's version, the menu of
// colours and exits, the prompt and the preview.
#pragma once

#include <cstdint>

#include "screen/console.h"
#include "settings/color_settings.h"

namespace tintwell {

inline constexpr const char* kTitle = "Tintwell, Vorlund's color-changing program, version ";
inline constexpr unsigned kProgramVersion = 100;  // 1.00, in hundredths
// The second banner row, at start-up and on the main screen alike.
inline constexpr const char* kNotice =
    "Sets the screen colors that Vorlund keeps inside its own file, VORLUND.EXE.";

// The two banner rows in foreground on background.
void WriteBanner(Console& console, uint8_t foreground, uint8_t background);

// Menu anchor (m, t), panel anchor (x, y), text colours f on b.
void DrawMainScreen(Console& console, const ColorSettings& settings, uint8_t m, uint8_t t,
                    uint8_t x, uint8_t y, uint8_t f, uint8_t b);

}  // namespace tintwell
