#include "flow/script.h"

#include <string_view>

#include "flow/guidance.h"
#include "flow/run_files.h"
#include "settings/color_settings.h"
#include "target/config_block.h"
#include "target/save_target.h"
#include "target/target_image.h"

namespace tintwell {
namespace {

// One run's state: what was asked, after the scheme file, and the target.
struct ScriptRun {
  Options request;
  TargetImage image;
  TargetFile file;
  uint16_t blockPosition = 0;
  ColorSettings settings;
};

template <size_t N>
int Guidance(std::FILE* err, const std::string_view (&lines)[N]) {
  for (std::string_view line : lines) {
    std::fprintf(err, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
  return kScriptFileProblem;
}

// Found, read and checked as at the start of a run with the screen; the
// exit status otherwise.
int LoadSettings(DosFs& fs, ScriptRun& run, std::FILE* err) {
  // Reading the colours needs no more than reading the file.
  Access access = run.request.script == ScriptAction::Get ? Access::ReadOnly : Access::ReadWrite;
  LocateResult located = LocateTarget(fs, run.file, access);
  if (located == LocateResult::NotFound) return Guidance(err, kMissingTarget);
  if (located == LocateResult::TooLarge) return Guidance(err, kTooLarge);
  if (!LoadTarget(fs, run.file, run.image, access)) return Guidance(err, kReadError);
  run.blockPosition = FindSignature(run.image, kSignature, run.image.length);
  if (run.blockPosition == 0) return Guidance(err, kMissingSignature);
  if (!DecodeBlock(run.image, run.blockPosition, run.settings)) {
    return Guidance(err, kInvalidData);
  }
  return kScriptDone;
}

void PrintColors(const ScriptRun& run, std::FILE* out) {
  if (run.request.getSlot != kAllSlots) {
    std::fprintf(out, "%s\n", ColorNames[run.settings.slot[run.request.getSlot] & 15]);
    return;
  }
  for (ColorSlot slot : kMenuOrder) {
    std::fprintf(out, "%s=%s\n", SlotNames[slot], ColorNames[run.settings.slot[slot] & 15]);
  }
}

// The asked colours into the settings; false when they held them all.
bool ApplyRequest(ScriptRun& run) {
  bool changed = false;
  for (int k = 0; k < kSlotCount; ++k) {
    if (run.request.setAt[k] == 0 || run.settings.slot[k] == run.request.setValue[k]) continue;
    run.settings.slot[k] = run.request.setValue[k];
    changed = true;
  }
  return changed;
}

int RunOnce(const Options& options, const SchemeText& scheme, DosFs& fs,
            const ScriptStreams& streams, const BreakState& breaks) {
  ScriptRun run;
  run.request = options;
  if (breaks.raised != 0) return kScriptBreak;
  if (options.setFrom != nullptr) {
    if (scheme.failure != nullptr) {
      std::fprintf(streams.err, "tintwell: cannot read %s: %s\n", options.setFrom, scheme.failure);
      WriteUsage(streams.err, streams.breakKey);
      return kScriptUsage;
    }
    SchemeFault fault = ReadScheme(scheme.bytes, scheme.length, run.request);
    if (fault.line != 0) {
      std::fprintf(streams.err, "tintwell: %s:%d: %s '%.*s'\n", options.setFrom, fault.line,
                   fault.problem, fault.length, fault.text);
      WriteUsage(streams.err, streams.breakKey);
      return kScriptUsage;
    }
  }
  if (breaks.raised != 0) return kScriptBreak;
  if (int status = LoadSettings(fs, run, streams.err); status != kScriptDone) {
    return breaks.raised != 0 ? kScriptBreak : status;
  }
  // One look at the break on each way out, just before what it would stop.
  if (run.request.script == ScriptAction::Get) {
    if (breaks.raised != 0) return kScriptBreak;
    PrintColors(run, streams.out);
    return kScriptDone;
  }
  bool changed = ApplyRequest(run);
  if (breaks.raised != 0) return kScriptBreak;
  if (!changed) {
    std::fprintf(streams.out, "%s\n", kAlreadySet);
    return kScriptDone;
  }
  // From here on a break no longer acts: the save runs to its end.
  SaveMode mode = run.request.keep ? SaveMode::KeepOriginal : SaveMode::InPlace;
  EncodeBlock(run.image, run.blockPosition, run.settings);
  SaveReport report = SaveTarget(fs, run.image, run.file, mode);
  // Nothing was written: the one thing to do is to close the other program.
  const char* image = nullptr;
  fat::Holder holder;
  if (ImageWritesRefused(fs, image, holder)) {
    PrintImageWriter(streams.err, image, holder);
    return kScriptImageHeld;
  }
  for (uint8_t i = 0; i < report.count; ++i) std::fprintf(streams.err, "%s\n", report.lines[i]);
  if (report.count > 0) return kScriptFileProblem;
  std::fprintf(streams.out, "%s\n", run.request.keep ? kSavedKeeping : kSavedInPlace);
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
