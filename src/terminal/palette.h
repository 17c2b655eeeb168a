// How colours reach a terminal, and how the environment decides it.
#pragma once

#include <cstdint>

namespace tintwell {

// As the terminal's own 16 ANSI colours, or as the PC's exact colours in
// 24-bit form.
enum class Palette : uint8_t { Ansi, Pc };

// From the environment (any may be null): TINTWELL_PALETTE=pc or =ansi
// decides; otherwise the 16 colours under a multiplexer that shows only
// those whatever the terminal around it takes (STY set, or TERM screen*
// outside tmux); otherwise the PC's colours where COLORTERM says the
// terminal takes 24-bit colour.
Palette ChoosePalette(const char* colorterm, const char* choice, const char* sty = nullptr,
                      const char* term = nullptr, const char* tmux = nullptr);

}  // namespace tintwell
