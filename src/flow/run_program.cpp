#include "flow/run_program.h"

#include <cstring>
#include <string_view>

#include "flow/guidance.h"
#include "flow/problem.h"
#include "flow/run_files.h"
#include "screen/main_screen.h"
#include "settings/color_settings.h"
#include "settings/commands.h"
#include "target/config_block.h"
#include "target/save_target.h"
#include "target/target_image.h"

namespace tintwell {
namespace {

// Start-up and guidance texts are in the main screen's text colours.
constexpr uint8_t kTextColor = kMainScreenLayout.foreground;
constexpr uint8_t kTextBackground = kMainScreenLayout.background;
constexpr uint8_t kStatusRow = 5;
constexpr uint8_t kOutcomeRow = 24;

struct RunState {
  TargetImage image;
  TargetFile file;
  uint16_t blockPosition = 0;
  ColorSettings settings;
  uint8_t LastKey = 0;
  SaveReport save;  // of the last key; empty unless it saved
};

// Each line at the cursor, a blank line as a line end alone.
template <size_t N>
void WriteGuidance(Console& console, const std::string_view (&lines)[N]) {
  for (std::string_view line : lines) {
    WriteText(console, line);
    WriteLine(console);
  }
}

void WriteStatus(Console& console, std::string_view text) {
  WriteLabel(console, text, 0, 1, kStatusRow, kTextColor, kTextBackground);
}

bool IsExitKey(uint8_t key) {
  return IsQuitKey(key) || key == 'K' || key == 'S';
}

void DrawMain(Console& console, const RunState& run) {
  DrawMainScreen(console, run.settings, kMainScreenLayout);
}

// The redraw after a save erases its messages; show the outcome again at
// the foot of the last screen, never scrolling it.
void ShowSaveOutcome(Console& console, const SaveReport& report, uint8_t key,
                     const SavedLines& saved, const char* place) {
  SetTextColor(console, kTextColor);
  SetTextBackground(console, kTextBackground);
  SaveReport shown = report;
  if (shown.count == 0) {
    shown.count = 1;
    const char* inPlace = saved.inPlace != nullptr ? saved.inPlace : kSavedInPlace;
    const char* keeping = saved.keeping != nullptr ? saved.keeping : kSavedKeeping;
    shown.lines[0] = key == 'S' ? inPlace : keeping;
    static char named[kPlaceCapacity + 64];
    if (place != nullptr && (key == 'S' ? saved.inPlace : saved.keeping) == nullptr) {
      SavedLine(place, key == 'K', named, sizeof named);
      if (std::strlen(named) <= kColumns) shown.lines[0] = named;
    }
  }
  for (uint8_t i = 0; i < shown.count && kOutcomeRow + i <= kRows; ++i) {
    uint8_t row = static_cast<uint8_t>(kOutcomeRow + i);
    MoveCursor(console, 1, row);
    WriteText(console, shown.lines[i]);
    if (row < kRows) WriteLine(console);
  }
}

// A save refused because another program had the image open for writing
// wrote nothing, whichever step met the refusal first: it says so, and
// names that program.
void NameImageWriter(DosFs& fs, SaveReport& report) {
  const char* path = nullptr;
  fat::Holder holder;
  if (!ImageWritesRefused(fs, path, holder)) return;
  static char line[81];
  ImageWriterLine(path, holder, line);
  report = SaveReport{};
  report.lines[report.count++] = kUnchangedMessage;
  report.lines[report.count++] = line;
}

int Run(Console& console, DosFs& fs, const SavedLines& lines, const char* place, RunEnd& end) {
  RunState run;

  // Start-up and loading.
  SetTextBackground(console, kTextBackground);
  ClearScreen(console);
  WriteBanner(console, kTextColor, kTextBackground);
  WriteLine(console);
  WriteLine(console);
  if (console.broken) return kExitBreak;

  LocateResult located = LocateTarget(fs, run.file);
  // The screen tells the kinds of refusal apart no further than its guidance does.
  if (located == LocateResult::TooLarge) {
    WriteGuidance(console, kTooLarge);
  } else if (located != LocateResult::Found) {
    WriteGuidance(console, kMissingTarget);
  }
  if (located != LocateResult::Found) return console.broken ? kExitBreak : kExitNormal;

  WriteStatus(console, "Reading VORLUND.EXE");
  if (console.broken) return kExitBreak;
  if (!LoadTarget(fs, run.file, run.image)) {
    WriteText(console, "\r");
    WriteGuidance(console, kReadError);
    return console.broken ? kExitBreak : kExitNormal;
  }

  // Block checks.
  WriteStatus(console, "Searching VORLUND.EXE");
  run.blockPosition = FindSignature(run.image, kSignature, run.image.length);
  WriteStatus(console, "                     ");
  if (console.broken) return kExitBreak;
  if (run.blockPosition == 0) {
    WriteLine(console);
    WriteGuidance(console, kMissingSignature);
    return console.broken ? kExitBreak : kExitNormal;
  }
  if (!DecodeBlock(run.image, run.blockPosition, run.settings)) {
    WriteText(console, "\r");
    WriteGuidance(console, kInvalidData);
    return console.broken ? kExitBreak : kExitNormal;
  }

  // Interactive loop.
  const SaveContext save{fs, run.image, run.file, run.blockPosition};
  run.LastKey = 0;
  DrawMain(console, run);
  while (!IsExitKey(run.LastKey)) {
    // A blocking wait: nothing happens between keys, so none is polled for.
    WaitForKey(console);
    if (console.broken) return kExitBreak;
    if (!KeyWaiting(console)) continue;
    run.LastKey = ReadCommandKey(console);
    if (console.broken) return kExitBreak;
    // A save, once started, runs to its end and its outcome is shown: a
    // break from here on no longer acts.
    if (run.LastKey == 'S' || run.LastKey == 'K') console.keys = nullptr;
    run.save = ApplyCommand(console, run.LastKey, run.settings, save);
    NameImageWriter(fs, run.save);
    DrawMain(console, run);
    if (console.broken) return kExitBreak;
  }
  end.key = run.LastKey;
  if (run.LastKey == 'S' || run.LastKey == 'K') {
    end.saved = run.save.count == 0;
    ShowSaveOutcome(console, run.save, run.LastKey, lines, place);
  }
  return console.broken ? kExitBreak : kExitNormal;
}

}  // namespace

int RunProgram(Console& console, DosFs& fs, const char* place) {
  RunEnd end;
  return Run(console, fs, SavedLines{}, place, end);
}

int RunWithKeys(Console& console, KeySource& keys, DosFs& fs, const char* place) {
  console.keys = &keys;
  return RunProgram(console, fs, place);
}

int RunWithKeys(Console& console, KeySource& keys, DosFs& fs, const SavedLines& lines,
                RunEnd& end) {
  console.keys = &keys;
  end = RunEnd{};
  return Run(console, fs, lines, nullptr, end);
}

bool IsQuitKey(uint8_t code) {
  return code == 'Q' || code == 'q' || code == kKeyEscape;
}

}  // namespace tintwell
