// Power cuts: every sector write of a save is logged, and every state a cut
// can leave is replayed onto the image as it was before. Each must leave a
// volume fsck.fat finds nothing wrong with but lost clusters (or FAT copies
// that differ but are intact), and the old file or the new one whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "fat/fat_image_support.h"
#include "fat/volume.h"

namespace {

using fat_test::ImageDir;
using fat_test::kWhen;
using fat_test::MemoryDisk;
using fat_test::Pattern;

// What fsck.fat may say after a cut, and nothing else: clusters that no
// file claims, FAT copies caught between two writes, and FSInfo's count
// marked unknown while the FAT changes.
bool Allowed(const std::string& line) {
  static const std::regex kBenign(
      "Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)\\.|"
      "FATs differ but appear to be intact\\.|  Using first FAT\\.|"
      "Free cluster summary uninitialized.*|Leaving filesystem unchanged\\.");
  return std::regex_match(line, kBenign);
}

void PutSectors(const std::string& image, uint64_t sector, const uint8_t* bytes, size_t length) {
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(sector * fat::kSectorSize));
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

// Every state a power cut can leave: the writes before the last completed
// flush all on the disk, and of those after it any subset, since a drive's
// cache may lose or reorder them (so every prefix of the log among them).
// Calls check on a copy of original in each state, named by its writes.
size_t ReplayEveryCut(const ImageDir& dir, const std::vector<uint8_t>& original,
                      const MemoryDisk& disk,
                      const std::function<void(const std::string&, const std::string&)>& check) {
  std::vector<std::vector<const MemoryDisk::Step*>> intervals(1);
  for (const MemoryDisk::Step& step : disk.log) {
    if (step.flush) {
      if (!intervals.back().empty()) intervals.emplace_back();
    } else {
      intervals.back().push_back(&step);
    }
  }
  if (intervals.back().empty()) intervals.pop_back();
  std::string copy = dir.Path("cut.img");
  std::vector<uint8_t> base = original;
  fat_test::WriteFileBytes(copy, base);
  check(copy, "before any write");
  size_t states = 1;
  size_t done = 0;
  for (const auto& writes : intervals) {
    size_t n = writes.size();
    EXPECT_LE(n, 12u) << "too many writes between two flushes to try every subset";
    if (n > 12) break;
    for (uint32_t mask = 1; mask < (1u << n); ++mask) {
      std::string state = "after the first " + std::to_string(done) + " writes and of the next";
      for (size_t i = 0; i < n; ++i) {
        if ((mask >> i & 1) == 0) continue;
        PutSectors(copy, writes[i]->sector, writes[i]->bytes.data(), writes[i]->bytes.size());
        state += " " + std::to_string(done + i + 1);
      }
      check(copy, state);
      ++states;
      if (::testing::Test::HasFatalFailure()) return states;
      for (size_t i = 0; i < n; ++i) {
        const MemoryDisk::Step& step = *writes[i];
        PutSectors(copy, step.sector, base.data() + step.sector * fat::kSectorSize,
                   step.bytes.size());
      }
    }
    for (const MemoryDisk::Step* step : writes) {
      PutSectors(copy, step->sector, step->bytes.data(), step->bytes.size());
      std::copy(step->bytes.begin(), step->bytes.end(),
                base.begin() + static_cast<std::ptrdiff_t>(step->sector * fat::kSectorSize));
    }
    done += n;
  }
  fat_test::WriteFileBytes(copy, base);
  return states;
}

bool TypeFrom(const std::string& image, const std::string& name, std::vector<uint8_t>& out,
              const ImageDir& dir) {
  std::string target = dir.Path("typed.bin");
  fat_test::Output result =
      fat_test::Run("mtype -i " + fat_test::Quote(image) + " " + fat_test::Quote("::" + name) +
                    " > " + fat_test::Quote(target));
  out = fat_test::ReadFileBytes(target);
  return result.status == 0;
}

void ExpectOnlyBenign(const ImageDir& dir, const std::string& image, const std::string& state) {
  int status = -1;
  std::vector<std::string> complaints = dir.FsckComplaints(image, &status);
  for (const std::string& line : complaints) {
    EXPECT_TRUE(Allowed(line)) << state << ": " << line;
  }
  EXPECT_LE(status, 1) << state;
}

struct Layout {
  const char* name;
  const char* options;
  unsigned kib;
};

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

class FatImagePowerCut : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    FAT_TEST_NEED_TOOLS();
    dir_.Format(GetParam().options, GetParam().kib);
    dir_.Mkdir("/Games");
    // Other files around it, so that the chains are not in a row.
    dir_.Copy(Pattern(5000, 20), "/Games/Before.dat");
    dir_.Copy(Pattern(2000, 25), "/Games/Hole.dat");
    dir_.Copy(old_, "/Games/Vorlund.exe");
    dir_.Copy(Pattern(1000, 21), "/Games/After with a long name.dat");
    // A hole in the free space: a new chain comes in two runs.
    ASSERT_EQ(
        fat_test::Run("mdel -i " + fat_test::Quote(dir_.image()) + " ::/Games/Hole.dat").status, 0);
  }
  ImageDir dir_;
  std::vector<uint8_t> old_ = Pattern(9000, 22);
  std::vector<uint8_t> new_ = Pattern(9500, 23);
};

