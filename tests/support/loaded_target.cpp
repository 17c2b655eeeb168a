#include "support/loaded_target.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sample_target.h"

namespace tintwell::testing {

constexpr uint32_t kOriginalLength = 4000;

const std::vector<uint8_t> kOriginal = sample::MakeTarget(kOriginalLength);

// Made afresh, not from kOriginal, so that code running before main (a
// test program's child mode) may call it whatever the order of start-up.
std::vector<uint8_t> NewContent() {
  std::vector<uint8_t> bytes = sample::MakeTarget(kOriginalLength);
  bytes[3814] ^= 0x05;  // a colour byte changed
  return bytes;
}

Loaded Load(DosFs& fs) {
  Loaded loaded;
  EXPECT_EQ(LocateTarget(fs, loaded.file), LocateResult::Found);
  EXPECT_TRUE(LoadTarget(fs, loaded.file, *loaded.image));
  std::vector<uint8_t> changed = NewContent();
  std::memcpy(loaded.image->bytes, changed.data(), changed.size());
  return loaded;
}

std::vector<std::string> Lines(const SaveReport& report) {
  return std::vector<std::string>(report.lines, report.lines + report.count);
}

void CheckLocateCases(std::span<const LocateCase> cases) {
  for (const LocateCase& c : cases) {
    TempDir dir;
    c.arrange(dir);
    TargetFile file;
    EXPECT_EQ(LocateTarget(dir.fs(), file), c.expected) << c.name;
    if (c.expected == LocateResult::Found) {
      EXPECT_STREQ(file.name, c.foundName) << c.name;
      EXPECT_EQ(file.size, c.size) << c.name;
      EXPECT_EQ(file.length, c.size) << c.name;
    }
    EXPECT_EQ(dir.fs().status, 0) << c.name << ": no status may be left behind";
  }
}

}  // namespace tintwell::testing
