// Acting on the command line once it is read: the help, the version, a
// usage fault's line, and the -C directories entered in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "flow/options.h"

namespace tintwell {

// Whose usage text: the terminal program's, or the Windows console's, which
// has no palette to choose and no virtual machine's disks.
enum class UsageFor : uint8_t { Terminal = 1, Console = 2 };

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

// The usage text on stream, as the system's build has it.
void WriteUsage(std::FILE* stream, UsageFor system);

// A mistake on the command line or in a scheme file (file null: none; line
// from 1): one line naming it, then where to find help.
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
int HandleOptions(const Options& options, std::FILE* out, std::FILE* err, UsageFor system,
                  EnterDirectoryFn enterDirectory);

}  // namespace tintwell
