/*
 * Runs parsed command lines through RunScript against a temporary directory, then compares the
 * exit status, both output streams and the bytes left on disk. A test writes a target built by
 * Target, passes its arguments to Script or ScriptArgs, and checks the Outcome that comes back.
 * Those helpers supply the scheme text and the break flag in memory, so no scheme file has to
 * exist. Tests that need an unreadable scheme or a break in the middle of a run call RunScript
 * themselves. SaveByScript adapts the same path to the shared matrix of save faults.
 */
#include "flow/script.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <direct.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "flow/options.h"
#include "sample_target.h"
#include "support/loaded_target.h"
#include "support/sample_scheme.h"
#include "support/save_faults.h"
#include "support/temp_dir.h"
#include "target/dos_rules.h"

namespace tintwell {
namespace {

using test_support::TempDir;

// Length of the targets that Target builds. Tests overwrite bytes 100 and 2800, so it must stay
// larger than both.
constexpr uint32_t kLength = 3000;

// The sample's own colours unless others are given.
std::vector<uint8_t> Target(std::initializer_list<uint8_t> colors = {}) {
  // The list starts with the B/W background, the color background, the border and the emphasis,
  // and ends with messages and reports. Only the first two differ from the menu's order, where the
  // color background leads. Without a list the slots hold 1, 1, 15, 14, 7, 11, 12, 10.
  return test_support::ColoredTarget(kLength, colors);
}

// Returns all that was written to the stream and closes it, so it can be used once per stream and
// only after the run has returned.
std::string Contents(std::FILE* stream) {
  std::string text;
  // The run leaves the position at the end of its output. Going back is also what C requires
  // between writing to a stream and reading from it.
  std::rewind(stream);
  char bytes[4096];
  size_t got = 0;
  while ((got = std::fread(bytes, 1, sizeof bytes, stream)) > 0) text.append(bytes, got);
  std::fclose(stream);
  return text;
}

struct Outcome {
  // Starts at a value no test expects, so an outcome that was never filled in cannot pass for a
  // finished run.
  int status = -1;
  std::string out;
  std::string err;
};

// Second line of the usage errors, which end with status 2. Problems with the target or the backup
// end with status 1 and a single line, without this one.
const std::string kTry = "Try 'tintwell --help' for more information.\n";

// Takes the arguments without the program's name. The scheme text reaches the run whether or not
// the arguments ask for it, and broken raises the break flag before the run starts.
Outcome ScriptArgs(TempDir& dir, const std::vector<const char*>& args,
                   const std::string& scheme = "", bool broken = false) {
  std::vector<const char*> argv = {"tintwell"};
  argv.insert(argv.end(), args.begin(), args.end());
  Options options = ParseOptions(static_cast<int>(argv.size()), argv.data());
  // The arguments must parse to a scripted run. Without these two checks a misspelt option in a
  // test would look like a wrong result from RunScript.
  EXPECT_EQ(options.action, OptionAction::Run);
  EXPECT_NE(options.script, ScriptAction::None);
  // The size is passed along with the pointer, so NUL bytes inside a scheme reach the parser. The
  // null third field says that reading the scheme did not fail.
  SchemeText text{scheme.data(), scheme.size(), nullptr};
  BreakState breaks;
  breaks.raised = broken ? 1 : 0;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome outcome;
  outcome.status = RunScript(options, text, dir.fs(), {out, err, "Ctrl-\\"}, breaks);
  outcome.out = Contents(out);
  outcome.err = Contents(err);
  // Checked after each run made through here: whatever error the run met, it must have taken the
  // status out of the file system before returning.
  EXPECT_EQ(dir.fs().status, 0) << "no stale status";
  return outcome;
}

// Lets a test write its arguments as a braced list. ScriptArgs is for a list put together at run
// time.
Outcome Script(TempDir& dir, std::initializer_list<const char*> args,
               const std::string& scheme = "", bool broken = false) {
  return ScriptArgs(dir, std::vector<const char*>(args), scheme, broken);
}

const std::string kOrdinary = test_support::SampleScheme();

TEST(Script, GetPrintsEverySlotInTheMenusOrderOrOneSlotsColour) {
  TempDir dir;
  // The file is in lower case on disk, so this also covers finding the target whatever the case of
  // its name.
  dir.Write("vorlund.exe", Target({12, 1, 15, 14, 7, 11, 12, 10}));
  Outcome all = Script(dir, {"--get"});
  EXPECT_EQ(all.status, 0);
  // The first two lines are spelt out because the B/W background is 12 here. The sample's own two
  // lines, "color-background=Blue" and "bw-background=Blue", take 22 and 19 characters with their
  // newlines, so the remaining slots start at 41.
  EXPECT_EQ(all.out, "color-background=Blue\nbw-background=Light red\n" + kOrdinary.substr(41));
  EXPECT_EQ(all.err, "");
  // A slot's name matches whatever its case and with an underscore for the hyphen. Asked for by
  // name, a slot prints its color alone, without "SLOT=".
  Outcome one = Script(dir, {"--get", "BW_Background"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, "Light red\n");
  EXPECT_EQ(Script(dir, {"--get=reports"}).out, "Light green\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"vorlund.exe"});
}

// The line of a save names the place as the one-line problems do, so that
// a loop over many directories tells them apart; -q says nothing of a save
// that succeeds, while a dry run still prints what it would change.
TEST(Script, TheSavedLineNamesItsPlaceAndQuietSaysNothing) {
#if defined(_WIN32)
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  // A -C of "." adds nothing to the place shown, and an absolute -C replaces the one before it, so
  // the fourth row expects /vorlund without games. The row with border=white saves nothing because
  // the sample's border is already 15.
  struct Case {
    std::initializer_list<const char*> args;
    std::string out;
    bool saved;
  } cases[] = {
      {{"--set", "border=red"}, "Saved VORLUND.EXE.\n", true},
      {{"-C", ".", "--set", "border=red"}, "Saved VORLUND.EXE.\n", true},
      {{"-C", "games", "--set", "border=red"}, "Saved games" + sep + "VORLUND.EXE.\n", true},
      {{"-C", "games", "-C", "/vorlund", "--keep", "--set", "border=red"},
       "Saved /vorlund" + sep + "VORLUND.EXE; the original is kept as VORLUND.OLD.\n",
       true},
      {{"-q", "--set", "border=red"}, "", true},
      {{"--quiet", "-C", "games", "--keep", "--set", "border=red"}, "", true},
      {{"-q", "--set", "border=white"}, "", false},
      {{"-qn", "--set", "border=red"},
       "border: White -> Red\nNothing was written (dry run).\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    Outcome outcome = Script(dir, c.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    // Red is 4 and the border is the third slot, so a save changes the 15 there to 4 and leaves
    // every other byte as it was.
    EXPECT_EQ(dir.Read("VORLUND.EXE"), c.saved ? Target({1, 1, 4, 14, 7, 11, 12, 10}) : Target());
  }
}

TEST(Script, SetSavesAndSaysSoAndAGetShowsTheNewColours) {
  // The rows vary the spelling: hyphen, blank or underscore inside a name, either case, and
  // numbers for colors. In the last one emphasis is set twice and the later value wins, so slot
  // four ends at 8, dark gray, and not at 9.
  struct Case {
    std::initializer_list<const char*> args;
    std::initializer_list<uint8_t> colors;
    bool kept;
  } cases[] = {
      {{"--set", "border=light-red"}, {1, 1, 12, 14, 7, 11, 12, 10}, false},
      {{"--set=Color Background=7,REPORTS=0", "--keep"}, {1, 7, 15, 14, 7, 11, 12, 0}, true},
      {{"--set", "emphasis=9", "--set", "emphasis=dark_gray"}, {1, 1, 15, 8, 7, 11, 12, 10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.args.begin());
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    Outcome outcome = Script(dir, c.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.kept ? "Saved VORLUND.EXE; the original is kept as VORLUND.OLD.\n"
                                  : "Saved VORLUND.EXE.\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target(c.colors));
    EXPECT_EQ(dir.Exists("VORLUND.OLD"), c.kept);
    if (c.kept) {
      // The backup must hold the bytes from before the save, not the new colors.
      EXPECT_EQ(dir.Read("VORLUND.OLD"), Target());
    }
  }
}

TEST(Script, ColoursAlreadyHeldWriteNothingNotEvenABackup) {
  TempDir dir;
  // A background above 7 from the file stays as it is when not asked for.
  dir.Write("VORLUND.EXE", Target({12, 1, 15, 14, 7, 11, 12, 10}));
  // White is 15 and the color background is already 1, so both settings match what the file holds.
  // With nothing to change, --keep has nothing to back up.
  Outcome outcome = Script(dir, {"--keep", "--set", "border=white,color-background=1"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "VORLUND.EXE already has these colors.\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Target({12, 1, 15, 14, 7, 11, 12, 10}));
}

// Backgrounds above 7, as files in use carry them: what --get prints sets
// again, here and on another install.
TEST(Script, BrightBackgroundsGoRoundTripAndCopyToAnotherInstall) {
  const std::vector<uint8_t> bright = Target({9, 15, 15, 14, 7, 11, 12, 10});
  TempDir from;
  from.Write("VORLUND.EXE", bright);
  Outcome got = Script(from, {"--get"});
  ASSERT_EQ(got.status, 0);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // list puts the B/W background first, 9, while the output puts the color background first, 15.
  EXPECT_EQ(got.out.rfind("color-background=White\nbw-background=Light blue\n", 0), 0u) << got.out;
  // The name "s" is only a label, since the text comes from got.out and no such file is in the
  // directory. With --keep, an unneeded save would show up as a second entry.
  Outcome back = Script(from, {"--set-from", "s", "--keep"}, got.out);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "VORLUND.EXE already has these colors.\n");
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(from.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  EXPECT_EQ(from.Read("VORLUND.EXE"), bright);

  TempDir to;
  to.Write("VORLUND.EXE", Target());
  Outcome copied = Script(to, {"--set-from", "s"}, got.out);
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(copied.out, "Saved VORLUND.EXE.\n");
  EXPECT_EQ(to.Read("VORLUND.EXE"), bright);
  // The same color given once by number and once by name; both slots must end at 8.
  Outcome set = Script(to, {"--set", "bw-background=8,color-background=Dark gray"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(to.Read("VORLUND.EXE"), Target({8, 8, 15, 14, 7, 11, 12, 10}));
}

TEST(Script, GetPrintsTheSlotsAskedOneALineInTheOrderAsked) {
  TempDir dir;
  dir.Write("VORLUND.EXE", Target({12, 1, 15, 14, 7, 11, 12, 10}));
  // Lists after separate --get options are joined in order, and a slot asked for twice is printed
  // twice. The values are 10, 15, 12 and 10 again.
  Outcome outcome =
      Script(dir, {"--get", "reports,Border", "--get=bw-background", "--get", "reports"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "Light green\nWhite\nLight red\nLight green\n");
  EXPECT_EQ(outcome.err, "");
}

// --restore takes the eight colors of VORLUND.OLD beside the target and
// nothing else of it: the target's version bytes and the rest stay.
TEST(Script, RestoreSetsTheColorsOfTheBackupAndNothingElse) {
  TempDir dir;
  // Five slots differ from the sample's: the first three, the fifth and the last. A restore that
  // missed one of them would show in the comparison below.
  std::vector<uint8_t> old = Target({3, 5, 9, 14, 2, 11, 12, 0});
  old[100] = 0x5a;              // outside the block: not taken
  old[old.size() - 1] ^= 0xff;  // nor the block's version
  dir.Write("VORLUND.EXE", Target());
  dir.Write("vorlund.old", old);
  Outcome restored = Script(dir, {"--restore"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, "Saved VORLUND.EXE.\n");
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Target({3, 5, 9, 14, 2, 11, 12, 0}));
  EXPECT_EQ(dir.Read("vorlund.old"), old);
  // The first restore left the target with the backup's colors, so a second one finds nothing to
  // change.
  Outcome again = Script(dir, {"--restore"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "VORLUND.EXE already has these colors.\n");

  // No usable backup: one line naming it, status 1, nothing written.
  std::vector<uint8_t> noBlock = Target();
  // Byte 2800 belongs to what the search for the block looks for. With it changed, the backup
  // counts as having no color block.
  noBlock[2800] = 'X';
  struct Case {
    std::vector<uint8_t> backup;  // empty: none
    std::string line;
  } cases[] = {
      {{}, "tintwell: VORLUND.OLD: not found.\n"},
      {noBlock,
       "tintwell: VORLUND.OLD: no color block; if it was compressed with LZEXE or PKLITE, "
       "decompress it first.\n"},
      {Target({1, 1, 15, 14, 7, 11, 12, 99}),
       "tintwell: VORLUND.OLD: damaged color block (a color above 15).\n"},
  };
  for (const Case& c : cases) {
    TempDir bare;
    // These colors match none of the backups, so even a partial restore would change the file.
    bare.Write("VORLUND.EXE", Target({1, 2, 3, 4, 5, 6, 7, 8}));
    if (!c.backup.empty()) bare.Write("VORLUND.OLD", c.backup);
    Outcome outcome = Script(bare, {"--restore"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.line);
    EXPECT_EQ(bare.Read("VORLUND.EXE"), Target({1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

// A dry run says each change as SLOT: OLD -> NEW in the menu's order and
// writes nothing; problems with the target are those of a real run.
TEST(Script, ADryRunSaysEachChangeAndWritesNothing) {
  TempDir dir;
  dir.Write("VORLUND.EXE", Target());
  // Differs from the target in two slots only, the color background at 9 and reports at 0, which
  // are the two changes the --restore row expects.
  dir.Write("VORLUND.OLD", Target({1, 9, 15, 14, 7, 11, 12, 0}));
  // The first row names reports before border, yet the border is printed first. In the second,
  // Yellow is the 14 that emphasis already holds, so only the B/W background is listed.
  struct Case {
    std::initializer_list<const char*> args;
    std::string scheme;
    std::string out;
  } cases[] = {
      {{"-n", "--set", "reports=black,border=light-red"},
       "",
       "border: White -> Light red\nreports: Light green -> Black\n"},
      {{"--dry-run", "--set-from", "s", "--keep"},
       "emphasis=Yellow\nbw-background=15\n",
       "bw-background: Blue -> White\n"},
      {{"--restore", "-n"},
       "",
       "color-background: Blue -> Light blue\nreports: Light green -> Black\n"},
      {{"-n", "--set", "border=white"}, "", "VORLUND.EXE already has these colors.\n"},
  };
  // All rows share one directory, which works only because no dry run changes it. The check of its
  // entries also shows that --keep makes no backup here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    Outcome outcome = Script(dir, c.args, c.scheme);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.out + "Nothing was written (dry run).\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD"}));
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
  }
  TempDir readOnly;
  // A dry run has to refuse a target that a real run could not write, and to do so before it
  // prints any change.
  readOnly.Write("VORLUND.EXE", Target(), 0444);
  Outcome refused = Script(readOnly, {"-n", "--set", "border=red"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tintwell: VORLUND.EXE: read-only (marked read-only).\n");
}

TEST(Script, ASchemeFileCopiesWhatGetPrintedAndTheLaterOfTwoSettingsWins) {
  TempDir from;
  from.Write("VORLUND.EXE", Target({3, 5, 9, 14, 2, 11, 12, 0}));
  // What --get prints is itself a valid scheme, so it is passed on unedited.
  std::string scheme = Script(from, {"--get"}).out;

  TempDir to;
  to.Write("VORLUND.EXE", Target());
  Outcome copied = Script(to, {"--set-from", "scheme"}, scheme);
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(to.Read("VORLUND.EXE"), Target({3, 5, 9, 14, 2, 11, 12, 0}));

  // Comments, blank lines, CR LF ends and blanks around '='; a --set
  // before the file gives way to it, one after it wins.
  const std::string written =
      "# a scheme\r\n"
      "\r\n"
      "  border = Light Blue \r\n"
      "reports=white\r\n"
      "reports = 4\r\n";
  TempDir mixed;
  mixed.Write("VORLUND.EXE", Target());
  Outcome outcome = Script(
      mixed, {"--set", "border=black,messages=cyan", "--set-from=-", "--set", "emphasis=green"},
      written);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The border goes from black to the file's light blue, 9. Reports is white and then 4 within the
  // file. Messages keeps the earlier cyan, 3, as the file does not name it, and emphasis becomes
  // green, 2, after the file.
  EXPECT_EQ(mixed.Read("VORLUND.EXE"), Target({1, 1, 9, 2, 7, 11, 3, 4}));
}

TEST(Script, AByteOrderMarkBeforeASchemeIsSkipped) {
  TempDir dir;
  dir.Write("VORLUND.EXE", Target());
  // The literal is split after the mark because "b" is a hexadecimal digit: joined to "border",
  // the last escape would take it in.
  Outcome outcome = Script(dir, {"--set-from", "scheme"},
                           "\xEF\xBB\xBF"
                           "border=red\r\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Target({1, 1, 4, 14, 7, 11, 12, 10}));
  // Anywhere else it is no part of a slot's name.
  Outcome later = Script(dir, {"--set-from", "scheme"},
                         "border=red\n\xEF\xBB\xBF"
                         "reports=0\n");
  EXPECT_EQ(later.status, 2);
  EXPECT_EQ(later.err.rfind("tintwell: scheme:2: unknown slot", 0), 0u) << later.err;
}

TEST(Script, ASchemeLineThatDoesNotParseIsAUsageErrorNamingFileAndLine) {
  // Line numbers count comments and blank lines, so the third line of the second row is reported
  // as 3. The rows with a NUL give their length, 29 and 12 bytes, since a string built from the
  // literal alone would stop at the NUL.
  struct Case {
    std::string scheme;
    std::string line;
  } cases[] = {
      {"border=White\nmessages=Mauve\n", "tintwell: my.scheme:2: unknown color 'Mauve'.\n"},
      {"# x\r\n\r\ncolour=Blue\r\n", "tintwell: my.scheme:3: unknown slot 'colour'.\n"},
      {"highlihgts=Blue\n",
       "tintwell: my.scheme:1: unknown slot 'highlihgts'; did you mean 'highlights'?\n"},
      {"border White\n", "tintwell: my.scheme:1: expected SLOT=COLOR, not 'border White'.\n"},
      {"bw-background=16\n",
       "tintwell: my.scheme:1: '16' is not a color; colors are 0 to 15 or their names.\n"},
      {"reports=16\n",
       "tintwell: my.scheme:1: '16' is not a color; colors are 0 to 15 or their names.\n"},
      // A NUL would end the line shown, as if it said something else.
      {std::string("border=White\nmessages=red\0 x\n", 29),
       "tintwell: my.scheme:2: the line holds a NUL byte, so the file is not text.\n"},
      {std::string("bor\0der=red\n", 12),
       "tintwell: my.scheme:1: the line holds a NUL byte, so the file is not text.\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    // With --keep, a save that went ahead despite the error would leave a backup for the check of
    // the entries to find.
    Outcome outcome = Script(dir, {"--set-from", "my.scheme", "--keep"}, c.scheme);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.line + kTry);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
  }
}

TEST(Script, AnUnreadableSchemeIsAUsageErrorAndTheTargetIsNotRead) {
  TempDir dir;  // no target at all: it is never looked for
  std::vector<const char*> argv = {"tintwell", "--set-from", "gone"};
  // RunScript is called directly because ScriptArgs always passes a scheme that was read.
  Options options = ParseOptions(3, argv.data());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = RunScript(options, {nullptr, 0, "No such file or directory"}, dir.fs(),
                         {out, err, "Ctrl-\\"}, BreakState{});
  // The directory is empty, so looking for the target first would have given status 1 and "not
  // found".
  EXPECT_EQ(status, 2);
  EXPECT_EQ(Contents(out), "");
  EXPECT_EQ(Contents(err), "tintwell: cannot read gone: No such file or directory.\n" + kTry);
}

// True only if the directory was made by this call; a path that already exists counts as a
// failure.
bool MakeDirectory(const std::string& path) {
#if defined(_WIN32)
  return _mkdir(path.c_str()) == 0;
#else
  return mkdir(path.c_str(), 0755) == 0;
#endif
}

// One line naming the file where the user would find it, and the cause;
// status 1, and the file as it was.
TEST(Script, AProblemWithTheFileIsOneLineNamingItsPlaceAndCause) {
  std::vector<uint8_t> noSignature = Target();
  noSignature[2800] = 'X';
  // What is put under the case's name before the run. None leaves the directory empty.
  enum Kind { None, File, Directory, Link };
  // The oversized file has 60,002 bytes, one more than the limit allows. The damaged block holds
  // 16 in its fifth slot, one above the highest color. The read-only row is not for --get, which
  // may read such a file.
  struct Case {
    Kind kind;
    const char* name;
    std::vector<uint8_t> bytes;
    unsigned mode;
    bool forGet;  // --get meets it too, not only --set
    std::string cause;
  } cases[] = {
      {None, "VORLUND.EXE", {}, 0, true, "not found"},
      {Directory, "VORLUND.EXE", {}, 0755, true, "is a directory"},
      {Link, "VORLUND.EXE", {}, 0, true, "not an ordinary file"},
      {File, "VORLUND.EXE", Target(), 0444, false, "read-only (marked read-only)"},
      {File, "VORLUND.EXE", std::vector<uint8_t>(60002, 0), 0644, true,
       "too large (over 60,001 bytes)"},
      {File, "vorlund.exe", noSignature, 0644, true,
       "no color block; if it was compressed with LZEXE or PKLITE, decompress it first"},
      {File, "VORLUND.EXE", Target({1, 1, 15, 14, 16, 11, 12, 10}), 0644, true,
       "damaged color block (a color above 15)"},
  };
  for (const Case& c : cases) {
    for (bool setting : {false, true}) {
      if (!setting && !c.forGet) continue;
      for (bool under : {false, true}) {
        SCOPED_TRACE(c.cause + (setting ? " --set" : " --get") + (under ? " -C" : ""));
        TempDir dir;
        if (c.kind == File) dir.Write(c.name, c.bytes, c.mode);
        if (c.kind == Directory) {
          ASSERT_TRUE(MakeDirectory(dir / c.name));
        }
        if (c.kind == Link) {
#if defined(_WIN32)
          continue;  // links need rights a test run may lack
#else
          // The link leads to a good target, so the refusal can come only from its being a link.
          dir.Write("real.exe", Target());
          ASSERT_EQ(symlink("real.exe", (dir / c.name).c_str()), 0);
#endif
        }
        // The directory the run would have entered: the run works in fs.
        std::initializer_list<const char*> get = {"-C", "games/", "--get"};
        std::initializer_list<const char*> set = {"-C", "games/", "--set", "border=red"};
        std::vector<const char*> args(setting ? set : get);
        // Drops "-C" and its directory from the front, leaving the same command without a place.
        if (!under) args.erase(args.begin(), args.begin() + 2);
        Outcome outcome = ScriptArgs(dir, args);
        // The directory was given with a slash at its end, and the message must not add a second
        // one.
        std::string place = std::string(under ? "games/" : "") + c.name;
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "tintwell: " + place + ": " + c.cause + ".\n");
        if (c.kind == File) {
          EXPECT_EQ(dir.Read(c.name), c.bytes);
        }
      }
    }
  }
}

TEST(Script, AReadErrorGivesTheSystemsWords) {
  for (auto args : {std::initializer_list<const char*>{"--get"}, {"--set", "border=red"}}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    // Makes the first read fail, so the error comes while the target is being loaded, for --get
    // and --set alike.
    FaultPlan plan{FileOp::Read, 1};
    dir.fs().faults = &plan;
    Outcome outcome = Script(dir, args);
    // The plan is local to this pass of the loop, so the file system must not keep pointing at it.
    dir.fs().faults = nullptr;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    // The system's own words for a failed device.
    const std::string line = "tintwell: VORLUND.EXE: read error: ";
#if defined(_WIN32)
    // The system's wording differs here, so only the shape is checked: the prefix, some text after
    // it, and a single newline at the very end.
    EXPECT_EQ(outcome.err.rfind(line, 0), 0u) << outcome.err;
    EXPECT_GT(outcome.err.size(), line.size() + 1) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
#else
    EXPECT_EQ(outcome.err, line + "Input/output error.\n");
#endif
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
  }
}

TEST(Script, GetReadsAReadOnlyTargetThatSetMayNotWrite) {
  TempDir dir;
  dir.Write("VORLUND.EXE", Target(), 0444);
  Outcome got = Script(dir, {"--get", "border"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "White\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
  // The mask leaves just the permission bits. Reading must not have made the file writable.
  EXPECT_EQ(dir.Mode("VORLUND.EXE") & 0777, 0444u);
}

TEST(Script, ABreakBeforeTheSaveEndsTheRunWith255AndNothingWritten) {
  for (auto args :
       {std::initializer_list<const char*>{"--get"}, {"--set", "border=red", "--keep"}}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    // The last argument raises the break flag before RunScript is entered, so even --get, with a
    // good target, prints nothing.
    Outcome outcome = Script(dir, args, "", true);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
  }
}

// A break that comes while the target is read: the run has loaded it
// whole, and ends before it prints or saves anything.
BreakState* breakWhileReading = nullptr;

// Stands in for the backend's read. It finds the flag through the global pointer because its
// parameters have no room for it, so the pointer must be set before a run starts. The read itself
// is still carried out in full.
uint32_t ReadThenBreak(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count) {
  breakWhileReading->raised = 1;
  return HostBackend().read(fs, handle, buffer, count);
}

TEST(Script, ABreakWhileTheTargetIsReadEndsTheRunBeforeItPrintsOrSaves) {
  // A copy of the host's backend with only the read replaced; opening, writing and the rest work
  // as usual.
  DosBackend backend = HostBackend();
  backend.read = ReadThenBreak;
  // The last row changes nothing, and would print that the colors are already there if the break
  // were not seen first.
  for (auto args : {std::initializer_list<const char*>{"--get"},
                    {"--set", "border=red"},
                    {"--set", "border=red", "--keep"},
                    {"--set", "border=white"}}) {
    SCOPED_TRACE(args.begin()[args.size() - 1]);
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    dir.fs().backend = &backend;
    std::vector<const char*> argv = {"tintwell"};
    argv.insert(argv.end(), args);
    Options options = ParseOptions(static_cast<int>(argv.size()), argv.data());
    // The flag must be reachable from ReadThenBreak, so the run is set up by hand; ScriptArgs
    // keeps its own out of reach.
    BreakState breaks;
    breakWhileReading = &breaks;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    SchemeText none;
    int status = RunScript(options, none, dir.fs(), {out, err, "Ctrl-\\"}, breaks);
    breakWhileReading = nullptr;
    dir.fs().backend = nullptr;
    // Shows that the replaced read was really called. The flag starts lowered, so without this the
    // test could pass on a run that ended for another reason.
    EXPECT_EQ(breaks.raised, 1) << "the target was read";
    EXPECT_EQ(status, 255);
    EXPECT_EQ(Contents(out), "");
    EXPECT_EQ(Contents(err), "");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
  }
}

// The save's fault matrix, run through a script's --set: the same lines,
// on standard error with status 1, or the outcome on standard output.
std::vector<std::string> SaveByScript(TempDir& dir, test_support::Loaded& /*loaded*/, SaveMode mode,
                                      FaultPlan& plan) {
  // The plan counts from the save's first operation: skip those of loading.
  FaultPlan counting{plan.op, 255};
  // Counts the operations of the planned kind while the target is loaded once, just as the script
  // will load it. Its own fault is set at the 255th, far beyond what loading takes.
  dir.fs().faults = &counting;
  test_support::Loaded again;
  LocateTarget(dir.fs(), again.file);
  LoadTarget(dir.fs(), again.file, *again.image);
  // Takes whatever status this extra loading left, so the script starts without one.
  DosTakeStatus(dir.fs());
  // If loading does two such operations and the fault is planned for the save's first, it moves to
  // the third of the whole run. The sum has to fit in eight bits.
  plan.nth = static_cast<uint8_t>(plan.nth + counting.seen);
  dir.fs().faults = &plan;

  // What the matrix's loaded image holds: the B/W background made red.
  Outcome outcome = mode == SaveMode::InPlace
                        ? Script(dir, {"--set", "bw-background=red"})
                        : Script(dir, {"--set", "bw-background=red", "--keep"});
  dir.fs().faults = nullptr;
  std::vector<std::string> lines;
  // Splits standard error into lines without their newlines. No lines at all means the save
  // succeeded.
  for (size_t at = 0; at < outcome.err.size();) {
    size_t end = outcome.err.find('\n', at);
    lines.push_back(outcome.err.substr(at, end - at));
    at = end + 1;
  }
  // The status must agree with the output: 1 as soon as anything was reported, otherwise 0
  // together with the line of the save.
  EXPECT_EQ(outcome.status, lines.empty() ? 0 : 1);
  if (lines.empty()) {
    EXPECT_EQ(outcome.out, mode == SaveMode::InPlace
                               ? "Saved VORLUND.EXE.\n"
                               : "Saved VORLUND.EXE; the original is kept as VORLUND.OLD.\n");
  }
  return lines;
}

TEST(Script, TheSavesFaultMatrixRunsAlikeThroughAScript) {
  // The matrix calls SaveByScript for its saves, so a script is held to the same expectations as
  // the save code it runs.
  test_support::CheckSaveFaultMatrix(test_support::UnnamedFilesHere(), SaveByScript);
}

}  // namespace
}  // namespace tintwell
