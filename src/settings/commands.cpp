/*
 * Reads a key and carries out its command. Colour keys change only the settings in memory; S and K
 * first copy those settings into the image, then save it and print the report's lines. Other keys
 * return an empty report.
 */
#include "settings/commands.h"

#include "target/config_block.h"

namespace tintwell {
namespace {

struct StepKey {
  uint8_t key;
  ColorSlot slot;
};

constexpr StepKey kStepKeys[] = {
    {'C', ColorBackground}, {'W', BwBackground}, {'B', Border},   {'E', Emphasis},
    {'F', Foreground},      {'H', Highlights},   {'M', Messages}, {'R', Reports},
};

}  // namespace

uint8_t ReadCommandKey(Console& console) {
  uint8_t key = ReadKeyCode(console);
  if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - ('a' - 'A'));
  // Left unread, the second code would be taken for a command by the next call.
  if (key == 0) ReadKeyCode(console);  // the scan code of an extended key
  return key;
}

SaveReport ApplyCommand(Console& console, uint8_t key, ColorSettings& settings,
                        const SaveContext& save) {
  for (const StepKey& step : kStepKeys) {
    if (step.key == key) {
      CycleValue(settings.slot[step.slot], SteppingMaximum(step.slot));
      return {};
    }
  }
  if (key != 'S' && key != 'K') return {};
  SaveMode mode = key == 'S' ? SaveMode::InPlace : SaveMode::KeepOriginal;
  // The image learns of the stepped colours only here, so this must come before SaveTarget.
  EncodeBlock(save.image, save.blockPosition, settings);
  SaveReport report = SaveTarget(save.fs, save.image, save.file, mode);
  for (uint8_t i = 0; i < report.count; ++i) {
    WriteText(console, report.lines[i]);
    WriteLine(console);
  }
  return report;
}

}  // namespace tintwell
