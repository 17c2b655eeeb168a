// What the volume tests share: a disk in memory that logs its writes, images
// made by mkfs.fat and mtools in a scratch directory, and those tools (with
// fsck.fat) run as judges of what the volume code wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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
