// The reviewed screens in tests/screen/golden, against what the model drew.
// The test's build defines GOLDEN_DIR and ACTUAL_DIR.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "screen/screen_dump.h"

namespace tintwell::test_support {

inline std::string Golden(const std::string& name) {
  std::ifstream in(std::string(GOLDEN_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes what was drawn into the build's test directory, for review beside
// the golden file when they differ; never where the tests happen to run.
inline void ExpectGolden(const Console& console, const std::string& name) {
  std::string actual = DumpScreen(console);
  if (actual != Golden(name)) {
    std::string path = std::string(ACTUAL_DIR) + "/" + name + ".actual";
    std::ofstream(path) << actual;
    ADD_FAILURE() << name << " differs; see " << path;
  }
}

}  // namespace tintwell::test_support
