/*
 * Draws the menu screen from top to bottom: banner, file version, color list, exit choices, prompt
 * and preview. Positions in the menu are offsets from column m and row t, while the preview gets x
 * and y. Pieces written without WriteLabel continue with the cursor and attribute left by the call
 * before, so the order of calls matters.
 */
#include "screen/main_screen.h"

#include <cstring>
#include <string_view>

#include "screen/preview.h"

namespace tintwell {
namespace {

struct ColorLabel {
  const char* text;  // 18 characters: caption, blanks, ": "
  uint8_t hot;
};

// Each slot's line; the menu lists them in kMenuOrder, as scripts print them.
constexpr ColorLabel LabelOf(ColorSlot slot) {
  // The hot letters must differ: Border has B, so the B/W line uses its third character, W.
  switch (slot) {
    case ColorBackground: return {"Color background: ", 1};
    case BwBackground: return {"B/W background  : ", 3};
    case Border: return {"Border          : ", 1};
    case Emphasis: return {"Emphasis        : ", 1};
    case Foreground: return {"Foreground      : ", 1};
    case Highlights: return {"Highlights      : ", 1};
    case Messages: return {"Messages        : ", 1};
    case Reports: return {"Reports         : ", 1};
  }
  return {"", 0};
}

struct ExitLine {
  const char* text;
  uint8_t row;  // offset from the menu's top row
};

constexpr ExitLine kExitLines[] = {
    {"Save changes to original VORLUND.EXE, exit", 13},
    {"Keep original, save changes, exit", 14},
    {"Quit or <Esc> without saving", 15},
};

constexpr const char* kPrompt = "Press the highlighted letter of your choice.";

}  // namespace

void WriteBanner(Console& console, uint8_t foreground, uint8_t background) {
  WriteLabel(console, kTitle, 0, 1, 1, foreground, background);
  // Continues right after the title, where WriteLabel left the cursor, and in the same colors.
  WriteFixed2(console, kProgramVersion);
  WriteLabel(console, kNotice, 0, 1, 2, foreground, background);
}

void DrawMainScreen(Console& console, const ColorSettings& settings, uint8_t m, uint8_t t,
                    uint8_t x, uint8_t y, uint8_t f, uint8_t b) {
  // The blanks take the attribute current on entry, as f and b are first set by WriteBanner.
  ClearScreen(console);
  WriteBanner(console, f, b);

  MoveCursor(console, 1, 4);
  WriteText(console, "Vorlund version ");
  WriteNumber(console, settings.VersionMajor);
  WriteText(console, ".");
  WriteNumber(console, settings.VersionMinor);

  WriteLabel(console, "COLORS", 0, m, static_cast<uint8_t>(t + 2), f, b);
  uint8_t row = static_cast<uint8_t>(t + 3);
  for (ColorSlot slot : kMenuOrder) {
    ColorLabel line = LabelOf(slot);
    // Holds the 18-character label and a name of up to 22; no terminator is needed, as the length
    // is passed along.
    char text[40];
    size_t label = std::strlen(line.text);
    const char* name = ColorNames[settings.slot[slot] & 15];
    size_t length = label + std::strlen(name);
    std::memcpy(text, line.text, label);
    std::memcpy(text + label, name, length - label);
    WriteLabel(console, std::string_view(text, length), line.hot, static_cast<uint8_t>(m + 2),
               row++, f, b);
  }
  WriteLabel(console, "EXITING", 0, m, static_cast<uint8_t>(t + 12), f, b);
  for (const ExitLine& line : kExitLines) {
    WriteLabel(console, line.text, 1, static_cast<uint8_t>(m + 2),
               static_cast<uint8_t>(t + line.row), f, b);
  }
  // This is the lowest menu row, so t may be at most 8 (8 + 17 = 25); beyond that MoveCursor would
  // ignore the position.
  WriteLabel(console, kPrompt, 0, m, static_cast<uint8_t>(t + 17), 15, 0);

  DrawPreview(console, settings, x, y);
  // The prompt set white on black and the preview draws after it, so the caller's colors are put
  // back for later output.
  SetTextColor(console, f);
  SetTextBackground(console, b);
}

}  // namespace tintwell
