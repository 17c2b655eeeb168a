// One key press, one command: eight keys step a colour, S and K save.
#pragma once

#include <cstdint>

#include "screen/console.h"
#include "settings/color_settings.h"
#include "target/dos_files.h"
#include "target/save_target.h"
#include "target/target_image.h"

namespace tintwell {

inline constexpr uint8_t kKeyEscape = 27;

// Everything a save command needs of the run.
struct SaveContext {
  DosFs& fs;
  TargetImage& image;
  const TargetFile& file;
  uint16_t blockPosition;
};

// Upper-cased a..z; 0 for a key without a character code, whose scan code
// is read and dropped.
uint8_t ReadCommandKey(Console& console);

// Steps one colour, or saves, or does nothing. A save writes its messages
// at the cursor, where the redraw that follows every key clears them from
// the screen at once; they are returned too, and the outcome line the loop
// writes from them at the foot of the last screen is what the user sees.
SaveReport ApplyCommand(Console& console, uint8_t key, ColorSettings& settings,
                        const SaveContext& save);

}  // namespace tintwell
