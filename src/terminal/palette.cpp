#include "terminal/palette.h"

#include <cstring>

namespace tintwell {
namespace {

bool Equal(const char* a, const char* b) {
  return a != nullptr && std::strcmp(a, b) == 0;
}

bool Given(const char* text) {
  return text != nullptr && *text != '\0';
}

}  // namespace

Palette ChoosePalette(const char* colorterm, const char* choice, const char* sty, const char* term,
                      const char* tmux) {
  if (Equal(choice, "pc")) return Palette::Pc;
  if (Equal(choice, "ansi")) return Palette::Ansi;
  // It passes the outer terminal's COLORTERM on, but shows 16 colours; tmux
  // sets TERM=screen too, yet takes 24-bit colour where its terminal does.
  if (Given(sty)) return Palette::Ansi;
  if (term != nullptr && std::strncmp(term, "screen", 6) == 0 && !Given(tmux)) {
    return Palette::Ansi;
  }
  if (Equal(colorterm, "truecolor") || Equal(colorterm, "24bit")) return Palette::Pc;
  return Palette::Ansi;
}

}  // namespace tintwell
