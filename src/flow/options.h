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

// Reading or setting colors from a script, without the screen; Restore
// sets those VORLUND.OLD holds.
enum class ScriptAction : uint8_t { None, Get, Set, Restore };

// Slots one --get may name, repeats included.
inline constexpr int kMaxGetSlots = 32;

struct Options {
  OptionAction action = OptionAction::Run;
  const char* directories[kMaxDirectories] = {};  // pointers into argv, in order
  int directoryCount = 0;
  bool paletteGiven = false;  // false: the environment decides
  Palette palette = Palette::Ansi;
  ScriptAction script = ScriptAction::None;
  // The slots --get asks for, in order; none: every slot as SLOT=COLOR.
  ColorSlot getSlots[kMaxGetSlots] = {};
  int getCount = 0;
  bool keep = false;    // save as K does
  bool dryRun = false;  // say what would change, write nothing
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
  const char* suggestion = nullptr;  // a known name close to the argument
};

// Reads argv[1..argc-1] left to right; --help (-h, and /? where slashHelp
// says the system's own commands take it) and --version end the reading
// there, as does the first fault.
Options ParseOptions(int argc, const char* const* argv, bool slashHelp = false);

// Where a --set-from file fails to parse: its line (from 1), why, and the
// text at fault.
struct SchemeFault {
  int line = 0;  // 0: no fault
  const char* problem = nullptr;
  const char* text = nullptr;
  int length = 0;
  const char* suggestion = nullptr;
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
    "       tintwell [WHERE] --get [SLOT[,SLOT...]]\n"
    "       tintwell [WHERE] [-n] [--keep] [--set SLOT=COLOR,...] [--set-from FILE|-]\n"
    "       tintwell [WHERE] [-n] --restore\n"
    "       tintwell -h | --help | --version\n"
    "Sets the screen colors kept inside VORLUND.EXE in the current directory.\n"
    "WHERE: [-C DIR] or --image FILE [--partition N] [-C DIR]\n"
    "\n"
    "  -C DIR             run as if started in DIR\n"
    "  --image FILE       work inside the FAT disk image FILE (raw or VHD, and\n"
    "                     with qemu-nbd qcow2, VDI, VMDK or VHDX; the machine\n"
    "                     using it shut down); -C then names a directory in the\n"
    "                     image, such as /GAMES/VORLUND\n"
    "  --partition N      the image's partition N (1-4 primary, 5 on logical);\n"
    "                     by default its first FAT partition\n"
    "  --palette=pc       show the PC's exact colors (24-bit color)\n"
    "  --palette=ansi     show the terminal's own 16 colors\n"
    "  --get [SLOT,...]   print every slot as SLOT=COLOR, or the colors of the\n"
    "                     slots named, one a line (repeatable)\n"
    "  --set SLOT=COLOR   set slots (repeatable, pairs separated by commas) and save\n"
    "  --set-from FILE    set the slots of FILE's SLOT=COLOR lines (- reads stdin)\n"
    "  --keep             keep the original as VORLUND.OLD when saving\n"
    "  --restore          set the eight colors VORLUND.OLD beside it holds\n"
    "  -n, --dry-run      print each change as SLOT: OLD -> NEW; write nothing\n"
    "  -h, --help         show this text and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Slots: color-background bw-background border emphasis foreground highlights\n"
    "       messages reports\n"
    "Colors, or their numbers 0 to 15:\n"
    "  0 Black  1 Blue  2 Green  3 Cyan  4 Red  5 Magenta  6 Brown  7 Light gray\n"
    "  8 Dark gray  9 Light blue  10 Light green  11 Light cyan  12 Light red\n"
    "  13 Light magenta  14 Yellow  15 White\n"
    "Case does not matter, and '-', '_' and a blank are alike: light-red.\n"
    "A background above 7 makes Vorlund's text blink on most PCs; the screen's\n"
    "keys step the backgrounds through 0 to 7 only.\n"
    "\n"
    "Without --palette, TINTWELL_PALETTE (pc or ansi) decides, then COLORTERM.\n"
    "Keys: the yellow letters step a color; S saves, K keeps VORLUND.OLD and\n"
    "saves, Q or Esc quits, ";
inline constexpr const char* kUsageTail = " breaks off. See tintwell(1).\n";

inline constexpr const char* kTerminalBreakKey = "Ctrl-\\";
inline constexpr const char* kConsoleBreakKey = "Ctrl-Break";

// The name and version alone on the first line, which scripts read.
inline constexpr const char* kVersion =
    "tintwell 1.00\n"
    "Copyright (c) 2026 The Tintwell developers\n"
    "License: MIT, as the LICENSE file that came with it says.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// What follows a usage fault's one line.
inline constexpr const char* kTryHelp = "Try 'tintwell --help' for more information.\n";

// The usage text on stream, with this system's break key.
void WriteUsage(std::FILE* stream, const char* breakKey);

// A mistake on the command line or in a scheme file (file null: none; line
// from 1): one line naming it, the argument at fault (null: none) and a near
// name, then where to find help.
void WriteUsageFault(std::FILE* err, const char* file, int line, const char* problem,
                     const char* argument, int length, const char* suggestion);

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
