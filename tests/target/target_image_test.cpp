/*
 * Sets up scratch directories holding files named like the target, then checks which of them are
 * found and which are refused. Tables pair a lambda that prepares or disturbs the directory with
 * the expected outcome, and the shared checks run them. The last test builds its own oversized
 * fixture and proves it deceptive before using it.
 */
#include "target/target_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "sample_target.h"
#include "support/loaded_target.h"
#include "support/temp_dir.h"
#include "target/config_block.h"

namespace tintwell {
namespace {

using namespace test_support;  // the scratch directory and the checks shared by every platform

TEST(LocateTarget, FindsOnlyAnOrdinaryFileThatFitsTheImage) {
  // After the lambda come the expected result, the spelling found and the length; refusals expect
  // an empty name and 0. An empty file is Found with length 0 as well, so length alone can't tell
  // the two apart. The limit lies between 60,001 and 60,002 bytes.
  const LocateCase cases[] = {
      {"no file", [](TempDir&) {}, LocateResult::NotFound, "", 0},
      {"ordinary file", [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(3000)); },
       LocateResult::Found, "VORLUND.EXE", 3000},
      {"read-only", [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(3000), 0444); },
       LocateResult::ReadOnly, "", 0},
      {"owner cannot write",
       [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(900), 0466); },
       LocateResult::ReadOnly, "", 0},
      {"directory", [](TempDir& d) { mkdir((d / "VORLUND.EXE").c_str(), 0755); },
       LocateResult::Directory, "", 0},
      {"symbolic link",
       [](TempDir& d) {
         // The link leads to a file that would be accepted under the right name, so being a link
         // is the only ground for refusal.
         d.Write("real.exe", sample::MakeTarget(3000));
         symlink("real.exe", (d / "VORLUND.EXE").c_str());
       },
       LocateResult::NotOrdinary, "", 0},
      {"fifo", [](TempDir& d) { mkfifo((d / "VORLUND.EXE").c_str(), 0644); },
       LocateResult::NotOrdinary, "", 0},
      {"in a subdirectory only",
       [](TempDir& d) {
         // The nested file is a good target too: only its place rules it out.
         mkdir((d / "sub").c_str(), 0755);
         d.Write("sub/VORLUND.EXE", sample::MakeTarget(3000));
       },
       LocateResult::NotFound, "", 0},
      {"lower-case name", [](TempDir& d) { d.Write("vorlund.exe", sample::MakeTarget(2500)); },
       LocateResult::Found, "vorlund.exe", 2500},
      {"exact spelling wins",
       [](TempDir& d) {
         // The lengths differ so that the result shows which file was picked: 2600 can only be the
         // exact spelling.
         d.Write("vorlund.exe", sample::MakeTarget(2500));
         d.Write("VORLUND.EXE", sample::MakeTarget(2600));
       },
       LocateResult::Found, "VORLUND.EXE", 2600},
      {"a directory of the exact name does not hide a file",
       [](TempDir& d) {
         // A directory alone under this name gives Directory, but here the search must go on to
         // the other spelling, whose length is 2700.
         mkdir((d / "VORLUND.EXE").c_str(), 0755);
         d.Write("Vorlund.exe", sample::MakeTarget(2700));
       },
       LocateResult::Found, "Vorlund.exe", 2700},
      {"empty file", [](TempDir& d) { d.Write("VORLUND.EXE", {}); }, LocateResult::Found,
       "VORLUND.EXE", 0},
      {"60,001 bytes", [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(60001)); },
       LocateResult::Found, "VORLUND.EXE", 60001},
      {"60,002 bytes", [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(60002)); },
       LocateResult::TooLarge, "", 0},
      {"65,536 + 20,000 bytes",
       [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(65536 + 20000)); },
       LocateResult::TooLarge, "", 0},
      {"65,536 bytes", [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(65536)); },
       LocateResult::TooLarge, "", 0},
  };
  CheckLocateCases(cases);
}

TEST(LoadTarget, ReadsTheWholeFileIntoTheImage) {
  CheckLoadsWholeFiles();
}

TEST(LoadTarget, ReportsAFileThatCannotBeReadWholeOrHasChanged) {
  const LoadRefusal cases[] = {
      {"made read-only", [](TempDir& d) { chmod((d / "VORLUND.EXE").c_str(), 0444); },
       FileOp::None},
      {"removed", [](TempDir& d) { unlink((d / "VORLUND.EXE").c_str()); }, FileOp::None},
      {"replaced by a link",
       [](TempDir& d) {
         // The old name must be removed first, since symlink fails where the name already exists.
         // The link leads to a readable file, so a loader that followed it would not fail by
         // itself.
         d.Write("other", sample::MakeTarget(3000));
         unlink((d / "VORLUND.EXE").c_str());
         symlink("other", (d / "VORLUND.EXE").c_str());
       },
       FileOp::None},
  };
  CheckLoadRefusals(cases);
}

TEST(LoadTarget, AFileBeyondTheLimitIsNeverTakenForItsSizeModulo65536) {
  // 65,536 + 20,000 bytes with a valid block 200 bytes before offset 20,000:
  // taken as 20,000 bytes it would look like a good target, and a save would
  // cut the file short.
  sample::BlockLayout layout;
  layout.offset = 20000 - 200;
  const std::vector<uint8_t> bytes = sample::MakeTarget(65536 + 20000, layout);
  auto modulo = std::make_unique<TargetImage>();
  // Rebuilds by hand what 16 bits of the size would leave: 85,536 - 65,536 = 20,000 bytes, with
  // the block at 19,800 still inside.
  std::memcpy(modulo->bytes, bytes.data(), 20000);
  modulo->length = 20000;
  ColorSettings settings;
  // Without a block that decodes here, the refusal below would say nothing about the dangerous
  // case.
  ASSERT_TRUE(DecodeBlock(*modulo, FindSignature(*modulo, kSignature, 20000), settings))
      << "the fixture would fool a loader that kept only 16 bits";

  TempDir dir;
  dir.Write("VORLUND.EXE", bytes);
  TargetFile file;
  EXPECT_EQ(LocateTarget(dir.fs(), file), LocateResult::TooLarge);
}

}  // namespace
}  // namespace tintwell
