/*
 * Gives the FAT tests their tools: shell commands with captured output, whole-file reads and
 * writes, a scratch directory, and disks held in memory. Both memory disks fill a struct of
 * function pointers whose context leads back to the bytes, so callers use them like a device.
 * MemoryStorage works in byte offsets and logs writes and flushes in order; MemoryDisk works in
 * 512-byte sectors and keeps no log.
 */
#include "image_tools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fat_test {

bool Shell(const std::string& command, std::string* output) {
  // The parentheses make 2>&1 cover every command of a chain, and the longer PATH finds tools such
  // as losetup that a plain user's may lack.
  const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\"; (" + command + ") 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  const int status = pclose(pipe);
  // Set even when the command failed, so that a test can show why; a trailing newline is left in.
  if (output != nullptr) *output = text;
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Scratch::Scratch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tintwell-fat-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

Scratch::~Scratch() {
  // The overload with an error code doesn't throw, as a destructor must not.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

MemoryStorage::MemoryStorage(std::vector<uint8_t> bytes, bool writable) : bytes_(std::move(bytes)) {
  // The context is this object's address, so it must stay where it is while the storage is in use.
  storage_.context = this;
  storage_.size = bytes_.size();
  storage_.writable = writable;
  storage_.read = Read;
  storage_.write = Write;
  storage_.flush = Flush;
}

bool MemoryStorage::Read(void* context, uint64_t offset, uint32_t size, uint8_t* buffer) {
  auto& self = *static_cast<MemoryStorage*>(context);
  // Subtracting after the first test can't wrap. With 1024 bytes, offset 1000 and size 100, only
  // 24 remain and the read fails.
  if (offset > self.bytes_.size() || size > self.bytes_.size() - offset) return false;
  std::memcpy(buffer, self.bytes_.data() + offset, size);
  return true;
}

bool MemoryStorage::Write(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  auto& self = *static_cast<MemoryStorage*>(context);
  self.log_.push_back({offset, size});
  if (offset + size > self.bytes_.size()) self.bytes_.resize(offset + size);
  std::memcpy(self.bytes_.data() + offset, buffer, size);
  return true;
}

bool MemoryStorage::Flush(void* context) {
  auto& self = *static_cast<MemoryStorage*>(context);
  ++self.flushes_;
  // An entry of size 0 marks the flush among the writes, so their order can be checked.
  self.log_.push_back({0, 0});
  return true;
}

namespace {

bool ReadMemory(void* context, uint64_t sector, uint32_t count, uint8_t* buffer) {
  auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
  if (sector * 512 + uint64_t{count} * 512 > bytes.size()) return false;
  std::memcpy(buffer, bytes.data() + sector * 512, size_t{count} * 512);
  return true;
}

bool WriteMemory(void* context, uint64_t sector, uint32_t count, const uint8_t* buffer) {
  auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
  if (sector * 512 + uint64_t{count} * 512 > bytes.size()) return false;
  std::memcpy(bytes.data() + sector * 512, buffer, size_t{count} * 512);
  return true;
}

bool FlushMemory(void*) {
  return true;
}

}  // namespace

MemoryDisk::MemoryDisk(uint64_t sectorCount) : bytes(sectorCount * 512) {
  disk.context = &bytes;
  disk.sectorCount = sectorCount;
  disk.writable = true;
  disk.read = ReadMemory;
  disk.write = WriteMemory;
  disk.flush = FlushMemory;
}

// Each byte depends on its sector, its place there and the seed, so misplaced sectors show. Sector
// 1 with seed 0 starts 7, 6, 5. Sector * 7 alone repeats in the low byte after 256 sectors; the
// shifted term makes sector 256 start with 1, not 0.
std::vector<uint8_t> Pattern(uint64_t firstSector, uint32_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(size_t{count} * 512);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint64_t sector = firstSector + i / 512;
    bytes[i] = static_cast<uint8_t>((sector * 7) ^ (i % 512) ^ seed ^ (sector >> 8));
  }
  return bytes;
}

}  // namespace fat_test
