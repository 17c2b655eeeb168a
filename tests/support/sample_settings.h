// The settings a load of the sample target gives: its colours and version,
// taken from the sample's own block so that no test keeps a copy.
#pragma once

#include "sample_target.h"
#include "settings/color_settings.h"

namespace tintwell::test_support {

inline ColorSettings SampleSettings() {
  const sample::BlockLayout block;
  ColorSettings settings;
  for (int k = 0; k < kSlotCount; ++k) settings.slot[k] = block.colors[k];
  settings.VersionMajor = block.major;
  settings.VersionMinor = block.minor;
  return settings;
}

}  // namespace tintwell::test_support
