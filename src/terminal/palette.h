// How colours reach a terminal, and how the environment decides it.
#pragma once

#include <cstdint>

namespace tintwell {

// As the terminal's own 16 ANSI colours, or as the PC's exact colours in
// 24-bit form.
enum class Palette : uint8_t { Ansi, Pc };

// The PC's text-mode colours, 0xRRGGBB.
inline constexpr uint32_t kPcRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// From the environment (any may be null): TINTWELL_PALETTE=pc or =ansi
// decides; otherwise the 16 colours under a multiplexer that shows only
// those whatever the terminal around it takes (STY set, or TERM screen*
// outside tmux); otherwise the PC's colours where COLORTERM says the
// terminal takes 24-bit colour.
Palette ChoosePalette(const char* colorterm, const char* choice, const char* sty = nullptr,
                      const char* term = nullptr, const char* tmux = nullptr);

}  // namespace tintwell
