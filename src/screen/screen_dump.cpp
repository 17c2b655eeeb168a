/*
 * Turns the console's cells into text: glyphs go one by one through Cp437ToUtf8, colours come out
 * as hex digits, and DumpScreen joins the two parts with an empty line. The console is only read.
 */
#include "screen/screen_dump.h"

#include "screen/cp437.h"

namespace tintwell {

std::string RowText(const Console& console, int row) {
  std::string line;
  for (const Cell& cell : console.cells[row - 1]) {
    char utf8[4];
    // A glyph may take several bytes in UTF-8, so the line's byte length can exceed its 80
    // columns.
    line.append(utf8, static_cast<size_t>(Cp437ToUtf8(cell.glyph, utf8)));
  }
  return line;
}

std::string DumpText(const Console& console) {
  std::string out;
  for (int row = 1; row <= kRows; ++row) out += RowText(console, row) + "|\n";
  return out;
}

std::string DumpColors(const Console& console) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& row : console.cells) {
    for (const Cell& cell : row) {
      out += kHex[cell.attribute & 0x0F];
      // The mask keeps the attribute's top bit out of the background digit: 0x1E gives "E1".
      out += kHex[(cell.attribute >> 4) & 0x07];
      if ((cell.attribute & kBlinkBit) != 0) out += '*';
    }
    out += '\n';
  }
  return out;
}

std::string DumpScreen(const Console& console) {
  return DumpText(console) + "\n" + DumpColors(console);
}

}  // namespace tintwell
