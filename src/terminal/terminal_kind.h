// Whether the terminal TERM names can be drawn on at all: the screen moves
// the cursor to any cell, which a dumb terminal or a printing one can't do.
// Decided from the terminal's compiled terminfo entry where one is found
// (read here, without the curses library), else from a few known names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tintwell {

enum class Addressing : uint8_t {
  Yes,      // the entry has cursor addressing
  No,       // the entry has none
  Unknown,  // not a terminfo entry this can read
};

// From the bytes of a compiled terminfo entry, in either of its formats
// (16-bit numbers, or 32-bit ones).
Addressing EntryAddressing(const uint8_t* entry, size_t length);

// False when TERM names a terminal that can't show the screen. An unset or
// empty TERM is taken as one that can: the screen needs no more than the
// ECMA-48 sequences every terminal program of today understands. terminfo
// and terminfoDirs are TERMINFO and TERMINFO_DIRS, home is HOME (any null).
bool CanShowScreen(const char* term, const char* terminfo, const char* terminfoDirs,
                   const char* home);

}  // namespace tintwell
