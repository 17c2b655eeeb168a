#include "terminal/win_keys.h"

#include <windows.h>

#include "screen/cp437.h"
#include "terminal/pc_keys.h"

namespace tintwell {
namespace {

using namespace pc;  // the PC's key codes

Modifier ModifierOf(uint32_t controls) {
  if ((controls & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0) return kCtrl;
  if ((controls & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0) return kAlt;
  if ((controls & SHIFT_PRESSED) != 0) return kShift;
  return kPlain;
}

// The cursor block's keys by their plain scan codes.
struct Navigation {
  uint16_t virtualKey;
  uint8_t plain;
};
constexpr Navigation kNavigation[] = {
    {VK_UP, kUp},         {VK_DOWN, kDown},     {VK_LEFT, kLeft},    {VK_RIGHT, kRight},
    {VK_HOME, kHome},     {VK_END, kEnd},       {VK_PRIOR, kPgUp},   {VK_NEXT, kPgDn},
    {VK_INSERT, kInsert}, {VK_DELETE, kDelete}, {VK_CLEAR, kCenter},
};

uint8_t NavigationKey(uint16_t virtualKey, Modifier modifier) {
  for (const Navigation& key : kNavigation) {
    if (key.virtualKey == virtualKey) return NavigationScan(key.plain, modifier);
  }
  return 0;
}

// Alt with a letter or a digit: the letter's own scan code, the digits'
// codes of the top row.
uint8_t AltScan(uint16_t virtualKey, uint16_t scanCode) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') return static_cast<uint8_t>(scanCode);
  if (virtualKey >= '1' && virtualKey <= '9') return static_cast<uint8_t>(0x78 + virtualKey - '1');
  if (virtualKey == '0') return 0x81;
  return 0;
}

// Keys that make no code of their own.
bool IsModifierAlone(uint16_t virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_CANCEL:  // Ctrl-Break: it arrives through the control handler
    case VK_PAUSE: return true;
    default: return false;
  }
}

constexpr uint16_t kEscapeScan = 0x01;

int Extended(uint8_t scan, uint8_t (&codes)[2]) {
  if (scan == 0) return 0;  // no such key on the PC
  codes[0] = 0;
  codes[1] = scan;
  return 2;
}

}  // namespace

int TranslateKeyEvent(const WinKeyEvent& event, uint8_t (&codes)[2]) {
  if (!event.down || IsModifierAlone(event.virtualKey)) return 0;
  Modifier modifier = ModifierOf(event.controls);
  bool ctrl = (event.controls & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  bool alt = (event.controls & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;

  if (event.virtualKey >= VK_F1 && event.virtualKey <= VK_F12) {
    return Extended(FunctionScan(event.virtualKey - VK_F1 + 1, modifier), codes);
  }
  // With Num Lock on, the keypad reports digits, not these keys.
  uint8_t navigation = NavigationKey(event.virtualKey, modifier);
  if (navigation != 0) return Extended(navigation, codes);
  // Ctrl with Alt is AltGr on many layouts: it types characters.
  if (alt && !ctrl) return Extended(AltScan(event.virtualKey, event.scanCode), codes);
  if (event.virtualKey == VK_TAB && modifier == kShift) return Extended(0x0F, codes);
  // Ctrl-@ types NUL, which the PC gave as an extended key.
  if (event.virtualKey == '2' && ctrl && !alt && event.character == 0) {
    return Extended(0x03, codes);
  }

  uint16_t c = event.character;
  // Some consoles, Wine's among them, send the Escape key without its
  // character: it is known by its key.
  if (c == 0 && (event.virtualKey == VK_ESCAPE || event.scanCode == kEscapeScan)) c = 0x1B;
  if (c == 0) return 0;
  if (c < 0x80) {
    codes[0] = static_cast<uint8_t>(c);
    return 1;
  }
  int byte = UnicodeToCp437(c);
  if (byte < 0) return 0;  // nothing in code page 437 to give
  codes[0] = static_cast<uint8_t>(byte);
  return 1;
}

}  // namespace tintwell