// S: new content over new clusters.
TEST_P(FatImagePowerCut, SaveLeavesTheOldFileOrTheNewOne) {
  std::vector<uint8_t> original = dir_.Load();
  MemoryDisk disk(original);
  fat::Volume volume;
  ASSERT_EQ(fat::Open(volume, disk.Whole()), fat::OpenResult::kOk);
  fat::Entry file;
  ASSERT_EQ(fat::FindPath(volume, "/games/vorlund.exe", file), fat::Result::kOk);
  ASSERT_EQ(fat::WriteFile(volume, file, new_.data(), new_.size(), kWhen), fat::Result::kOk);
  size_t sawNew = 0;
  size_t writes =
      ReplayEveryCut(dir_, original, disk, [&](const std::string& image, const std::string& n) {
        ExpectOnlyBenign(dir_, image, n);
        std::vector<uint8_t> typed;
        ASSERT_TRUE(TypeFrom(image, "/Games/Vorlund.exe", typed, dir_)) << n;
        EXPECT_TRUE(typed == old_ || typed == new_) << n;
        sawNew += typed == new_ ? 1 : 0;
      });
  std::printf("%s: %zu cuts replayed, %zu with the new file\n", GetParam().name, writes, sawNew);
  EXPECT_GE(writes, 6u);
  // The last prefix is the whole save, judged clean.
  int status = -1;
  EXPECT_TRUE(dir_.FsckComplaints(dir_.Path("cut.img"), &status).empty());
  EXPECT_EQ(status, 0);
}

// K: the new content whole under a temporary entry beside the file, the
// older copy deleted, then both names change (the file's long name with
// them). Where the two entries share a sector, in that one write: the
// file's name always names the old file or the new one, whole. Where the
// sector is full, in two: the one state between them has the file only as
// the copy. The copy is the older one while the file is old, the old file
// once it is new.
void KeepACopy(ImageDir& dir, const std::vector<uint8_t>& old, const std::vector<uint8_t>& fresh,
               bool sectorFull, const char* layout) {
  std::vector<uint8_t> older = Pattern(7000, 24);
  dir.Copy(older, "/Games/VORLUND.OLD");
  std::vector<uint8_t> original = dir.Load();
  fat::Volume volume;
  fat::Entry folder;
  fat::Entry file;
  if (sectorFull) {
    // Other files into every free slot of the file's sector: each takes the
    // first free slot, and a sector has 16.
    MemoryDisk filling(original);
    ASSERT_EQ(fat::Open(volume, filling.Whole()), fat::OpenResult::kOk);
    ASSERT_EQ(fat::FindPath(volume, "/games", folder), fat::Result::kOk);
    fat::Entry other;
    for (int i = 0; i < 16; ++i) {
      std::string name = "FILL" + std::to_string(i) + ".DAT";
      ASSERT_EQ(fat::CreateFile(volume, folder, name.c_str(), old.data(), 10, kWhen, other),
                fat::Result::kOk);
    }
    original = filling.bytes;
  }
  MemoryDisk disk(original);
  ASSERT_EQ(fat::Open(volume, disk.Whole()), fat::OpenResult::kOk);
  fat::Entry kept;
  fat::Entry created;
  ASSERT_EQ(fat::FindPath(volume, "/games", folder), fat::Result::kOk);
  ASSERT_EQ(fat::FindPath(volume, "/games/vorlund.old", kept), fat::Result::kOk);
  ASSERT_EQ(fat::FindPath(volume, "/games/vorlund.exe", file), fat::Result::kOk);
  ASSERT_GT(file.longCount, 0u) << "mtools gave it a long name for its spelling";
  ASSERT_EQ(fat::CreateFileBeside(volume, folder, file, "VORLUND.$$$", fresh.data(), fresh.size(),
                                  kWhen, created),
            fat::Result::kOk);
  ASSERT_EQ(created.sector == file.sector, !sectorFull);
  ASSERT_EQ(fat::DeleteFile(volume, kept), fat::Result::kOk);
  ASSERT_EQ(fat::ReplaceKeepingOld(volume, file, created, "VORLUND.OLD"), fat::Result::kOk);
  size_t withNew = 0;
  size_t missing = 0;
  size_t writes =
      ReplayEveryCut(dir, original, disk, [&](const std::string& image, const std::string& n) {
        ExpectOnlyBenign(dir, image, n);
        std::vector<uint8_t> exe;
        std::vector<uint8_t> copy;
        bool hasCopy = TypeFrom(image, "/Games/VORLUND.OLD", copy, dir);
        if (!TypeFrom(image, "/Games/VORLUND.EXE", exe, dir)) {
          ++missing;
          EXPECT_TRUE(sectorFull) << n;
          EXPECT_TRUE(hasCopy && copy == old) << n;
          return;
        }
        EXPECT_TRUE(exe == old || exe == fresh) << n;
        if (hasCopy) {
          EXPECT_TRUE(copy == (exe == fresh ? old : older)) << n;
        } else {
          EXPECT_TRUE(exe == old) << n;
        }
        withNew += exe == fresh ? 1 : 0;
      });
  EXPECT_EQ(missing, sectorFull ? 1u : 0u);
  std::printf("%s, %s: %zu cuts replayed, %zu with the new file, %zu without the file\n", layout,
              sectorFull ? "sector full" : "one sector", writes, withNew, missing);
  std::vector<uint8_t> exe;
  EXPECT_TRUE(TypeFrom(dir.Path("cut.img"), "/Games/VORLUND.EXE", exe, dir));
  EXPECT_TRUE(exe == fresh);
  std::string listing =
      fat_test::Run("mdir -i " + fat_test::Quote(dir.Path("cut.img")) + " ::/Games").text;
  EXPECT_EQ(listing.find("Vorlund.exe"), std::string::npos) << "the long name went: " << listing;
  int status = -1;
  EXPECT_TRUE(dir.FsckComplaints(dir.Path("cut.img"), &status).empty());
  EXPECT_EQ(status, 0);
}

