/*
 * Checks how console key events become the byte codes a PC keyboard gave, by running a table of
 * events through TranslateKeyEvent. Each row pairs an event with the exact bytes expected: one for
 * a typed character, a zero and a second byte for an extended key, or none for an event that is no
 * key press. The rows are independent of each other, so their order does not matter.
 */
#include "terminal/win_keys.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace tintwell {
namespace {

// The returned count decides how much of the two-byte buffer is kept, so an event without a code
// gives an empty vector. The bytes are widened to int to compare directly with the table's lists.
std::vector<int> Codes(const WinKeyEvent& event) {
  uint8_t codes[2] = {};
  int n = TranslateKeyEvent(event, codes);
  return std::vector<int>(codes, codes + n);
}

// One row of the table. The event's values are, in order, whether the key is down, the virtual
// key, the scan code, the character and the control-key state.
struct KeyCase {
  const char* what;
  WinKeyEvent event;
  std::vector<int> codes;
};

constexpr uint32_t kShift = SHIFT_PRESSED;
constexpr uint32_t kCtrl = LEFT_CTRL_PRESSED;
constexpr uint32_t kAlt = LEFT_ALT_PRESSED;
// Windows reports AltGr as right Alt together with left Ctrl, so neither bit may be judged alone:
// Q with kAlt gives 0, 0x10, while the same key with kAltGr gives the '@' it types.
constexpr uint32_t kAltGr = RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED;

// Key events as the console reports them, and the PC's codes for each.
const KeyCase kCases[] = {
    {"letter", {true, 'C', 0x2E, 'c', 0}, {'c'}},
    {"shifted letter", {true, 'C', 0x2E, 'C', kShift}, {'C'}},
    {"digit", {true, '7', 0x08, '7', 0}, {'7'}},
    {"Esc", {true, VK_ESCAPE, 0x01, 27, 0}, {27}},
    {"Esc without its character", {true, VK_ESCAPE, 0x01, 0, 0}, {27}},
    {"Esc by its scan code alone", {true, 0, 0x01, 0, 0}, {27}},
    {"Enter", {true, VK_RETURN, 0x1C, 13, 0}, {13}},
    {"Backspace", {true, VK_BACK, 0x0E, 8, 0}, {8}},
    {"Tab", {true, VK_TAB, 0x0F, 9, 0}, {9}},
    {"Ctrl-C reads as 3", {true, 'C', 0x2E, 3, kCtrl}, {3}},
    {"Ctrl-A", {true, 'A', 0x1E, 1, kCtrl}, {1}},
    {"release", {false, 'C', 0x2E, 'c', 0}, {}},
    {"Shift alone", {true, VK_SHIFT, 0x2A, 0, kShift}, {}},
    {"Ctrl alone", {true, VK_CONTROL, 0x1D, 0, kCtrl}, {}},
    {"Alt alone", {true, VK_MENU, 0x38, 0, kAlt}, {}},
    {"Caps Lock", {true, VK_CAPITAL, 0x3A, 0, 0}, {}},
    {"Ctrl-Break is no key", {true, VK_CANCEL, 0x46, 3, kCtrl}, {}},
    {"Up", {true, VK_UP, 0x48, 0, 0}, {0, 0x48}},
    {"Up, enhanced flag", {true, VK_UP, 0x48, 0, ENHANCED_KEY}, {0, 0x48}},
    {"shifted Down", {true, VK_DOWN, 0x50, 0, kShift}, {0, 0x50}},
    {"Ctrl-Left", {true, VK_LEFT, 0x4B, 0, kCtrl}, {0, 0x73}},
    {"Alt-Right", {true, VK_RIGHT, 0x4D, 0, kAlt}, {0, 0x9D}},
    {"Home", {true, VK_HOME, 0x47, 0, 0}, {0, 0x47}},
    {"End", {true, VK_END, 0x4F, 0, 0}, {0, 0x4F}},
    {"PgUp", {true, VK_PRIOR, 0x49, 0, 0}, {0, 0x49}},
    {"Ctrl-PgDn", {true, VK_NEXT, 0x51, 0, kCtrl}, {0, 0x76}},
    {"Insert", {true, VK_INSERT, 0x52, 0, 0}, {0, 0x52}},
    {"Delete", {true, VK_DELETE, 0x53, 0, 0}, {0, 0x53}},
    {"keypad 5 without Num Lock", {true, VK_CLEAR, 0x4C, 0, 0}, {0, 0x4C}},
    {"keypad 8 with Num Lock types 8", {true, VK_NUMPAD8, 0x48, '8', NUMLOCK_ON}, {'8'}},
    {"F1", {true, VK_F1, 0x3B, 0, 0}, {0, 0x3B}},
    {"F10", {true, VK_F10, 0x44, 0, 0}, {0, 0x44}},
    {"F11", {true, VK_F11, 0x57, 0, 0}, {0, 0x85}},
    {"F12", {true, VK_F12, 0x58, 0, 0}, {0, 0x86}},
    {"Shift-F1", {true, VK_F1, 0x3B, 0, kShift}, {0, 0x54}},
    {"Ctrl-F2", {true, VK_F2, 0x3C, 0, kCtrl}, {0, 0x5F}},
    {"Alt-F4", {true, VK_F4, 0x3E, 0, kAlt}, {0, 0x6B}},
    {"Ctrl-F12", {true, VK_F12, 0x58, 0, kCtrl}, {0, 0x8A}},
    {"Alt-C", {true, 'C', 0x2E, 'c', kAlt}, {0, 0x2E}},
    {"Alt-Q is not Q", {true, 'Q', 0x10, 'q', kAlt}, {0, 0x10}},
    {"Alt-1", {true, '1', 0x02, '1', kAlt}, {0, 0x78}},
    {"Alt-0", {true, '0', 0x0B, '0', kAlt}, {0, 0x81}},
    {"Alt with a key the PC had no code for", {true, VK_OEM_1, 0x27, ';', kAlt}, {}},
    {"AltGr types its character", {true, 'Q', 0x10, '@', kAltGr}, {'@'}},
    {"Shift-Tab", {true, VK_TAB, 0x0F, 9, kShift}, {0, 0x0F}},
    {"Ctrl-@", {true, '2', 0x03, 0, kCtrl | kShift}, {0, 0x03}},
    {"Ctrl-2", {true, '2', 0x03, 0, kCtrl}, {0, 0x03}},
    {"a character of code page 437", {true, VK_OEM_7, 0x28, 0x00E4, 0}, {0x84}},
    {"a character outside it", {true, 'E', 0x12, 0x20AC, kAltGr}, {}},
};

// Modifiers can change the second byte, so a scan code cannot just be passed on: Left has 0x4B,
// but Ctrl-Left is expected as 0, 0x73. A mismatch does not stop the loop, and the row's text
// names the case that failed.
TEST(WinKeys, EachEventGivesThePcCodes) {
  for (const KeyCase& c : kCases) {
    EXPECT_EQ(Codes(c.event), c.codes) << c.what;
  }
}

}  // namespace
}  // namespace tintwell
