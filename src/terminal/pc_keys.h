// The PC keyboard's codes for the keys that have no character: the same
// whichever system's keys are turned into them.
#pragma once

#include <cstdint>

namespace tintwell::pc {

enum Modifier : uint8_t { kPlain, kShift, kCtrl, kAlt };

// Scan codes of the cursor block, as the key gives them plain.
enum Scan : uint8_t {
  kHome = 0x47,
  kUp = 0x48,
  kPgUp = 0x49,
  kLeft = 0x4B,
  kCenter = 0x4C,
  kRight = 0x4D,
  kEnd = 0x4F,
  kDown = 0x50,
  kPgDn = 0x51,
  kInsert = 0x52,
  kDelete = 0x53,
};

// A cursor-block key (its plain scan code) with a modifier; shifted, it
// gives its plain code. 0 for any other code, and for the centre key with
// Alt.
uint8_t NavigationScan(uint8_t plain, Modifier modifier);

// Function key n (1..12) with a modifier; 0 for any other n.
uint8_t FunctionScan(int n, Modifier modifier);

// The PC's code for a key that gives a character: a letter with Ctrl its
// control code (Ctrl+A 1 ... Ctrl+Z 26), ASCII itself, any other character
// its code page 437 byte; -1 where the PC has none (any other key with
// Ctrl, a character outside code page 437).
int CharacterCode(uint32_t codePoint, bool ctrl);

}  // namespace tintwell::pc