TEST_P(FatImagePowerCut, KeepingACopyNeverLosesTheFile) {
  KeepACopy(dir_, old_, new_, false, GetParam().name);
}

TEST_P(FatImagePowerCut, KeepingACopyBesideAFullSectorLosesTheFileOnlyBetweenTwoWrites) {
  KeepACopy(dir_, old_, new_, true, GetParam().name);
}

// A new entry in a full subdirectory: the directory grows by a zeroed
// cluster, chained in with the file's, before the entry is written.
TEST(FatImagePowerCutGrowth, ANewEntryInAFullDirectoryIsWholeOrAbsent) {
  FAT_TEST_NEED_TOOLS();
  ImageDir dir;
  dir.Format("-F 12", 1440);
  dir.Mkdir("/SUB");
  for (int i = 0; i < 14; ++i) dir.Copy(Pattern(700, i), "/SUB/FILE" + std::to_string(i) + ".DAT");
  std::vector<uint8_t> original = dir.Load();
  MemoryDisk disk(original);
  fat::Volume volume;
  ASSERT_EQ(fat::Open(volume, disk.Whole()), fat::OpenResult::kOk);
  fat::Entry sub;
  fat::Entry created;
  ASSERT_EQ(fat::FindPath(volume, "/SUB", sub), fat::Result::kOk);
  std::vector<uint8_t> content = Pattern(3000, 50);
  ASSERT_EQ(fat::CreateFile(volume, sub, "NEW.DAT", content.data(), content.size(), kWhen, created),
            fat::Result::kOk);
  ASSERT_EQ(created.index, 16u);
  size_t present = 0;
  size_t writes =
      ReplayEveryCut(dir, original, disk, [&](const std::string& image, const std::string& n) {
        ExpectOnlyBenign(dir, image, n);
        std::vector<uint8_t> typed;
        if (TypeFrom(image, "/SUB/NEW.DAT", typed, dir)) {
          EXPECT_TRUE(typed == content) << n;
          ++present;
        }
        EXPECT_TRUE(TypeFrom(image, "/SUB/FILE13.DAT", typed, dir)) << n;
        EXPECT_TRUE(typed == Pattern(700, 13)) << n;
      });
  EXPECT_EQ(present, 1u) << "only the last of " << writes << " cuts has the entry";
  int status = -1;
  EXPECT_TRUE(dir.FsckComplaints(dir.Path("cut.img"), &status).empty());
  EXPECT_EQ(status, 0);
}

const Layout kLayouts[] = {
    {"Fat12", "-F 12", 1440},
    {"Fat16", "-F 16", 16384},
    {"Fat32", "-F 32 -s 1", 40000},
};

INSTANTIATE_TEST_SUITE_P(, FatImagePowerCut, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
