/*
 * Sets up sample targets and runs locating and loading against them, as helpers for other tests.
 * LocateTarget fills a TargetFile, which LoadTarget then needs to read the bytes into a
 * TargetImage. The Check functions run each case in a fresh TempDir, so no case sees another's
 * files, and report through gtest.
 */
#include "support/loaded_target.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sample_target.h"

namespace tintwell::test_support {

constexpr uint32_t kOriginalLength = 4000;

const std::vector<uint8_t> kOriginal = sample::MakeTarget(kOriginalLength);

// Made afresh, not from kOriginal, so that code running before main (a
// test program's child mode) may call it whatever the order of start-up.
std::vector<uint8_t> NewContent() {
  std::vector<uint8_t> bytes = sample::MakeTarget(kOriginalLength);
  // Offset 3814 lies within the 4000 bytes. The XOR flips two bits, so the byte differs whatever
  // it held: 0x1F would become 0x1A.
  bytes[3814] ^= 0x05;  // a colour byte changed
  return bytes;
}

Loaded Load(DosFs& fs) {
  Loaded loaded;
  // EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value.
  EXPECT_EQ(LocateTarget(fs, loaded.file), LocateResult::Found);
  EXPECT_TRUE(LoadTarget(fs, loaded.file, *loaded.image));
  std::vector<uint8_t> changed = NewContent();
  // Replaces only the bytes; the length stays as loaded, which fits because NewContent() is as
  // long as kOriginal.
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
    // Other results leave name and size unchecked, so their cases need no meaningful foundName or
    // size.
    if (c.expected == LocateResult::Found) {
      EXPECT_STREQ(file.name, c.foundName) << c.name;
      EXPECT_EQ(file.size, c.size) << c.name;
    }
    EXPECT_EQ(dir.fs().status, 0) << c.name << ": no status may be left behind";
  }
}

void CheckLoadsWholeFiles() {
  for (uint32_t length : {0u, 1u, 3000u, 60001u}) {
    TempDir dir;
    const std::vector<uint8_t> bytes = sample::MakeTarget(length);
    dir.Write("vorlund.exe", bytes);
    TargetFile file;
    ASSERT_EQ(LocateTarget(dir.fs(), file), LocateResult::Found);
    auto image = std::make_unique<TargetImage>();
    ASSERT_TRUE(LoadTarget(dir.fs(), file, *image)) << length;
    EXPECT_EQ(image->length, length);
    EXPECT_EQ(std::vector<uint8_t>(image->bytes, image->bytes + length), bytes) << length;
    // ASSERT stops at the first stray byte instead of reporting thousands.
    for (uint32_t i = length; i < kImageCapacity; ++i) ASSERT_EQ(image->bytes[i], 0) << i;
    EXPECT_EQ(dir.Read("vorlund.exe"), bytes) << "loading changes nothing";
  }
}

void CheckLoadRefusals(std::span<const LoadRefusal> platformCases) {
  const LoadRefusal shared[] = {
      {"replaced by a file of another size",
       [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(3100)); }, FileOp::None},
      {"open fails", [](TempDir&) {}, FileOp::Open},
      {"read fails", [](TempDir&) {}, FileOp::Read},
      {"close fails", [](TempDir&) {}, FileOp::Close},
  };
  for (std::span<const LoadRefusal> cases : {std::span<const LoadRefusal>(shared), platformCases}) {
    for (const LoadRefusal& c : cases) {
      TempDir dir;
      dir.Write("VORLUND.EXE", sample::MakeTarget(3000));
      TargetFile file;
      ASSERT_EQ(LocateTarget(dir.fs(), file), LocateResult::Found);
      c.betweenLocateAndLoad(dir);
      FaultPlan plan{c.fault};
      // Set only after locating has succeeded, so the failure falls within LoadTarget.
      dir.fs().faults = &plan;
      auto image = std::make_unique<TargetImage>();
      EXPECT_FALSE(LoadTarget(dir.fs(), file, *image)) << c.name;
      EXPECT_EQ(dir.fs().status, 0) << c.name;
    }
  }
}

}  // namespace tintwell::test_support
