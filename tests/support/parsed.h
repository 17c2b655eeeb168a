// The command line as the program reads it, from the arguments after its name.
#pragma once

#include <initializer_list>
#include <vector>

#include "flow/options.h"

namespace tintwell::test_support {

inline Options Parsed(std::initializer_list<const char*> args) {
  std::vector<const char*> argv = {"tintwell"};
  argv.insert(argv.end(), args);
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

}  // namespace tintwell::test_support
