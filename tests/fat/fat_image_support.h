// What the volume tests share: a disk in memory that logs its writes, images
// made by mkfs.fat and mtools in a scratch directory, and those tools (with
// fsck.fat) run as judges of what the volume code wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "fat/volume.h"

namespace fat_test {

// A whole image in memory. Every write and flush is logged so that any prefix
// of the log can be replayed onto the original as a power cut.
struct MemoryDisk {
  struct Step {
    bool flush = false;
    uint64_t sector = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> bytes;
  std::vector<Step> log;
  fat::Disk disk;
  // The next writes that touch this sector are refused, as many as refusals.
  uint64_t refusedSector = ~uint64_t{0};
  int refusals = 0;

  explicit MemoryDisk(std::vector<uint8_t> image, bool writable = true);
  MemoryDisk(const MemoryDisk&) = delete;
  MemoryDisk& operator=(const MemoryDisk&) = delete;
  fat::Window Whole() const { return {&disk, 0, disk.sectorCount}; }
  size_t WriteCount() const;
};

struct Output {
  int status = -1;
  std::string text;
};
// Runs a shell command, standard error with standard output.
Output Run(const std::string& command);
std::string Quote(const std::string& text);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

// A scratch directory with one image in it, and the tools pointed at it.
class ImageDir {
 public:
  ImageDir();
  ~ImageDir();
  ImageDir(const ImageDir&) = delete;
  ImageDir& operator=(const ImageDir&) = delete;

  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& image() const { return image_; }
  // mkfs.fat with these options (e.g. "-F 12") and a size in KiB.
  void Format(const std::string& options, unsigned kib);
  void Mkdir(const std::string& dir);
  void Copy(const std::vector<uint8_t>& content, const std::string& name);
  // mtype of the named file; nullopt-like: ok false when mtype fails.
  bool Type(const std::string& name, std::vector<uint8_t>& out) const;
  std::string Dir(const std::string& dir) const;
  std::string Attributes(const std::string& name) const;
  // fsck.fat -n: the lines it printed beyond its banner and summary.
  std::vector<std::string> FsckComplaints(const std::string& image, int* status = nullptr) const;
  std::vector<uint8_t> Load() const { return ReadFileBytes(image_); }
  void Store(const std::vector<uint8_t>& bytes) const { WriteFileBytes(image_, bytes); }

 private:
  std::string path_;
  std::string image_;
};

bool ToolsMissing();

// The local time every test's writes are stamped with.
inline constexpr fat::DateTime kWhen{2026, 12, 17, 5, 3, 24};

// The disk's image stored in dir: fsck.fat finds nothing to say.
void ExpectStoredClean(const ImageDir& dir, const MemoryDisk& disk);
// The same, and mtype reads name back as expected.
void ExpectJudgedClean(const ImageDir& dir, const MemoryDisk& disk, const std::string& name,
                       const std::vector<uint8_t>& expected);
// The volume on disk opened, and the entry at path found on it.
testing::AssertionResult OpenAndFind(const MemoryDisk& disk, fat::Volume& volume, const char* path,
                                     fat::Entry& entry);
// The entry at path on a copy of image.
testing::AssertionResult FindOnImage(const std::vector<uint8_t>& image, const char* path,
                                     fat::Entry& entry);
// image with bytes written over it at offset.
std::vector<uint8_t> Patched(std::vector<uint8_t> image, size_t offset,
                             const std::vector<uint8_t>& bytes);

}  // namespace fat_test

// Skips the test when mkfs.fat, fsck.fat or mtools are missing; fails it
// instead where TINTWELL_REQUIRE_FAT is set (.ci/run installs them).
#define FAT_TEST_NEED_TOOLS()                                                      \
  do {                                                                             \
    if (fat_test::ToolsMissing()) {                                                \
      if (std::getenv("TINTWELL_REQUIRE_FAT") != nullptr) {                        \
        FAIL() << "mkfs.fat, fsck.fat or mtools missing";                          \
      }                                                                            \
      GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing (dosfstools, mtools)"; \
    }                                                                              \
  } while (false)

namespace fat_test {

// An empty scratch image directory, the tools there.
class FatImage : public ::testing::Test {
 protected:
  void SetUp() override { FAT_TEST_NEED_TOOLS(); }
  ImageDir dir_;
};

// The same files on a volume of each FAT type: a game and notes under
// directories with long names.
struct Layout {
  const char* name;
  const char* options;
  unsigned kib;
  fat::FatType type;
};
void PrintTo(const Layout& layout, std::ostream* out);
inline constexpr Layout kLayouts[] = {
    {"Fat12", "-F 12", 1440, fat::FatType::kFat12},
    {"Fat16", "-F 16", 16384, fat::FatType::kFat16},
    {"Fat32", "-F 32 -s 1", 40000, fat::FatType::kFat32},
};

class FatImageTypes : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    FAT_TEST_NEED_TOOLS();
    dir_.Format(GetParam().options, GetParam().kib);
    dir_.Mkdir("/Games");
    dir_.Mkdir("/Games/Vorlund Dir");
    dir_.Copy(game_, "/Games/Vorlund Dir/Vorlund.exe");
    dir_.Copy(notes_, "/Games/Vorlund Dir/Other long name.txt");
    dir_.Copy(notes_, "/A long file name.dat");
  }

  void ExpectJudgedClean(const MemoryDisk& disk, const std::string& name,
                         const std::vector<uint8_t>& expected) {
    fat_test::ExpectJudgedClean(dir_, disk, name, expected);
  }

  ImageDir dir_;
  std::vector<uint8_t> game_ = Pattern(60001, 1);
  std::vector<uint8_t> notes_ = Pattern(3000, 2);
};

}  // namespace fat_test
