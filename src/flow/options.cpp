#include "flow/options.h"

#include <cstring>

namespace tintwell {
namespace {

Options Fault(Options options, const char* problem, const char* argument) {
  options.action = OptionAction::Usage;
  options.problem = problem;
  options.argument = argument;
  return options;
}

bool ParsePalette(const char* name, Palette& palette) {
  if (std::strcmp(name, "pc") == 0) {
    palette = Palette::Pc;
    return true;
  }
  if (std::strcmp(name, "ansi") == 0) {
    palette = Palette::Ansi;
    return true;
  }
  return false;
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv) {
  Options options;
  constexpr const char kPaletteEq[] = "--palette=";
  constexpr size_t kPaletteEqLength = sizeof kPaletteEq - 1;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0) {
      options.action = OptionAction::Help;
      return options;
    }
    if (std::strcmp(arg, "--version") == 0) {
      options.action = OptionAction::Version;
      return options;
    }
    if (std::strcmp(arg, "--") == 0) {
      if (i + 1 < argc) return Fault(options, "takes no file or other operand", argv[i + 1]);
      break;
    }
    if (std::strncmp(arg, "-C", 2) == 0) {
      // Both -C DIR and -CDIR, as the commands that taught users -C take it.
      const char* directory = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      if (directory == nullptr) return Fault(options, "option needs a directory", arg);
      if (directory[0] == '\0') return Fault(options, "empty directory name", arg);
      if (options.directoryCount == kMaxDirectories) {
        return Fault(options, "too many -C options", arg);
      }
      options.directories[options.directoryCount++] = directory;
      continue;
    }
    const char* palette = nullptr;
    if (std::strncmp(arg, kPaletteEq, kPaletteEqLength) == 0) {
      palette = arg + kPaletteEqLength;
    } else if (std::strcmp(arg, "--palette") == 0) {
      if (i + 1 == argc) return Fault(options, "option needs pc or ansi", arg);
      palette = argv[++i];
    }
    if (palette != nullptr) {
      if (!ParsePalette(palette, options.palette)) {
        return Fault(options, "palette must be pc or ansi", palette);
      }
      options.paletteGiven = true;
      continue;
    }
    if (arg[0] == '-') return Fault(options, "unknown option", arg);
    return Fault(options, "takes no file or other operand", arg);
  }
  return options;
}

int HandleOptions(const Options& options, std::FILE* out, std::FILE* err, const char* breakKey,
                  EnterDirectoryFn enterDirectory) {
  auto usage = [breakKey](std::FILE* stream) {
    std::fputs(kUsageHead, stream);
    std::fputs(breakKey, stream);
    std::fputs(kUsageTail, stream);
  };
  switch (options.action) {
    case OptionAction::Run: break;
    case OptionAction::Help: usage(out); return 0;
    case OptionAction::Version: std::fputs(kVersion, out); return 0;
    case OptionAction::Usage:
      std::fprintf(err, "tintwell: %s", options.problem);
      if (options.argument != nullptr) std::fprintf(err, ": '%s'", options.argument);
      std::fputs("\n", err);
      usage(err);
      return 2;
  }
  for (int i = 0; i < options.directoryCount; ++i) {
    char reason[256] = "error";
    if (!enterDirectory(options.directories[i], reason, sizeof reason)) {
      std::fprintf(err, "tintwell: cannot enter %s: %s\n", options.directories[i], reason);
      return 2;
    }
  }
  return -1;
}

}  // namespace tintwell
