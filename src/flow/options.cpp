#include "flow/options.h"

#include <cstring>

#include "flow/problem.h"

namespace tintwell {
namespace {

Options Fault(Options options, const char* problem, const char* argument, int length = -1,
              const char* suggestion = nullptr) {
  options.action = OptionAction::Usage;
  options.problem = problem;
  options.argument = argument;
  options.argumentLength = length;
  options.suggestion = suggestion;
  return options;
}

constexpr const char* kUnknownSlot = "unknown slot";
constexpr const char* kUnknownColour = "unknown color";
constexpr const char* kColourRange = "color numbers run from 0 to 15";
constexpr const char* kNoPair = "expected SLOT=COLOR";

constexpr const char* kOptionNames[] = {
    "--help",  "--version",   "--get",     "--set",     "--set-from", "--keep",
    "--image", "--partition", "--palette", "--restore", "--dry-run",
};

char Folded(char c) {
  if (c == '_' || c == ' ') return '-';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Edits (insertions, deletions, changes, swaps of neighbours) from text to
// name, compared as names are matched; anything over kFar counts as far.
constexpr int kFar = 3;
constexpr size_t kLongestName = 32;

int Distance(const char* text, size_t length, const char* name) {
  size_t nameLength = std::strlen(name);
  if (length > kLongestName || nameLength > kLongestName) return kFar;
  int rows[3][kLongestName + 1] = {};
  for (size_t j = 0; j <= nameLength; ++j) rows[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= length; ++i) {
    int* row = rows[i % 3];
    const int* above = rows[(i - 1) % 3];
    const int* twoAbove = rows[(i + 1) % 3];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= nameLength; ++j) {
      bool same = Folded(text[i - 1]) == Folded(name[j - 1]);
      int best = above[j - 1] + (same ? 0 : 1);
      if (above[j] + 1 < best) best = above[j] + 1;
      if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
      if (i > 1 && j > 1 && Folded(text[i - 1]) == Folded(name[j - 2]) &&
          Folded(text[i - 2]) == Folded(name[j - 1]) && twoAbove[j - 2] + 1 < best) {
        best = twoAbove[j - 2] + 1;
      }
      row[j] = best;
    }
  }
  return rows[length % 3][nameLength];
}

// The name nearest to text when it is a near miss: two edits at most, and
// no more than a third of the name.
template <size_t N>
const char* Nearest(const char* text, size_t length, const char* const (&names)[N]) {
  const char* nearest = nullptr;
  int best = kFar;
  for (const char* name : names) {
    int distance = Distance(text, length, name);
    if (distance < best && distance * 3 <= static_cast<int>(std::strlen(name))) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

const char* NearestSlot(const char* text, size_t length) {
  return Nearest(text, length, SlotNames);
}

const char* NearestColor(const char* text, size_t length) {
  return Nearest(text, length, ColorNames);
}

const char* NearestOption(const char* arg) {
  size_t length = 0;
  while (arg[length] != '\0' && arg[length] != '=') ++length;
  return Nearest(arg, length, kOptionNames);
}

// One SLOT=COLOUR read; a problem, when it is none, with the part at fault.
struct Pair {
  ColorSlot slot = BwBackground;
  uint8_t value = 0;
  const char* problem = nullptr;
  const char* at = nullptr;
  int length = 0;
  const char* suggestion = nullptr;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

void Trim(const char*& text, size_t& length) {
  while (length > 0 && IsBlank(text[0])) ++text, --length;
  while (length > 0 && IsBlank(text[length - 1])) --length;
}

Pair ParsePair(const char* text, size_t length, bool blanksAroundEquals) {
  Pair pair;
  size_t equals = 0;
  while (equals < length && text[equals] != '=') ++equals;
  if (equals == length) {
    pair.problem = kNoPair;
    pair.at = text;
    pair.length = static_cast<int>(length);
    return pair;
  }
  const char* slot = text;
  size_t slotLength = equals;
  const char* color = text + equals + 1;
  size_t colorLength = length - equals - 1;
  if (blanksAroundEquals) {
    Trim(slot, slotLength);
    Trim(color, colorLength);
  }
  if (!ParseSlotName(slot, slotLength, pair.slot)) {
    pair.problem = kUnknownSlot;
    pair.at = slot;
    pair.length = static_cast<int>(slotLength);
    pair.suggestion = NearestSlot(slot, slotLength);
    return pair;
  }
  pair.at = color;
  pair.length = static_cast<int>(colorLength);
  // Every slot takes 0 to 15, as the block's own check does: files in use
  // carry backgrounds above 7, and what --get prints must set again.
  if (!ParseColorName(color, colorLength, pair.value)) {
    pair.problem = kUnknownColour;
    pair.suggestion = NearestColor(color, colorLength);
  } else if (pair.value >= kColorCount) {
    pair.problem = kColourRange;
  }
  return pair;
}

// Every pair of one --set, separated by commas; at is its place.
Options ParsePairs(Options options, const char* pairs, int at) {
  const char* start = pairs;
  for (;;) {
    const char* end = start;
    while (*end != '\0' && *end != ',') ++end;
    Pair pair = ParsePair(start, static_cast<size_t>(end - start), false);
    if (pair.problem != nullptr) {
      return Fault(options, pair.problem, pair.at, pair.length, pair.suggestion);
    }
    options.setValue[pair.slot] = pair.value;
    options.setAt[pair.slot] = at;
    if (*end == '\0') return options;
    start = end + 1;
  }
}

// The value of --name VALUE or --name=VALUE; null when arg is neither.
const char* OptionValue(const char* name, int argc, const char* const* argv, int& i,
                        bool& missing) {
  const char* arg = argv[i];
  size_t length = std::strlen(name);
  missing = false;
  if (std::strncmp(arg, name, length) != 0) return nullptr;
  if (arg[length] == '=') return arg + length + 1;
  if (arg[length] != '\0') return nullptr;
  if (i + 1 == argc) {
    missing = true;
    return nullptr;
  }
  return argv[++i];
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

// Digits alone, 1 to 255: no sign, blank or base that a number parser takes.
bool ParsePartition(const char* text, uint32_t& number) {
  uint32_t value = 0;
  const char* at = text;
  while (*at >= '0' && *at <= '9' && value <= 255) value = value * 10 + uint32_t(*at++ - '0');
  if (at == text || *at != '\0' || value == 0 || value > 255) return false;
  number = value;
  return true;
}

// The slots of one --get, separated by commas, after those asked before.
Options ParseGetSlots(Options options, const char* slots) {
  if (slots == nullptr) return options;
  const char* start = slots;
  for (;;) {
    const char* end = start;
    while (*end != '\0' && *end != ',') ++end;
    auto length = static_cast<size_t>(end - start);
    ColorSlot found = BwBackground;
    if (!ParseSlotName(start, length, found)) {
      return Fault(options, kUnknownSlot, start, static_cast<int>(length),
                   NearestSlot(start, length));
    }
    if (options.getCount == kMaxGetSlots) return Fault(options, "too many slots", start);
    options.getSlots[options.getCount++] = found;
    if (*end == '\0') return options;
    start = end + 1;
  }
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv, bool slashHelp) {
  Options options;
  bool getGiven = false;
  bool setGiven = false;
  const char* partitionAt = nullptr;
  bool pairsGiven = false;  // by --set itself
  bool restoreGiven = false;
  constexpr const char kPaletteEq[] = "--palette=";
  constexpr size_t kPaletteEqLength = sizeof kPaletteEq - 1;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
        (slashHelp && std::strcmp(arg, "/?") == 0)) {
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
    if (std::strcmp(arg, "--get") == 0 || std::strncmp(arg, "--get=", 6) == 0) {
      // Slots follow unless the next argument is an option.
      const char* slots = arg[5] == '=' ? arg + 6 : nullptr;
      if (slots == nullptr && i + 1 < argc && argv[i + 1][0] != '-') slots = argv[++i];
      options = ParseGetSlots(options, slots);
      if (options.action == OptionAction::Usage) return options;
      options.script = ScriptAction::Get;
      getGiven = true;
      continue;
    }
    if (std::strcmp(arg, "--restore") == 0) {
      restoreGiven = true;
      continue;
    }
    if (std::strcmp(arg, "--dry-run") == 0 || std::strcmp(arg, "-n") == 0) {
      options.dryRun = true;
      continue;
    }
    bool missing = false;
    if (const char* pairs = OptionValue("--set", argc, argv, i, missing); pairs != nullptr) {
      options = ParsePairs(options, pairs, i);
      if (options.action == OptionAction::Usage) return options;
      setGiven = pairsGiven = true;
      continue;
    }
    if (missing) return Fault(options, "option needs SLOT=COLOR", arg);
    if (const char* file = OptionValue("--set-from", argc, argv, i, missing); file != nullptr) {
      if (file[0] == '\0') return Fault(options, "empty file name", arg);
      if (options.setFrom != nullptr) return Fault(options, "only one --set-from", arg);
      options.setFrom = file;
      options.setFromAt = i;
      setGiven = true;
      continue;
    }
    if (missing) return Fault(options, "option needs a file, or - for standard input", arg);
    if (const char* file = OptionValue("--image", argc, argv, i, missing); file != nullptr) {
      if (file[0] == '\0') return Fault(options, "empty file name", arg);
      if (options.image != nullptr) return Fault(options, "only one --image", arg);
      options.image = file;
      continue;
    }
    if (missing) return Fault(options, "option needs an image file", arg);
    if (const char* number = OptionValue("--partition", argc, argv, i, missing);
        number != nullptr) {
      if (!ParsePartition(number, options.partition)) {
        return Fault(options, "a partition is a number from 1 to 255", number);
      }
      partitionAt = arg;
      continue;
    }
    if (missing) return Fault(options, "option needs a partition number", arg);
    if (std::strcmp(arg, "--keep") == 0) {
      options.keep = true;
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
    if (arg[0] == '-') return Fault(options, "unknown option", arg, -1, NearestOption(arg));
    return Fault(options, "takes no file or other operand", arg);
  }
  if (getGiven && setGiven) {
    // The option the user gave: a scheme file alone is --set-from.
    return Fault(options,
                 pairsGiven ? "--get can't be combined with --set"
                            : "--get can't be combined with --set-from",
                 nullptr);
  }
  if (partitionAt != nullptr && options.image == nullptr) {
    return Fault(options, "--partition needs --image", partitionAt);
  }
  if (restoreGiven) {
    // VORLUND.OLD is the scheme: nothing else may be asked, nor kept over it.
    if (getGiven) return Fault(options, "--get can't be combined with --restore", nullptr);
    if (pairsGiven) return Fault(options, "--restore can't be combined with --set", nullptr);
    if (setGiven) return Fault(options, "--restore can't be combined with --set-from", nullptr);
    if (options.keep) return Fault(options, "--restore can't be combined with --keep", nullptr);
    options.script = ScriptAction::Restore;
    return options;
  }
  if (options.keep && !setGiven) return Fault(options, "--keep needs --set or --set-from", nullptr);
  if (options.dryRun && !setGiven) {
    return Fault(options, "--dry-run needs --set, --set-from or --restore", nullptr);
  }
  if (setGiven) options.script = ScriptAction::Set;
  return options;
}

SchemeFault ReadScheme(const char* text, size_t length, Options& options) {
  Options read = options;
  SchemeFault fault;
  size_t start = 0;
  // The byte-order mark some editors put in front of UTF-8 text.
  if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) start = 3;
  for (int line = 1; start < length; ++line) {
    size_t end = start;
    while (end < length && text[end] != '\n') ++end;
    const char* content = text + start;
    size_t size = end - start;
    start = end + 1;
    if (size > 0 && content[size - 1] == '\r') --size;
    Trim(content, size);
    if (size == 0 || content[0] == '#') continue;
    // Shown, the line would end at the NUL and seem another.
    if (std::memchr(content, '\0', size) != nullptr) {
      fault = {line, "the line holds a NUL byte, so the file is not text", nullptr, 0, nullptr};
      return fault;
    }
    Pair pair = ParsePair(content, size, true);
    if (pair.problem != nullptr) {
      fault = {line, pair.problem, pair.at, pair.length, pair.suggestion};
      return fault;
    }
    if (read.setAt[pair.slot] <= options.setFromAt) {
      read.setValue[pair.slot] = pair.value;
      read.setAt[pair.slot] = options.setFromAt;
    }
  }
  options = read;
  return fault;
}

void WriteUsageFault(std::FILE* err, const char* file, int line, const char* problem,
                     const char* argument, int length, const char* suggestion) {
  std::fputs("tintwell: ", err);
  if (file != nullptr) std::fprintf(err, "%s:%d: ", file, line);
  std::fputs(problem, err);
  if (argument != nullptr) std::fprintf(err, " '%.*s'", length, argument);
  if (suggestion != nullptr) std::fprintf(err, "; did you mean '%s'?", suggestion);
  std::fputs("\n", err);
  std::fputs(kTryHelp, err);
}

void WriteUsage(std::FILE* stream, const char* breakKey) {
  std::fputs(kUsageHead, stream);
  std::fputs(breakKey, stream);
  std::fputs(kUsageTail, stream);
}

bool FlushOutput(std::FILE* out, std::FILE* err) {
  if (std::fflush(out) == 0 && std::ferror(out) == 0) return true;
  WriteProblem(err, nullptr, "error writing standard output");
  return false;
}

int HandleOptions(const Options& options, std::FILE* out, std::FILE* err, const char* breakKey,
                  EnterDirectoryFn enterDirectory) {
  auto usage = [breakKey](std::FILE* stream) { WriteUsage(stream, breakKey); };
  switch (options.action) {
    case OptionAction::Run: break;
    case OptionAction::Help: usage(out); return FlushOutput(out, err) ? 0 : 1;
    case OptionAction::Version: std::fputs(kVersion, out); return FlushOutput(out, err) ? 0 : 1;
    case OptionAction::Usage: {
      int length = options.argument == nullptr   ? 0
                   : options.argumentLength >= 0 ? options.argumentLength
                                                 : static_cast<int>(std::strlen(options.argument));
      WriteUsageFault(err, nullptr, 0, options.problem, options.argument, length,
                      options.suggestion);
      return 2;
    }
  }
  // Inside an image, the directories are the image's own.
  for (int i = 0; options.image == nullptr && i < options.directoryCount; ++i) {
    char reason[256] = "error";
    if (!enterDirectory(options.directories[i], reason, sizeof reason)) {
      // The place as the user gave it: the directories up to this one.
      static Options entered;
      entered = options;
      entered.directoryCount = i + 1;
      static char place[kPlaceCapacity];
      PlaceOf(entered, nullptr, place);
      WriteProblem(err, place, reason);
      return 2;
    }
  }
  return -1;
}

}  // namespace tintwell
