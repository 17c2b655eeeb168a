// What the storage tests share: Debian's tools run from a scratch
// directory, whole files, and a disk image held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat/disk.h"
#include "fat/image_file.h"

namespace fat_test {

// Runs a shell command with the system directories on the path; its output
// (both streams) into output, and whether it exited 0.
bool Shell(const std::string& command, std::string* output = nullptr);

std::vector<uint8_t> ReadWhole(const std::string& path);
void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes);

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Bytes in memory under the storage seam; writes past the end grow them.
class MemoryStorage {
 public:
  explicit MemoryStorage(std::vector<uint8_t> bytes, bool writable = true);
  MemoryStorage(const MemoryStorage&) = delete;
  MemoryStorage& operator=(const MemoryStorage&) = delete;
  const fat::Storage& storage() const { return storage_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  int flushes() const { return flushes_; }
  // Every write's offset and size, and every flush as size 0, in order.
  struct Event {
    uint64_t offset;
    uint32_t size;
  };
  const std::vector<Event>& log() const { return log_; }

 private:
  static bool Read(void* context, uint64_t offset, uint32_t size, uint8_t* buffer);
  static bool Write(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer);
  static bool Flush(void* context);
  std::vector<uint8_t> bytes_;
  fat::Storage storage_;
  int flushes_ = 0;
  std::vector<Event> log_;
};

// A raw disk of sectorCount sectors in memory: the bytes and its fat::Disk.
struct MemoryDisk {
  explicit MemoryDisk(uint64_t sectorCount);
  MemoryDisk(const MemoryDisk&) = delete;
  MemoryDisk& operator=(const MemoryDisk&) = delete;
  std::vector<uint8_t> bytes;
  fat::Disk disk;
};

// Bytes that tell sectors apart: each sector carries its number and a seed.
std::vector<uint8_t> Pattern(uint64_t firstSector, uint32_t count, uint8_t seed);

}  // namespace fat_test
