/*
 * Carries out whatever part of a parsed command line needs no screen and no game file.
 * HandleOptions picks the path from options.action: help and version go to out and are flushed
 * before success is reported, a usage fault goes to err, and a run enters its directories and
 * hands control back to the caller. WriteUsage builds the help from one table filtered by system,
 * so both systems share the common text. WriteUsageFault serves mistakes found outside
 * HandleOptions and ends with the same help hint. Several messages are built in static buffers, so
 * each call overwrites the last one's text.
 */
#include "flow/handle_options.h"

#include <cstring>

#include "flow/problem.h"

namespace tintwell {
namespace {

// The two UsageFor bits together, 1 | 2, so an entry marked with it is printed for either system.
constexpr uint8_t kBoth = 3;
constexpr uint8_t kTerminal = static_cast<uint8_t>(UsageFor::Terminal);
constexpr uint8_t kConsole = static_cast<uint8_t>(UsageFor::Console);

// A stretch of usage text and the mask of the systems that show it.
struct UsageLines {
  uint8_t systems;
  const char* text;
};

// Entries print in table order with nothing added between them, so each carries its own newlines.
// One sentence runs across entries: the shared text ends at "quits, " and the terminal or console
// entry after it finishes the line.
constexpr UsageLines kUsage[] = {
    {kTerminal, "Usage: tintwell [WHERE] [--palette=pc|ansi]\n"},
    {kConsole, "Usage: tintwell [WHERE]\n"},
    {kBoth,
     "       tintwell [WHERE] --get [SLOT[,SLOT...]]\n"
     "       tintwell [WHERE] [-nq] [--keep] [--set SLOT=COLOR,...] [--set-from FILE]\n"
     "       tintwell [WHERE] [-nq] --restore\n"
     "       tintwell --image FILE [--partition N] --find\n"
     "       tintwell -h | --help | --version\n"
     "Sets the screen colors kept inside VORLUND.EXE in the current directory.\n"
     "WHERE: [-C DIR] or --image FILE [--partition N] [-C DIR]\n"
     "\n"
     "  -C DIR             run as if started in DIR\n"},
    {kTerminal,
     "  --image FILE       work inside the FAT disk image FILE (raw or VHD, and\n"
     "                     with qemu-nbd qcow2, VDI, VMDK or VHDX; the machine\n"
     "                     using it shut down); -C then names a directory in the\n"
     "                     image, such as /GAMES/VORLUND; without -C, the root,\n"
     "                     then every directory, is searched for VORLUND.EXE\n"},
    {kConsole,
     "  --image FILE       work inside the FAT disk image FILE (raw or VHD; the\n"
     "                     machine using it shut down); -C then names a directory\n"
     "                     in the image, such as /GAMES/VORLUND; without -C, the\n"
     "                     root, then every directory, is searched for VORLUND.EXE\n"},
    {kBoth,
     "  --partition N      the image's partition N: primary partitions are 1 to 4,\n"
     "                     logical ones 5 and up; by default its first FAT one\n"
     "  --find             print each directory of the image holding VORLUND.EXE\n"},
    {kTerminal,
     "  --palette=pc       show the PC's exact colors (24-bit color)\n"
     "  --palette=ansi     show the terminal's own 16 colors\n"},
    {kBoth,
     "  --get [SLOT,...]   print every slot as SLOT=COLOR, or the colors of the\n"
     "                     slots named, one a line (repeatable)\n"
     "  --set SLOT=COLOR   set slots (repeatable, pairs separated by commas) and save\n"
     "  --set-from FILE    set the slots of FILE's SLOT=COLOR lines (- reads stdin)\n"
     "  --keep             keep the original as VORLUND.OLD when saving\n"
     "  --restore          set the eight colors VORLUND.OLD beside it holds\n"
     "  -n, --dry-run      print each change as SLOT: OLD -> NEW; write nothing\n"
     "  -q, --quiet        print nothing for a save that succeeds\n"},
    {kTerminal, "  -h, -?, --help     show this text and exit\n"},
    {kConsole, "  -h, -?, /?, --help show this text and exit\n"},
    {kBoth,
     "  --version          show the version and exit\n"
     "Long options may be shortened while only one begins so: --dry for --dry-run.\n"
     "\n"
     "Slots: color-background bw-background border emphasis foreground highlights\n"
     "       messages reports\n"
     "Colors, or their numbers 0 to 15:\n"
     "  0 Black  1 Blue  2 Green  3 Cyan  4 Red  5 Magenta  6 Brown  7 Light gray\n"
     "  8 Dark gray  9 Light blue  10 Light green  11 Light cyan  12 Light red\n"
     "  13 Light magenta  14 Yellow  15 White\n"
     "Case does not matter, and '-', '_' and a blank are alike: light-red; grey\n"
     "is gray.\n"
     "A background above 7 makes Vorlund's text blink on most PCs; the screen's\n"
     "keys step the backgrounds through 0 to 7 only.\n"
     "\n"},
    {kTerminal, "Without --palette, TINTWELL_PALETTE (pc or ansi) decides, then COLORTERM.\n"},
    {kBoth,
     "Keys: the yellow letters step a color; S saves, K keeps VORLUND.OLD and\n"
     "saves, Q or Esc quits, "},
    {kTerminal, "Ctrl-\\ breaks off. See tintwell(1).\n"},
    {kConsole, "Ctrl-Break breaks off.\n"},
};

}  // namespace

// With an argument, problem is a printf format taking "%.*s", and a negative length means the
// whole argument; with a null argument, problem is copied as it stands.
void WriteUsageFault(std::FILE* err, const char* file, int line, const char* problem,
                     const char* argument, int length, const char* suggestion) {
  static char text[1024];
  static char place[kPlaceCapacity];
  FaultText(problem, argument, length, nullptr, suggestion, text, sizeof text);
  if (file != nullptr) std::snprintf(place, sizeof place, "%s:%d", file, line);
  WriteProblem(err, file != nullptr ? place : nullptr, text);
  std::fputs(kTryHelp, err);
}

void WriteUsage(std::FILE* stream, UsageFor system) {
  for (const UsageLines& lines : kUsage) {
    // For Terminal (1), a kBoth entry gives 3 & 1 = 1 and prints, while a kConsole entry gives 2 &
    // 1 = 0 and is skipped.
    if ((lines.systems & static_cast<uint8_t>(system)) != 0) std::fputs(lines.text, stream);
  }
}

bool FlushOutput(std::FILE* out, std::FILE* err) {
  // The flush comes first because buffered bytes may meet a full disk only then; ferror also
  // catches a write that failed earlier, which a later successful flush would not show.
  if (std::fflush(out) == 0 && std::ferror(out) == 0) return true;
  WriteProblem(err, nullptr, "error writing standard output");
  return false;
}

// Exit status is 0 for help or version fully written, 1 when that output failed, and 2 for a usage
// fault or a directory that can't be entered.
int HandleOptions(const Options& options, std::FILE* out, std::FILE* err, UsageFor system,
                  EnterDirectoryFn enterDirectory) {
  switch (options.action) {
    // The only action that leaves the switch; the others return from it.
    case OptionAction::Run: break;
    case OptionAction::Help: WriteUsage(out, system); return FlushOutput(out, err) ? 0 : 1;
    case OptionAction::Version: std::fputs(kVersion, out); return FlushOutput(out, err) ? 0 : 1;
    case OptionAction::Usage: {
      static char text[1024];
      // This overload also passes the candidates of an ambiguous option: --p gives "'--p' is
      // ambiguous: it could be --partition or --palette."
      FaultText(options, text, sizeof text);
      WriteProblem(err, nullptr, text);
      std::fputs(kTryHelp, err);
      return 2;
    }
  }
  // Inside an image, the directories are the image's own.
  for (int i = 0; options.image == nullptr && i < options.directoryCount; ++i) {
    // Preset so that the message still has a reason if the callback leaves none.
    char reason[256] = "error";
    // Order matters: a relative directory is taken from the one entered before it. A failure stops
    // here, and those already entered are not left again.
    if (!enterDirectory(options.directories[i], reason, sizeof reason)) {
      // The place as the user gave it: the directories up to this one.
      static Options entered;
      // options is const, so the list is shortened in a copy. If the second of three directories
      // fails, i is 1 and the count becomes 2, leaving the third out of the place reported.
      entered = options;
      entered.directoryCount = i + 1;
      static char place[kPlaceCapacity];
      PlaceOf(entered, nullptr, place);
      WriteProblem(err, place, reason);
      return 2;
    }
  }
  // Negative, so it can't be confused with an exit status: main returns at once on 0 or above.
  return -1;
}

}  // namespace tintwell
