/*
 * Turns the command line, and the text of a scheme file, into one Options value, then acts on the
 * parts that need no screen. ParseOptions takes the arguments left to right and stops at the first
 * problem, which Fault marks as Usage; HandleOptions prints that problem, the help or the version,
 * or enters the -C directories. ReadScheme comes after ParseOptions, since it needs the places in
 * setAt and setFromAt to decide which setting wins. Strings are kept as pointers into argv or the
 * scheme text, so those must outlive the results.
 */
#include "flow/options.h"

#include <cstring>

namespace tintwell {
namespace {

// Works on its own copy, so callers must return or store the result. A length is needed when the
// text at fault is only part of an argument and no zero ends it there.
Options Fault(Options options, const char* problem, const char* argument, int length = -1) {
  options.action = OptionAction::Usage;
  options.problem = problem;
  options.argument = argument;
  options.argumentLength = length;
  return options;
}

constexpr const char* kUnknownSlot = "unknown slot";
constexpr const char* kUnknownColour = "unknown color";
constexpr const char* kBackgroundRange = "a background takes colors 0 to 7 only";
constexpr const char* kColourRange = "color numbers run from 0 to 15";
constexpr const char* kNoPair = "expected SLOT=COLOR";

// One SLOT=COLOUR read; a problem, when it is none, with the part at fault.
struct Pair {
  ColorSlot slot = BwBackground;
  uint8_t value = 0;
  const char* problem = nullptr;
  // Points into the caller's text with no zero at its end, so it is only usable together with
  // length. It is set on success too: test problem, not this.
  const char* at = nullptr;
  int length = 0;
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

// Splits at the first '=', so "border=4=5" gives the color text "4=5". Without blanksAroundEquals,
// as for --set, blanks beside the '=' stay part of the names. The slot is checked first, and is
// the one reported when both sides are bad.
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
    return pair;
  }
  pair.at = color;
  pair.length = static_cast<int>(colorLength);
  if (!ParseColorName(color, colorLength, pair.value)) {
    pair.problem = kUnknownColour;
  } else if (pair.value > SteppingMaximum(pair.slot)) {
    // Two limits can be broken. For a slot that stops at 7, the value 9 is a real color and gets
    // the background message; a value beyond all the colors gets the 0 to 15 message whatever the
    // slot.
    pair.problem = SteppingMaximum(pair.slot) < kColorCount - 1 && pair.value < kColorCount
                       ? kBackgroundRange
                       : kColourRange;
  }
  return pair;
}

// Every pair of one --set, separated by commas; at is its place.
Options ParsePairs(Options options, const char* pairs, int at) {
  const char* start = pairs;
  for (;;) {
    const char* end = start;
    while (*end != '\0' && *end != ',') ++end;
    // An empty piece is a fault, not skipped: "border=1," leaves a last piece of length 0, which
    // has no '='.
    Pair pair = ParsePair(start, static_cast<size_t>(end - start), false);
    if (pair.problem != nullptr) return Fault(options, pair.problem, pair.at, pair.length);
    // A slot named twice keeps its last value. The place is an index into argv, at least 1, so it
    // can't be mistaken for the 0 that means not set.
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
  // A longer option with the same beginning falls through: for "--set" against "--set-from", the
  // character after the name is '-', neither '=' nor the end.
  size_t length = std::strlen(name);
  missing = false;
  if (std::strncmp(arg, name, length) != 0) return nullptr;
  if (arg[length] == '=') return arg + length + 1;
  if (arg[length] != '\0') return nullptr;
  if (i + 1 == argc) {
    missing = true;
    return nullptr;
  }
  // Steps i past the value, so the caller's loop doesn't read it as an option. The value may begin
  // with '-', which lets "--set-from -" work.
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

}  // namespace

Options ParseOptions(int argc, const char* const* argv) {
  Options options;
  bool getGiven = false;
  bool setGiven = false;
  const char* partitionAt = nullptr;
  bool pairsGiven = false;  // by --set itself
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
      // A "--" with nothing after it is accepted, and leaves the loop for the checks on
      // combinations below.
      if (i + 1 < argc) return Fault(options, "takes no file or other operand", argv[i + 1]);
      break;
    }
    if (std::strncmp(arg, "-C", 2) == 0) {
      // Both -C DIR and -CDIR, as the commands that taught users -C take it.
      const char* directory = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      if (directory == nullptr) return Fault(options, "option needs a directory", arg);
      if (directory[0] == '\0') return Fault(options, "empty directory name", arg);
      // Tested before storing, so the index stays inside directories; the ninth -C is the first
      // refused.
      if (options.directoryCount == kMaxDirectories) {
        return Fault(options, "too many -C options", arg);
      }
      options.directories[options.directoryCount++] = directory;
      continue;
    }
    if (std::strcmp(arg, "--get") == 0 || std::strncmp(arg, "--get=", 6) == 0) {
      // A slot follows unless the next argument is an option.
      const char* slot = arg[5] == '=' ? arg + 6 : nullptr;
      if (slot == nullptr && i + 1 < argc && argv[i + 1][0] != '-') slot = argv[++i];
      // Reset for each --get, so the last one decides: "--get border --get" asks for every slot.
      options.getSlot = kAllSlots;
      if (slot != nullptr) {
        ColorSlot found = BwBackground;
        if (!ParseSlotName(slot, std::strlen(slot), found)) {
          return Fault(options, kUnknownSlot, slot);
        }
        options.getSlot = found;
      }
      options.script = ScriptAction::Get;
      getGiven = true;
      continue;
    }
    bool missing = false;
    if (const char* pairs = OptionValue("--set", argc, argv, i, missing); pairs != nullptr) {
      options = ParsePairs(options, pairs, i);
      // ParsePairs returns Options either way, so the action is what tells a fault from success.
      if (options.action == OptionAction::Usage) return options;
      setGiven = pairsGiven = true;
      continue;
    }
    // Each missing must be tested before the next OptionValue call, which clears it.
    if (missing) return Fault(options, "option needs SLOT=COLOR", arg);
    if (const char* file = OptionValue("--set-from", argc, argv, i, missing); file != nullptr) {
      if (file[0] == '\0') return Fault(options, "empty file name", arg);
      if (options.setFrom != nullptr) return Fault(options, "only one --set-from", arg);
      options.setFrom = file;
      // By now i is the index of the file's name, even where that was a separate argument.
      // ReadScheme compares it with setAt.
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
    if (arg[0] == '-') return Fault(options, "unknown option", arg);
    return Fault(options, "takes no file or other operand", arg);
  }
  // Combinations are checked after the loop, so the order in which the options were typed doesn't
  // matter.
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
  if (options.keep && !setGiven) return Fault(options, "--keep needs --set or --set-from", nullptr);
  if (setGiven) options.script = ScriptAction::Set;
  return options;
}

SchemeFault ReadScheme(const char* text, size_t length, Options& options) {
  // Lines go into a copy that replaces options only at the end, so a fault on a late line leaves
  // no earlier line applied.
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
    // The CR must go before Trim, which doesn't count it as a blank; otherwise it would end up in
    // the color's name.
    if (size > 0 && content[size - 1] == '\r') --size;
    Trim(content, size);
    // Skipped lines still count in line, so a fault gives the number an editor shows. Trimming
    // came first, so an indented '#' also starts a comment.
    if (size == 0 || content[0] == '#') continue;
    Pair pair = ParsePair(content, size, true);
    if (pair.problem != nullptr) {
      fault = {line, pair.problem, pair.at, pair.length};
      return fault;
    }
    // In "--set border=1 --set-from F --set border=2" the places are 2, 4 and 6: border at 6 keeps
    // 2, while a slot set at 2 takes the file's value. Equality must pass too, so that a later
    // line of the file can replace an earlier one for the same slot.
    if (read.setAt[pair.slot] <= options.setFromAt) {
      read.setValue[pair.slot] = pair.value;
      read.setAt[pair.slot] = options.setFromAt;
    }
  }
  options = read;
  return fault;
}

