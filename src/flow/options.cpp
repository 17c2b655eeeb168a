#include "flow/options.h"

#include <cstdio>
#include <cstring>

namespace tintwell {
namespace {

// Each problem is one sentence without its full stop; "%.*s" stands for
// the argument at fault where the sentence takes one.
Options Fault(Options options, const char* problem, const char* argument, int length = -1,
              const char* suggestion = nullptr) {
  options.action = OptionAction::Usage;
  options.problem = problem;
  options.argument = argument;
  options.argumentLength = length;
  options.suggestion = suggestion;
  return options;
}

constexpr const char* kUnknownSlot = "unknown slot '%.*s'";
constexpr const char* kUnknownColour = "unknown color '%.*s'";
constexpr const char* kColourRange = "'%.*s' is not a color; colors are 0 to 15 or their names";
constexpr const char* kNoPair = "expected SLOT=COLOR, not '%.*s'";
constexpr const char* kOperand = "unexpected '%.*s'; slots go after --get or --set";

// How a long option takes its value: none, one (--name VALUE or
// --name=VALUE), or the slots of --get, which follow only when the next
// argument is no option.
enum class Takes : uint8_t { Nothing, Value, Slots };

enum LongId : uint8_t {
  kHelp,
  kVersion,
  kGet,
  kSet,
  kSetFrom,
  kKeep,
  kImage,
  kPartition,
  kPalette,
  kRestore,
  kDryRun,
  kFind,
  kQuiet,
  kListDirectories,
  kListPartitions,
};

struct LongOption {
  const char* name;
  Takes takes;
  bool hidden;  // for the shell's completion: matched only when whole
};

constexpr LongOption kLongOptions[] = {
    {"--help", Takes::Nothing, false},
    {"--version", Takes::Nothing, false},
    {"--get", Takes::Slots, false},
    {"--set", Takes::Value, false},
    {"--set-from", Takes::Value, false},
    {"--keep", Takes::Nothing, false},
    {"--image", Takes::Value, false},
    {"--partition", Takes::Value, false},
    {"--palette", Takes::Value, false},
    {"--restore", Takes::Nothing, false},
    {"--dry-run", Takes::Nothing, false},
    {"--find", Takes::Nothing, false},
    {"--quiet", Takes::Nothing, false},
    {"--list-directories", Takes::Nothing, true},
    {"--list-partitions", Takes::Nothing, true},
};
constexpr int kLongCount = sizeof kLongOptions / sizeof kLongOptions[0];

constexpr const char* kOptionNames[] = {
    "--help",      "--version", "--get",     "--set",     "--set-from", "--keep",  "--image",
    "--partition", "--palette", "--restore", "--dry-run", "--find",     "--quiet",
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

// Text of blanks alone comes out of the first loop with length 0, which keeps the second from
// reading before its start.
void Trim(const char*& text, size_t& length) {
  while (length > 0 && IsBlank(text[0])) ++text, --length;
  while (length > 0 && IsBlank(text[length - 1])) --length;
}

// Blanks around the slot and the color are no part of them, on the command
// line as in a scheme file.
Pair ParsePair(const char* text, size_t length) {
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
  Trim(slot, slotLength);
  Trim(color, colorLength);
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
    Pair pair = ParsePair(start, static_cast<size_t>(end - start));
    if (pair.problem != nullptr) {
      return Fault(options, pair.problem, pair.at, pair.length, pair.suggestion);
    }
    options.setValue[pair.slot] = pair.value;
    options.setAt[pair.slot] = at;
    if (*end == '\0') return options;
    start = end + 1;
  }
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
  // The loop stops once value passes 255, so it never exceeds 2559 and can't overflow. "256" fails
  // on its value, "2560" on the digit left over, and "007" is taken as 7; number changes only on
  // success.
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
    if (options.getCount == kMaxGetSlots) {
      return Fault(options, "--get takes at most 32 slots, not '%.*s' too", start,
                   static_cast<int>(length));
    }
    options.getSlots[options.getCount++] = found;
    if (*end == '\0') return options;
    start = end + 1;
  }
}

// The long option a --name (before any '=') stands for: the one of that
// name, or the one it begins alone, as getopt_long matches them. -1: none,
// -2: more than one begins so (candidates then lists them).
int MatchLong(const char* arg, size_t length, char (&candidates)[kCandidatesCapacity]) {
  for (int k = 0; k < kLongCount; ++k) {
    const char* name = kLongOptions[k].name;
    if (std::strlen(name) == length && std::strncmp(arg, name, length) == 0) return k;
  }
  int match = -1;
  int count = 0;
  size_t used = 0;
  candidates[0] = '\0';
  for (int k = 0; k < kLongCount; ++k) {
    const LongOption& option = kLongOptions[k];
    if (option.hidden || length <= 2 || std::strncmp(arg, option.name, length) != 0) continue;
    match = k;
    ++count;
    int n = std::snprintf(candidates + used, sizeof candidates - used, "%s%s",
                          used == 0 ? "" : " or ", option.name);
    if (n > 0) used += static_cast<size_t>(n);
    if (used >= sizeof candidates) used = sizeof candidates - 1;
  }
  return count > 1 ? -2 : match;
}

// What is asked so far, to be checked once every argument is read.
struct Asked {
  bool get = false;
  bool set = false;
  bool pairs = false;  // by --set itself
  bool restore = false;
  bool find = false;
  const char* partition = nullptr;
};

// One long option and its value (null for those that take none).
Options TakeLong(Options options, Asked& asked, int id, const char* value, int at) {
  switch (static_cast<LongId>(id)) {
    case kHelp: options.action = OptionAction::Help; break;
    case kVersion: options.action = OptionAction::Version; break;
    case kGet:
      options = ParseGetSlots(options, value);
      if (options.action == OptionAction::Usage) return options;
      options.script = ScriptAction::Get;
      asked.get = true;
      break;
    case kSet:
      options = ParsePairs(options, value, at);
      if (options.action == OptionAction::Usage) return options;
      asked.set = asked.pairs = true;
      break;
    case kSetFrom:
      if (value[0] == '\0')
        return Fault(options, "%.*s needs a file, not an empty name", "--set-from");
      if (options.setFrom != nullptr)
        return Fault(options, "only one %.*s may be given", "--set-from");
      options.setFrom = value;
      options.setFromAt = at;
      asked.set = true;
      break;
    case kKeep: options.keep = true; break;
    case kImage:
      if (value[0] == '\0')
        return Fault(options, "%.*s needs a file, not an empty name", "--image");
      if (options.image != nullptr) return Fault(options, "only one %.*s may be given", "--image");
      options.image = value;
      break;
    case kPartition:
      if (!ParsePartition(value, options.partition)) {
        return Fault(options,
                     "'%.*s' is not a partition; primary partitions are 1 to 4, logical ones 5 "
                     "and up",
                     value);
      }
      asked.partition = "--partition";
      break;
    case kPalette:
      if (!ParsePalette(value, options.palette)) {
        return Fault(options, "'%.*s' is not a palette; use pc or ansi", value);
      }
      options.paletteGiven = true;
      break;
    case kRestore: asked.restore = true; break;
    case kDryRun: options.dryRun = true; break;
    case kFind:
      options.script = ScriptAction::Find;
      asked.find = true;
      break;
    case kQuiet: options.quiet = true; break;
    case kListDirectories:
      options.script = ScriptAction::ListDirectories;
      asked.find = true;
      break;
    case kListPartitions:
      options.script = ScriptAction::ListPartitions;
      asked.find = true;
      break;
  }
  return options;
}

// What a long option lacks when its value is missing.
const char* MissingValue(int id) {
  switch (id) {
    case kSet: return "%.*s needs SLOT=COLOR";
    case kSetFrom: return "%.*s needs a file, or - for standard input";
    case kImage: return "%.*s needs an image file";
    case kPartition: return "%.*s needs a partition number";
    default: return "%.*s needs pc or ansi";
  }
}

// The checks that need every argument read.
Options Finish(Options options, const Asked& asked) {
  if (asked.find) {
    if (asked.get || asked.set || asked.restore || options.keep || options.dryRun ||
        options.directoryCount > 0) {
      return Fault(options, "--find takes no other action, nor -C", nullptr);
    }
    if (options.image == nullptr) return Fault(options, "--find works only with --image", nullptr);
    return options;
  }
  if (asked.get && asked.set) {
    // The option the user gave: a scheme file alone is --set-from.
    return Fault(options,
                 asked.pairs ? "--get can't be combined with --set"
                             : "--get can't be combined with --set-from",
                 nullptr);
  }
  if (asked.partition != nullptr && options.image == nullptr) {
    return Fault(options, "%.*s works only with --image", asked.partition);
  }
  if (asked.restore) {
    // VORLUND.OLD is the scheme: nothing else may be asked, nor kept over it.
    if (asked.get) return Fault(options, "--get can't be combined with --restore", nullptr);
    if (asked.pairs) return Fault(options, "--restore can't be combined with --set", nullptr);
    if (asked.set) return Fault(options, "--restore can't be combined with --set-from", nullptr);
    if (options.keep) return Fault(options, "--restore can't be combined with --keep", nullptr);
    options.script = ScriptAction::Restore;
    return options;
  }
  if (options.keep && !asked.set) {
    return Fault(options, "--keep needs --set or --set-from", nullptr);
  }
  if (options.dryRun && !asked.set) {
    return Fault(options, "--dry-run needs --set, --set-from or --restore", nullptr);
  }
  if (asked.set) options.script = ScriptAction::Set;
  return options;
}

// One argument of short options bundled (-nq, -nC DIR, -CDIR); i moves on
// past a value taken from the next argument.
Options TakeShort(Options options, int argc, const char* const* argv, int& i) {
  const char* arg = argv[i];
  for (const char* at = arg + 1; *at != '\0'; ++at) {
    switch (*at) {
      case 'h':
      case '?': options.action = OptionAction::Help; return options;
      case 'n': options.dryRun = true; break;
      case 'q': options.quiet = true; break;
      case 'C': {
        // Both -C DIR and -CDIR, as the commands that taught users -C take it.
        const char* directory = at[1] != '\0' ? at + 1 : (i + 1 < argc ? argv[++i] : nullptr);
        if (directory == nullptr) return Fault(options, "%.*s needs a directory", "-C");
        if (directory[0] == '\0') {
          return Fault(options, "%.*s needs a directory, not an empty name", "-C");
        }
        if (options.directoryCount == kMaxDirectories) {
          return Fault(options, "'%.*s' is one -C too many; 8 at most may be given", arg);
        }
        options.directories[options.directoryCount++] = directory;
        return options;
      }
      default: return Fault(options, "unknown option '%.*s'", arg);
    }
  }
  return options;
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv, bool slashHelp) {
  Options options;
  Asked asked;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (slashHelp && std::strcmp(arg, "/?") == 0) {
      options.action = OptionAction::Help;
      return options;
    }
    if (std::strcmp(arg, "--") == 0) {
      if (i + 1 < argc) return Fault(options, kOperand, argv[i + 1]);
      break;
    }
    if (arg[0] != '-' || arg[1] == '\0') return Fault(options, kOperand, arg);
    if (arg[1] != '-') {
      options = TakeShort(options, argc, argv, i);
      if (options.action != OptionAction::Run) return options;
      continue;
    }
    size_t length = 0;
    while (arg[length] != '\0' && arg[length] != '=') ++length;
    static char candidates[kCandidatesCapacity];
    int id = MatchLong(arg, length, candidates);
    if (id == -2) {
      options.candidates = candidates;
      return Fault(options, "'%.*s' is ambiguous: it could be", arg, static_cast<int>(length));
    }
    if (id < 0) {
      return Fault(options, "unknown option '%.*s'", arg, -1, Nearest(arg, length, kOptionNames));
    }
    const LongOption& option = kLongOptions[id];
    const char* value = arg[length] == '=' ? arg + length + 1 : nullptr;
    if (option.takes == Takes::Nothing && value != nullptr) {
      return Fault(options, "%.*s takes no value", arg, static_cast<int>(length));
    }
    if (option.takes == Takes::Value && value == nullptr) {
      if (i + 1 == argc) return Fault(options, MissingValue(id), option.name);
      value = argv[++i];
    }
    // Slots follow --get unless the next argument is an option.
    if (option.takes == Takes::Slots && value == nullptr && i + 1 < argc && argv[i + 1][0] != '-') {
      value = argv[++i];
    }
    options = TakeLong(options, asked, id, value, i);
    if (options.action != OptionAction::Run) return options;
  }
  return Finish(options, asked);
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
    Pair pair = ParsePair(content, size);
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

void FaultText(const char* problem, const char* argument, int length, const char* candidates,
               const char* suggestion, char* text, size_t size) {
  int used =
      argument != nullptr
          ? std::snprintf(text, size, problem,
                          length >= 0 ? length : static_cast<int>(std::strlen(argument)), argument)
          : std::snprintf(text, size, "%s", problem);
  if (used < 0 || static_cast<size_t>(used) >= size) return;
  if (candidates != nullptr) {
    std::snprintf(text + used, size - used, " %s.", candidates);
  } else if (suggestion != nullptr) {
    std::snprintf(text + used, size - used, "; did you mean '%s'?", suggestion);
  } else {
    std::snprintf(text + used, size - used, ".");
  }
}

void FaultText(const Options& options, char* text, size_t size) {
  FaultText(options.problem, options.argument, options.argumentLength, options.candidates,
            options.suggestion, text, size);
}

}  // namespace tintwell
