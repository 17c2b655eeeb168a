// Turns the key events of the Windows console into the key codes of the PC
// keyboard: a character code, or 0 followed by the BIOS scan code for keys
// that have no character. Pure, so every mapping can be tested without a
// console.
#pragma once

#include <cstdint>

namespace tintwell {

// The fields of a console key event that decide its code.
struct WinKeyEvent {
  bool down = true;
  uint16_t virtualKey = 0;
  uint16_t scanCode = 0;
  uint16_t character = 0;  // UTF-16, 0 when the key makes none
  uint32_t controls = 0;   // the console's control-key state bits
};

// The codes one press of the key gives (0, 1 or 2 of them); a release,
// a modifier alone, and a key the PC had no code for give none.
int TranslateKeyEvent(const WinKeyEvent& event, uint8_t (&codes)[2]);

}  // namespace tintwell
