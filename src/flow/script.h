// Reading and setting the colours from a script: no screen, no terminal,
// the outcome on the output streams and in the exit status.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>

#include "flow/options.h"
#include "target/dos_files.h"

namespace tintwell {

inline constexpr int kScriptDone = 0;
inline constexpr int kScriptFileProblem = 1;
inline constexpr int kScriptUsage = 2;
// Another program has the image open for writing: nothing was written.
inline constexpr int kScriptImageHeld = 2;
inline constexpr int kScriptBreak = 255;

// Raised by a signal or console handler when the user breaks the run off.
struct BreakState {
  volatile std::sig_atomic_t raised = 0;
};

// A --set-from file as the entry point read it, before entering any -C
// directory: its bytes, or why they could not be read.
struct SchemeText {
  const char* bytes = nullptr;
  size_t length = 0;
  const char* failure = nullptr;  // null: read
};

// Where a script run writes, and the break key its usage text names.
struct ScriptStreams {
  std::FILE* out;
  std::FILE* err;
  const char* breakKey;
};

// Runs options.script once on the target in fs's directory; returns the
// exit status. A break before the save starts ends the run with nothing
// written; once the save has begun, it runs to its end.
int RunScript(const Options& options, const SchemeText& scheme, DosFs& fs,
              const ScriptStreams& streams, const BreakState& breaks);

}  // namespace tintwell
