// The command line: what to do, where, and in which colours. Parsing is
// pure (no output, no system calls), so any entry point can share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "settings/color_settings.h"
#include "terminal/palette.h"

namespace tintwell {

enum class OptionAction : uint8_t { Run, Help, Version, Usage };

// Repeated -C options stack, each relative to the one before; this many at
// most.
inline constexpr int kMaxDirectories = 8;

// Reading or setting colours from a script, without the screen.
enum class ScriptAction : uint8_t { None, Get, Set };

inline constexpr int kAllSlots = -1;

struct Options {
  OptionAction action = OptionAction::Run;
  const char* directories[kMaxDirectories] = {};  // pointers into argv, in order
  int directoryCount = 0;
  bool paletteGiven = false;  // false: the environment decides
  Palette palette = Palette::Ansi;
  ScriptAction script = ScriptAction::None;
  int getSlot = kAllSlots;  // a ColorSlot, or every slot
  bool keep = false;        // save as K does
  // What --set asks, slot by slot; setAt is the place on the command line
  // of the argument that set it last (0: not set), so that a --set-from
  // file, read later, wins only over what came before it.
  uint8_t setValue[kSlotCount] = {};
  int setAt[kSlotCount] = {};
  const char* setFrom = nullptr;  // "-" for standard input
  int setFromAt = 0;
  // A disk image to work in; the -C directories are then inside it.
  const char* image = nullptr;
  uint32_t partition = 0;  // 0: the first FAT partition, or the whole disk
  // For Usage: why, and the argument at fault (either may be null); a
  // length of -1 shows the argument whole, else only its first characters.
  const char* problem = nullptr;
  const char* argument = nullptr;
  int argumentLength = -1;
};

// Reads argv[1..argc-1] left to right; --help and --version end the reading
// there, as does the first fault.
Options ParseOptions(int argc, const char* const* argv);

// Where a --set-from file fails to parse: its line (from 1), why, and the
// text at fault.
struct SchemeFault {
  int line = 0;  // 0: no fault
  const char* problem = nullptr;
  const char* text = nullptr;
  int length = 0;
};

// Reads SLOT=COLOUR lines as --get writes them (blank lines and lines
// beginning with '#' skipped, CR LF ends and blanks around '=' allowed)
// into options, each slot unless a later --set gave it. Nothing changes
// unless every line parses.
SchemeFault ReadScheme(const char* text, size_t length, Options& options);

// The usage text, for standard output (--help) or standard error (faults),
// in two parts around the key that breaks off a run, which differs by system.
inline constexpr const char* kUsageHead =
    "Usage: tintwell [WHERE] [--palette=pc|ansi]\n"
    "       tintwell [WHERE] --get [SLOT]\n"
    "       tintwell [WHERE] [--keep] [--set SLOT=COLOR[,...]] [--set-from FILE|-]\n"
    "       tintwell --help | --version\n"
    "Sets the screen colors kept inside VORLUND.EXE in the current directory.\n"
    "WHERE: [-C DIR] or --image FILE [--partition N] [-C DIR]\n"
    "\n"
    "  -C DIR             run as if started in DIR\n"
    "  --image FILE       work inside the FAT disk image FILE (raw or VHD; the\n"
    "                     machine using it shut down); -C then names a directory\n"
    "                     in the image, such as /GAMES/VORLUND\n"
    "  --partition N      the image's partition N (1-4 primary, 5 on logical);\n"
    "                     by default its first FAT partition\n"
    "  --palette=pc       show the PC's exact colors (24-bit color)\n"
    "  --palette=ansi     show the terminal's own 16 colors\n"
    "  --get [SLOT]       print every slot as SLOT=COLOR, or one slot's color\n"
    "  --set SLOT=COLOR  set slots (repeatable, pairs separated by commas) and save\n"
    "  --set-from FILE    set the slots of FILE's SLOT=COLOR lines (- reads stdin)\n"
    "  --keep             keep the original as VORLUND.OLD when saving\n"
    "  --help             show this text and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Slots: color-background bw-background border emphasis foreground highlights\n"
    "       messages reports\n"
    "Colors, or their numbers 0 to 15 (the backgrounds take 0 to 7 only):\n"
    "  0 Black  1 Blue  2 Green  3 Cyan  4 Red  5 Magenta  6 Brown  7 Light gray\n"
    "  8 Dark gray  9 Light blue  10 Light green  11 Light cyan  12 Light red\n"
    "  13 Light magenta  14 Yellow  15 White\n"
    "Case does not matter, and '-', '_' and a blank are alike: light-red.\n"
    "\n"
    "Without --palette, TINTWELL_PALETTE (pc or ansi) decides, then COLORTERM.\n"
    "Keys: the yellow letters step a color; S saves, K keeps VORLUND.OLD and\n"
    "saves, Q or Esc quits, ";
inline constexpr const char* kUsageTail = " breaks off. See tintwell(1).\n";

inline constexpr const char* kTerminalBreakKey = "Ctrl-\\";
inline constexpr const char* kConsoleBreakKey = "Ctrl-Break";

inline constexpr const char* kVersion = "tintwell 1.00\n";

// The usage text on stream, with this system's break key.
void WriteUsage(std::FILE* stream, const char* breakKey);

// Writes out what out still holds; false, after saying so on err, where
// any of what was written to it did not get out (a full disk).
bool FlushOutput(std::FILE* out, std::FILE* err);

// Enters one directory; on failure leaves the system's reason in reason.
using EnterDirectoryFn = bool (*)(const char* path, char* reason, size_t reasonSize);

// -1 when the command line says to run, with every -C directory entered in
// turn; otherwise the exit status, after saying on out or err what the user
// asked for or what went wrong.
int HandleOptions(const Options& options, std::FILE* out, std::FILE* err, const char* breakKey,
                  EnterDirectoryFn enterDirectory);

}  // namespace tintwell
