/*
 * Turns a key and its modifier into PC codes by table lookup and arithmetic, keeping no state; a
 * scan code of 0 or a character code of -1 means the PC has none.
 */
#include "terminal/pc_keys.h"

#include "screen/cp437.h"

namespace tintwell::pc {
namespace {

// For each navigation key: plain (and shifted), with Ctrl, with Alt.
struct Navigation {
  uint8_t plain, ctrl, alt;
};
constexpr Navigation kNavigation[] = {
    {kUp, 0x8D, 0x98},     {kDown, 0x91, 0xA0},   {kLeft, 0x73, 0x9B},   {kRight, 0x74, 0x9D},
    {kHome, 0x77, 0x97},   {kEnd, 0x75, 0x9F},    {kPgUp, 0x84, 0x99},   {kPgDn, 0x76, 0xA1},
    {kInsert, 0x92, 0xA2}, {kDelete, 0x93, 0xA3}, {kCenter, 0x8F, 0x00},
};

}  // namespace

uint8_t NavigationScan(uint8_t plain, Modifier modifier) {
  for (const Navigation& key : kNavigation) {
    if (key.plain != plain) continue;
    if (modifier == kCtrl) return key.ctrl;
    if (modifier == kAlt) return key.alt;
    return key.plain;
  }
  return 0;
}

uint8_t FunctionScan(int n, Modifier modifier) {
  if (n < 1 || n > 12) return 0;
  // F11 and F12 came late and sit apart.
  if (n <= 10) {
    // Indexed by Modifier, so the order must follow that enum: Ctrl with F3 gives 0x5E + 3 - 1 =
    // 0x60.
    constexpr uint8_t kBase[] = {0x3B, 0x54, 0x5E, 0x68};  // plain, shift, ctrl, alt
    return static_cast<uint8_t>(kBase[modifier] + n - 1);
  }
  constexpr uint8_t kHigh[] = {0x85, 0x87, 0x89, 0x8B};
  // F12 with Alt gives 0x8B + 12 - 11 = 0x8C.
  return static_cast<uint8_t>(kHigh[modifier] + n - 11);
}

int CharacterCode(uint32_t codePoint, bool ctrl) {
  if (ctrl) {
    // Folding case first gives Ctrl with c or C the same code, 0x43 - 0x40 = 3.
    const uint32_t upper = codePoint >= 'a' && codePoint <= 'z' ? codePoint - 0x20 : codePoint;
    return upper >= 'A' && upper <= 'Z' ? static_cast<int>(upper - '@') : -1;
  }
  if (codePoint < 0x80) return static_cast<int>(codePoint);
  return UnicodeToCp437(codePoint);
}

}  // namespace tintwell::pc
