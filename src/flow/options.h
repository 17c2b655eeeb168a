// The command line read: what to do, where, and in which colours. Reading
// is pure (no output, no system calls), so any entry point can share it;
// acting on what was read is handle_options.h's.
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
// sets those VORLUND.OLD holds. Find lists the directories of an image that
// hold VORLUND.EXE; the two lists after it are for the shell's completion.
enum class ScriptAction : uint8_t {
  None,
  Get,
  Set,
  Restore,
  Find,
  ListDirectories,
  ListPartitions
};

// Room for the names an ambiguous option could be.
inline constexpr size_t kCandidatesCapacity = 160;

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
  bool quiet = false;   // nothing on standard output for a save that succeeds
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
  // For Usage: why, as one sentence without its full stop, where "%.*s"
  // stands for the argument at fault (null: none); a length of -1 shows the
  // argument whole, else only its first characters.
  const char* problem = nullptr;
  const char* argument = nullptr;
  int argumentLength = -1;
  const char* suggestion = nullptr;  // a known name close to the argument
  const char* candidates = nullptr;  // the options an ambiguous one could be
};

// Reads argv[1..argc-1] left to right; --help (-h, -?, and /? where
// slashHelp says the system's own commands take it) and --version end the
// reading there, as does the first fault. Long options may be cut to any
// prefix that only one of them begins with; short ones bundle (-nC DIR).
Options ParseOptions(int argc, const char* const* argv, bool slashHelp = false);

// Where a --set-from file fails to parse: its line (from 1), why, and the
// text at fault.
struct SchemeFault {
  int line = 0;                   // 0: no fault
  const char* problem = nullptr;  // as Options::problem
  const char* text = nullptr;
  int length = 0;
  const char* suggestion = nullptr;
};

// Reads SLOT=COLOUR lines as --get writes them (blank lines and lines
// beginning with '#' skipped, CR LF ends and blanks around '=' allowed)
// into options, each slot unless a later --set gave it. Nothing changes
// unless every line parses.
SchemeFault ReadScheme(const char* text, size_t length, Options& options);

// A fault's whole sentence, with its full stop, into text.
void FaultText(const char* problem, const char* argument, int length, const char* candidates,
               const char* suggestion, char* text, size_t size);
void FaultText(const Options& options, char* text, size_t size);

}  // namespace tintwell
