// The program's whole control flow: start-up and loading, the checks of the
// configuration block, and the interactive loop.
#pragma once

#include "screen/console.h"
#include "target/dos_files.h"

namespace tintwell {

inline constexpr int kExitNormal = 0;
inline constexpr int kExitBreak = 255;

// Whether a key code, as read, ends the run at once without a save: Q in
// either case and Esc. These keys act even while the screen can't be shown.
bool IsQuitKey(uint8_t code);

// Runs once on the given console and directory; returns the exit status.
// place, where not null, names the target in the line of a save that
// succeeds, when that line fits the screen's width.
int RunProgram(Console& console, DosFs& fs, const char* place = nullptr);

// Runs once in fs's directory with keys from the given source: what every
// entry point does once its console is set up.
int RunWithKeys(Console& console, KeySource& keys, DosFs& fs, const char* place = nullptr);

// For a host that hands the saved file on itself (a page offers it as a
// download): the success lines it shows instead of the usual ones, and how
// the run ended.
struct SavedLines {
  const char* inPlace = nullptr;
  const char* keeping = nullptr;
};
struct RunEnd {
  uint8_t key = 0;     // the last command key
  bool saved = false;  // S or K saved, with no line of failure
};
int RunWithKeys(Console& console, KeySource& keys, DosFs& fs, const SavedLines& lines, RunEnd& end);

}  // namespace tintwell