void WriteUsage(std::FILE* stream, const char* breakKey) {
  std::fputs(kUsageHead, stream);
  std::fputs(breakKey, stream);
  std::fputs(kUsageTail, stream);
}

bool FlushOutput(std::FILE* out, std::FILE* err) {
  // Both tests are needed: an earlier write may have failed and left the error mark although this
  // last flush succeeds.
  if (std::fflush(out) == 0 && std::ferror(out) == 0) return true;
  std::fputs("tintwell: error writing standard output\n", err);
  return false;
}

int HandleOptions(const Options& options, std::FILE* out, std::FILE* err, const char* breakKey,
                  EnterDirectoryFn enterDirectory) {
  auto usage = [breakKey](std::FILE* stream) { WriteUsage(stream, breakKey); };
  switch (options.action) {
    case OptionAction::Run: break;
    case OptionAction::Help: usage(out); return FlushOutput(out, err) ? 0 : 1;
    case OptionAction::Version: std::fputs(kVersion, out); return FlushOutput(out, err) ? 0 : 1;
    case OptionAction::Usage:
      std::fprintf(err, "tintwell: %s", options.problem);
      if (options.argument != nullptr) {
        // Prints just the part at fault: for "--set border=1,foo=2" that is 'foo', not the whole
        // argument.
        int length = options.argumentLength >= 0 ? options.argumentLength
                                                 : static_cast<int>(std::strlen(options.argument));
        std::fprintf(err, ": '%.*s'", length, options.argument);
      }
      std::fputs("\n", err);
      usage(err);
      return 2;
  }
  // Inside an image, the directories are the image's own.
  for (int i = 0; options.image == nullptr && i < options.directoryCount; ++i) {
    // Gives the message some text even if enterDirectory leaves no reason.
    char reason[256] = "error";
    if (!enterDirectory(options.directories[i], reason, sizeof reason)) {
      std::fprintf(err, "tintwell: cannot enter %s: %s\n", options.directories[i], reason);
      return 2;
    }
  }
  return -1;
}

}  // namespace tintwell
