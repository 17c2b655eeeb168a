// screen-svg: the main screen as the program draws it for the sample
// VORLUND.EXE, as an SVG picture on standard output: the 80-column cell grid,
// code page 437 glyphs as Unicode, the PC's 16 colors. The README shows it as
// doc/screen.svg (`cmake --build --preset dev --target screen-picture`).
#include <cstdint>
#include <cstdio>
#include <string>

#include "sample_target.h"
#include "screen/console.h"
#include "screen/cp437.h"
#include "screen/main_screen.h"
#include "screen/too_small.h"
#include "settings/color_settings.h"
#include "terminal/palette.h"

namespace {

using namespace tintwell;

constexpr int kCellWidth = 9;  // the VGA text mode's 9x16 character cell
constexpr int kCellHeight = 16;

std::string Rgb(int color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(kPcRgb[color & 15]));
  return text;
}

void AppendEscaped(std::string& out, uint8_t glyph) {
  char utf8[4];
  int length = Cp437ToUtf8(glyph, utf8);
  if (length == 1 && utf8[0] == '<') {
    out += "&lt;";
  } else if (length == 1 && utf8[0] == '>') {
    out += "&gt;";
  } else if (length == 1 && utf8[0] == '&') {
    out += "&amp;";
  } else {
    out.append(utf8, static_cast<size_t>(length));
  }
}

// The box lines, drawn larger so that they meet across
// the cells as the PC's do, with no gap between rows.
bool IsLineGlyph(uint8_t glyph) {
  return kCp437[glyph] >= 0x2500 && kCp437[glyph] <= 0x257F;
}

bool IsBlank(uint8_t glyph) {
  return glyph == ' ' || glyph == 0 || glyph == 0xFF;
}

}  // namespace

int main() {
  static Console console;
  sample::BlockLayout sample;
  ColorSettings settings;
  for (int k = 0; k < kSlotCount; ++k) settings.slot[k] = sample.colors[k];
  settings.VersionMajor = sample.major;
  settings.VersionMinor = sample.minor;
  DrawMainScreen(console, settings, kMainScreenLayout);

  int rows = RowsNeeded(console);
  int width = kColumns * kCellWidth;
  int height = rows * kCellHeight;
  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) +
         "\" font-family=\"'DejaVu Sans Mono', Consolas, 'Courier New', monospace\" "
         "font-size=\"15\" shape-rendering=\"crispEdges\">\n";
  svg += "<title>Tintwell's main screen</title>\n";
  // Backgrounds as runs of one color; then each run of glyphs in one color,
  // every glyph placed on its own cell.
  for (int r = 0; r < rows; ++r) {
    std::string y = std::to_string(r * kCellHeight);
    for (int c = 0; c < kColumns;) {
      int background = (console.cells[r][c].attribute >> 4) & 7;
      int end = c;
      while (end < kColumns && ((console.cells[r][end].attribute >> 4) & 7) == background) ++end;
      svg += "<rect x=\"" + std::to_string(c * kCellWidth) + "\" y=\"" + y + "\" width=\"" +
             std::to_string((end - c) * kCellWidth) + "\" height=\"" + std::to_string(kCellHeight) +
             "\" fill=\"" + Rgb(background) + "\"/>\n";
      c = end;
    }
  }
  for (int r = 0; r < rows; ++r) {
    std::string baseline = std::to_string(r * kCellHeight + 12);
    std::string lineBaseline = std::to_string(r * kCellHeight + 13);
    for (int c = 0; c < kColumns;) {
      const Cell& first = console.cells[r][c];
      if (IsBlank(first.glyph)) {
        ++c;
        continue;
      }
      int foreground = first.attribute & 15;
      bool lines = IsLineGlyph(first.glyph);
      std::string xs;
      std::string glyphs;
      while (c < kColumns && !IsBlank(console.cells[r][c].glyph) &&
             (console.cells[r][c].attribute & 15) == foreground &&
             IsLineGlyph(console.cells[r][c].glyph) == lines) {
        if (!xs.empty()) xs += ' ';
        xs += std::to_string(c * kCellWidth);
        AppendEscaped(glyphs, console.cells[r][c].glyph);
        ++c;
      }
      svg += "<text x=\"" + xs + "\" y=\"" + (lines ? lineBaseline : baseline) + "\" fill=\"" +
             Rgb(foreground) + (lines ? "\" font-size=\"19\">" : "\">") + glyphs + "</text>\n";
    }
  }
  svg += "</svg>\n";
  std::fwrite(svg.data(), 1, svg.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
