#include "screen/preview.h"

#include <string_view>

namespace tintwell {
namespace {

using namespace std::string_view_literals;

// Code page 437 bytes: 0xCD double horizontal, 0xD1 down-single tee,
// 0xBB double corner, 0xB3 single vertical, 0xBA double vertical,
// 0xC3 right tee, 0xC4 single horizontal, 0xBF and 0xDA single corners,
// 0xB6 double-vertical left tee, 0xB1 medium shade.
constexpr std::string_view kTopBorder =
    "\xCD\xD1\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB"sv;
constexpr std::string_view kCaptionRow = " \xB3      (             )       \xBA"sv;
constexpr std::string_view kFrameRow = " \xB3                            \xBA"sv;
constexpr std::string_view kSeparator =
    " \xC3\xC4\xC4\xC4\xC4\xBF                 \xDA\xC4\xC4\xC4\xC4\xC4\xB6"sv;
// 0x18 and 0x19 show as the up and down arrows.
constexpr std::string_view kKeyHint = "\x18\x19, A-D, L, Esc"sv;
constexpr std::string_view kUsageBar =
    "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1"
    "\xB1\xB1"sv;

static_assert(kTopBorder.size() == 31 && kCaptionRow.size() == 31 && kFrameRow.size() == 31 &&
              kSeparator.size() == 31 && kKeyHint.size() == 15 && kUsageBar.size() == 25);

struct Element {
  std::string_view text;
  uint8_t column;  // offsets from the anchor
  uint8_t row;
  ColorSlot color;
};

// In drawing order: where elements share cells, the later one wins.
constexpr Element kElements[] = {
    {kSeparator, 0, 15, Border},
    {kKeyHint, 8, 15, Emphasis},
    {"Disk", 3, 1, Highlights},
    {"C:DRIVE-C", 9, 1, Reports},
    {"Heads", 15, 3, Foreground},
    {"Sctrs/Cylinder", 15, 4, Foreground},
    {"Cylinders", 15, 5, Foreground},
    {"Type", 15, 6, Foreground},
    {"Sector size", 15, 7, Foreground},
    {"Cluster size", 15, 8, Foreground},
    {"Total clusters", 15, 9, Foreground},
    {"Total space", 15, 10, Foreground},
    {"Free space", 15, 11, Foreground},
    {"Used (      %)", 15, 12, Foreground},
    {kUsageBar, 3, 13, Foreground},
    {"Empty      Half      Full", 3, 14, Foreground},
    {"10", 12, 3, Reports},
    {"17", 12, 4, Reports},
    {"981", 11, 5, Reports},
    {"drive", 9, 8, Messages},
    {"not", 11, 9, Messages},
    {"ready", 9, 10, Messages},
};

}  // namespace

void DrawPreview(Console& console, const ColorSettings& settings, uint8_t x, uint8_t y) {
  const uint8_t background = settings.slot[ColorBackground];
  const uint8_t border = settings.slot[Border];
  WriteLabel(console, kTopBorder, 0, x, y, border, background);
  WriteLabel(console, kCaptionRow, 0, x, static_cast<uint8_t>(y + 1), border, background);
  for (uint8_t offset = 2; offset <= 17; ++offset) {
    WriteLabel(console, kFrameRow, 0, x, static_cast<uint8_t>(y + offset), border, background);
  }
  for (const Element& element : kElements) {
    WriteLabel(console, element.text, 0, static_cast<uint8_t>(x + element.column),
               static_cast<uint8_t>(y + element.row), settings.slot[element.color], background);
  }
}

}  // namespace tintwell
