// The sample target as the script tests meet it: in colours of their
// choosing, and its own colours as --get writes them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sample_target.h"

namespace tintwell::test_support {

// A sample target of length bytes, its block 200 bytes before the end, in
// these colours (the sample's own past the last one given).
inline std::vector<uint8_t> ColoredTarget(uint32_t length,
                                          std::initializer_list<uint8_t> colors = {}) {
  sample::BlockLayout layout;
  layout.offset = length - 200;
  int k = 0;
  for (uint8_t value : colors) layout.colors[k++] = value;
  return sample::MakeTarget(length, layout);
}

// The sample's colours as --get writes them, each line ended by lineEnd.
inline std::string SampleScheme(const std::string& lineEnd = "\n") {
  std::string text;
  for (const char* line : {"color-background=Blue", "bw-background=Blue", "border=White",
                           "emphasis=Yellow", "foreground=Light gray", "highlights=Light cyan",
                           "messages=Light red", "reports=Light green"}) {
    text += line + lineEnd;
  }
  return text;
}

}  // namespace tintwell::test_support
