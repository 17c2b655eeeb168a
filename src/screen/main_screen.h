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

struct MainScreenLayout {
  uint8_t menuColumn;
  uint8_t menuTop;
  uint8_t panelColumn;
  uint8_t panelTop;
  uint8_t foreground;
  uint8_t background;
};

// The one layout the program draws the main screen with, fixed for the run:
// the menu at column 1, the panel at column 50, both from row 6, light gray
// text on black.
inline constexpr MainScreenLayout kMainScreenLayout{1, 6, 50, 6, 7, 0};

inline void DrawMainScreen(Console& console, const ColorSettings& settings,
                           const MainScreenLayout& layout) {
  DrawMainScreen(console, settings, layout.menuColumn, layout.menuTop, layout.panelColumn,
                 layout.panelTop, layout.foreground, layout.background);
}

}  // namespace tintwell
