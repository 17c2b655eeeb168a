#include "flow/script.h"

#include <cstring>

#include "flow/guidance.h"
#include "flow/handle_options.h"
#include "flow/problem.h"
#include "flow/run_files.h"
#include "settings/color_settings.h"
#include "target/config_block.h"
#include "target/save_target.h"
#include "target/target_image.h"

namespace tintwell {
namespace {

constexpr const char* kBackupName = "VORLUND.OLD";

// A file read whole and its color block checked: the target, or the
// backup whose colors --restore takes.
struct LoadedFile {
  TargetImage image;
  TargetFile file;
  uint16_t blockPosition = 0;
  ColorSettings settings;
};

// One run's state: what was asked, after the scheme file, and the target.
struct ScriptRun {
  Options request;
  LoadedFile target;
};

// The one line on a file that could not be used, naming it where the user
// would find it; the exit status.
int FileProblem(std::FILE* err, const Options& options, const char* name, const char* cause) {
  static char place[kPlaceCapacity];
  PlaceOf(options, name, place);
  WriteProblem(err, place, cause);
  return kScriptFileProblem;
}

const char* ReadOnlyCause(ReadOnlyWhy why) {
  switch (why) {
    case ReadOnlyWhy::Marked: return "read-only (marked read-only)";
    case ReadOnlyWhy::NoPermission: return "read-only (no permission to write it)";
    case ReadOnlyWhy::ReadOnlyVolume: return "read-only (read-only file system or medium)";
    case ReadOnlyWhy::ReadOnlyImage: return "read-only (the disk image can't be written)";
  }
  return "read-only";
}

// Found, read and checked as at the start of a run with the screen, name
// under access, loaded under loadAccess; the exit status otherwise, after
// one line naming the file and the cause.
int LoadFile(DosFs& fs, const Options& options, const char* name, Access access, Access loadAccess,
             LoadedFile& loaded, std::FILE* err) {
  LocateResult located = LocateTarget(fs, loaded.file, access, name);
  const char* cause = nullptr;
  switch (located) {
    case LocateResult::Found: break;
    case LocateResult::NotFound: cause = "not found"; break;
    case LocateResult::TooLarge: cause = "too large (over 60,001 bytes)"; break;
    case LocateResult::Directory: cause = "is a directory"; break;
    case LocateResult::HiddenOrSystem: cause = "hidden or system file"; break;
    case LocateResult::NotOrdinary: cause = "not an ordinary file"; break;
    case LocateResult::ReadOnly: cause = ReadOnlyCause(DosWhyReadOnly(fs, name)); break;
  }
  // Named as the directory spells it, once it has been found.
  const char* shown = loaded.file.name[0] != '\0' ? loaded.file.name : name;
  if (cause != nullptr) return FileProblem(err, options, shown, cause);
  int failure = 0;
  if (!LoadTarget(fs, loaded.file, loaded.image, loadAccess, &failure)) {
    static char text[512];
    static char reason[600];
    if (failure == kChangedWhileRead) {
      std::snprintf(text, sizeof text, "changed while it was read");
    } else if (ImageCutShort(fs)) {
      std::snprintf(text, sizeof text, "the image is shorter than its volume, cut short");
    } else {
      DosStatusText(fs, failure, text, sizeof text);
    }
    std::snprintf(reason, sizeof reason, "read error: %s", text);
    return FileProblem(err, options, shown, reason);
  }
  loaded.blockPosition = FindSignature(loaded.image, kSignature, loaded.image.length);
  if (loaded.blockPosition == 0) {
    return FileProblem(
        err, options, shown,
        "no color block; if it was compressed with LZEXE or PKLITE, decompress it first");
  }
  if (!DecodeBlock(loaded.image, loaded.blockPosition, loaded.settings)) {
    return FileProblem(err, options, shown, "damaged color block (a color above 15)");
  }
  return kScriptDone;
}

// The slots a --get prints: those asked, or every one as SLOT=COLOR.
void PrintColors(const ScriptRun& run, std::FILE* out) {
  const ColorSettings& settings = run.target.settings;
  for (int i = 0; i < run.request.getCount; ++i) {
    std::fprintf(out, "%s\n", ColorNames[settings.slot[run.request.getSlots[i]] & 15]);
  }
  if (run.request.getCount > 0) return;
  for (ColorSlot slot : kMenuOrder) {
    std::fprintf(out, "%s=%s\n", SlotNames[slot], ColorNames[settings.slot[slot] & 15]);
  }
}

// The colors asked into wanted, from the request or VORLUND.OLD.
void Wanted(const ScriptRun& run, const ColorSettings* backup, ColorSettings& wanted) {
  wanted = run.target.settings;
  for (int k = 0; k < kSlotCount; ++k) {
    if (backup != nullptr) {
      wanted.slot[k] = backup->slot[k];
    } else if (run.request.setAt[k] != 0) {
      wanted.slot[k] = run.request.setValue[k];
    }
  }
}

// Each slot that would change, in the menu's order; false when none would.
bool PrintChanges(const ColorSettings& from, const ColorSettings& to, std::FILE* out) {
  bool changed = false;
  for (ColorSlot slot : kMenuOrder) {
    if (from.slot[slot] == to.slot[slot]) continue;
    std::fprintf(out, "%s: %s -> %s\n", SlotNames[slot], ColorNames[from.slot[slot] & 15],
                 ColorNames[to.slot[slot] & 15]);
    changed = true;
  }
  return changed;
}

bool SameColors(const ColorSettings& one, const ColorSettings& other) {
  return std::memcmp(one.slot, other.slot, sizeof one.slot) == 0;
}

int RunOnce(const Options& options, const SchemeText& scheme, DosFs& fs,
            const ScriptStreams& streams, const BreakState& breaks) {
  // Large: kept out of the stack, as the run happens once.
  static ScriptRun run;
  static LoadedFile backup;
  run = ScriptRun{};
  run.request = options;
  if (breaks.raised != 0) return kScriptBreak;
  if (options.setFrom != nullptr) {
    if (scheme.failure != nullptr) {
      static char problem[600];
      std::snprintf(problem, sizeof problem, "cannot read %s: %s", options.setFrom, scheme.failure);
      WriteUsageFault(streams.err, nullptr, 0, problem, nullptr, 0, nullptr);
      return kScriptUsage;
    }
    SchemeFault fault = ReadScheme(scheme.bytes, scheme.length, run.request);
    if (fault.line != 0) {
      WriteUsageFault(streams.err, options.setFrom, fault.line, fault.problem, fault.text,
                      fault.length, fault.suggestion);
      return kScriptUsage;
    }
  }
  if (breaks.raised != 0) return kScriptBreak;
  // Reading the colors needs no more than reading the file; a dry run
  // finds the target as a save would, and only reads it.
  bool getting = options.script == ScriptAction::Get;
  Access access = getting ? Access::ReadOnly : Access::ReadWrite;
  Access loadAccess = getting || options.dryRun ? Access::ReadOnly : Access::ReadWrite;
  int status = LoadFile(fs, options, kTargetName, access, loadAccess, run.target, streams.err);
  if (status == kScriptDone && options.script == ScriptAction::Restore) {
    backup = LoadedFile{};
    status =
        LoadFile(fs, options, kBackupName, Access::ReadOnly, Access::ReadOnly, backup, streams.err);
  }
  if (status != kScriptDone) return breaks.raised != 0 ? kScriptBreak : status;
  // One look at the break on each way out, just before what it would stop.
  if (getting) {
    if (breaks.raised != 0) return kScriptBreak;
    PrintColors(run, streams.out);
    return kScriptDone;
  }
  ColorSettings wanted;
  Wanted(run, options.script == ScriptAction::Restore ? &backup.settings : nullptr, wanted);
  if (breaks.raised != 0) return kScriptBreak;
  if (options.dryRun) {
    if (!PrintChanges(run.target.settings, wanted, streams.out)) {
      std::fprintf(streams.out, "%s\n", kAlreadySet);
    }
    std::fputs("Nothing was written (dry run).\n", streams.out);
    return kScriptDone;
  }
  if (SameColors(run.target.settings, wanted)) {
    if (!options.quiet) std::fprintf(streams.out, "%s\n", kAlreadySet);
    return kScriptDone;
  }
  // From here on a break no longer acts: the save runs to its end.
  SaveMode mode = run.request.keep ? SaveMode::KeepOriginal : SaveMode::InPlace;
  EncodeBlock(run.target.image, run.target.blockPosition, wanted);
  SaveReport report = SaveTarget(fs, run.target.image, run.target.file, mode);
  // Nothing was written: the one thing to do is to close the other program.
  const char* image = nullptr;
  fat::Holder holder;
  if (ImageWritesRefused(fs, image, holder)) {
    PrintImageWriter(streams.err, image, holder);
    return kScriptImageHeld;
  }
  for (uint8_t i = 0; i < report.count; ++i) std::fprintf(streams.err, "%s\n", report.lines[i]);
  if (report.count > 0) return kScriptFileProblem;
  if (options.quiet) return kScriptDone;
  // Named where it is, so that a loop over many directories tells them apart.
  static char place[kPlaceCapacity];
  static char line[kPlaceCapacity + 64];
  PlaceOf(options, run.target.file.name[0] != '\0' ? run.target.file.name : kTargetName, place);
  SavedLine(place, run.request.keep, line, sizeof line);
  std::fprintf(streams.out, "%s\n", line);
  return kScriptDone;
}

}  // namespace

int RunScript(const Options& options, const SchemeText& scheme, DosFs& fs,
              const ScriptStreams& streams, const BreakState& breaks) {
  int status = RunOnce(options, scheme, fs, streams, breaks);
  // What was written may not have got out (a full disk); a save stays done.
  if (!FlushOutput(streams.out, streams.err) && status == kScriptDone) {
    status = kScriptFileProblem;
  }
  return status;
}

}  // namespace tintwell
