// Makes plausible target files from our own bytes, for tests and trials.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tintwell::sample {

struct BlockLayout {
  uint32_t offset = 0;                                // where the "IBM-" signature starts
  uint8_t colors[8] = {1, 1, 15, 14, 7, 11, 12, 10};  // in the block's slot order
  uint8_t major = 3;
  uint8_t minor = 5;
};

// Deterministic filler that never holds the signature, with an executable
// header in front.
std::vector<uint8_t> Filler(uint32_t length);

// Filler with a block written at layout.offset (as much of it as fits).
std::vector<uint8_t> MakeTarget(uint32_t length, const BlockLayout& layout);

// Filler with a block placed 200 bytes before the end (or at 0 when short).
std::vector<uint8_t> MakeTarget(uint32_t length);

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace tintwell::sample
