// The target the save tests start from, and the image they save: the
// target found and read through the file layer, then one colour changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "target/dos_files.h"
#include "target/save_target.h"
#include "target/target_image.h"

namespace tintwell::test_support {

extern const std::vector<uint8_t> kOriginal;

// The original with one colour byte changed: what a save should write.
std::vector<uint8_t> NewContent();

struct Loaded {
  std::unique_ptr<TargetImage> image = std::make_unique<TargetImage>();
  TargetFile file;
};

// Expects the target to be found and read; the image then holds NewContent().
Loaded Load(DosFs& fs);

std::vector<std::string> Lines(const SaveReport& report);

// A directory arranged one way, and what locating the target there gives.
struct LocateCase {
  const char* name;
  std::function<void(TempDir&)> arrange;
  LocateResult expected;
  const char* foundName;
  uint64_t size;
};

// Each case in a directory of its own; no status may be left behind.
void CheckLocateCases(std::span<const LocateCase> cases);

// Targets of several lengths, from empty to the largest, read whole into
// the image, the rest of it zero, and the file unchanged.
void CheckLoadsWholeFiles();

// A change to the located target before it is loaded, or a failing file
// operation while it is.
struct LoadRefusal {
  const char* name;
  std::function<void(TempDir&)> betweenLocateAndLoad;
  FileOp fault;
};

// The refusals every platform shares, then the platform's own cases: the
// load fails, and leaves no status behind.
void CheckLoadRefusals(std::span<const LoadRefusal> platformCases);

}  // namespace tintwell::test_support
