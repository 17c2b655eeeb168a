// The command line: what to do, where, and in which colours. Parsing is
// pure (no output, no system calls), so any entry point can share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "terminal/palette.h"

namespace tintwell {

enum class OptionAction : uint8_t { Run, Help, Version, Usage };

// Repeated -C options stack, each relative to the one before; this many at
// most.
inline constexpr int kMaxDirectories = 8;

struct Options {
  OptionAction action = OptionAction::Run;
  const char* directories[kMaxDirectories] = {};  // pointers into argv, in order
  int directoryCount = 0;
  bool paletteGiven = false;  // false: the environment decides
  Palette palette = Palette::Ansi;
  // For Usage: why, and the argument at fault (either may be null).
  const char* problem = nullptr;
  const char* argument = nullptr;
};

// Reads argv[1..argc-1] left to right; --help and --version end the reading
// there, as does the first fault.
Options ParseOptions(int argc, const char* const* argv);

// The usage text, for standard output (--help) or standard error (faults),
// in two parts around the key that breaks off a run, which differs by system.
inline constexpr const char* kUsageHead =
    "Usage: tintwell [-C DIR] [--palette=pc|ansi]\n"
    "       tintwell --help | --version\n"
    "Sets the screen colours kept inside VORLUND.EXE in the current directory.\n"
    "\n"
    "  -C DIR             run as if started in DIR\n"
    "  --palette=pc       show the PC's exact colours (24-bit colour)\n"
    "  --palette=ansi     show the terminal's own 16 colours\n"
    "  --help             show this text and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Without --palette, TINTWELL_PALETTE (pc or ansi) decides, then COLORTERM.\n"
    "Keys: the yellow letters step a colour; S saves, K keeps VORLUND.OLD and\n"
    "saves, Q or Esc quits, ";
inline constexpr const char* kUsageTail = " breaks off. See tintwell(1).\n";

inline constexpr const char* kTerminalBreakKey = "Ctrl-\\";
inline constexpr const char* kConsoleBreakKey = "Ctrl-Break";

inline constexpr const char* kVersion = "tintwell 1.00\n";

// Enters one directory; on failure leaves the system's reason in reason.
using EnterDirectoryFn = bool (*)(const char* path, char* reason, size_t reasonSize);

// -1 when the command line says to run, with every -C directory entered in
// turn; otherwise the exit status, after saying on out or err what the user
// asked for or what went wrong.
int HandleOptions(const Options& options, std::FILE* out, std::FILE* err, const char* breakKey,
                  EnterDirectoryFn enterDirectory);

}  // namespace tintwell
