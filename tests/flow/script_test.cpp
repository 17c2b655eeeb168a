/*
 * Runs whole scripted command lines against a target file in a temporary directory, then checks
 * the exit status, both output streams and the files left behind. Arguments pass through
 * ParseOptions into RunScript, which gets the scheme as text already in memory, temporary files
 * for its output and a break flag. The expected statuses are 0 for success, 1 for trouble with the
 * target, 2 for a usage error and 255 for a break. Tests that need an unreadable scheme or a break
 * in mid-read call RunScript themselves, since the common helper offers neither.
 */
#include "flow/script.h"

#include <gtest/gtest.h>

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

constexpr uint32_t kLength = 3000;

// The sample's own colours unless others are given.
std::vector<uint8_t> Target(std::initializer_list<uint8_t> colors = {}) {
  // The list follows the order of the bytes in the file, not that of the menus: the B/W background
  // comes first, then the color background, border and emphasis, with messages seventh and reports
  // last.
  return test_support::ColoredTarget(kLength, colors);
}

// Rewinds first because the stream stands at the end of what was just written. It also closes the
// stream, which deletes a tmpfile, so a stream can be read this way once.
std::string Contents(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  char bytes[4096];
  size_t got = 0;
  while ((got = std::fread(bytes, 1, sizeof bytes, stream)) > 0) text.append(bytes, got);
  std::fclose(stream);
  return text;
}

struct Outcome {
  // No test expects -1, so an outcome that was never filled in can't pass for a real status.
  int status = -1;
  std::string out;
  std::string err;
};

// Follows the error line in every usage error checked here. The key's name in the middle must
// match the one handed to RunScript with the streams.
const std::string kUsage = std::string(kUsageHead) + "Ctrl-\\" + kUsageTail;

// The scheme is handed over as text whatever name --set-from gives, so that name matters in
// messages but no such file has to exist. With broken set, the break is already raised when the
// run starts.
Outcome Script(TempDir& dir, std::initializer_list<const char*> args,
               const std::string& scheme = "", bool broken = false) {
  std::vector<const char*> argv = {"tintwell"};
  argv.insert(argv.end(), args);
  Options options = ParseOptions(static_cast<int>(argv.size()), argv.data());
  // The command line itself must parse as a script run; the errors these tests look for come
  // later, from RunScript.
  EXPECT_EQ(options.action, OptionAction::Run);
  EXPECT_NE(options.script, ScriptAction::None);
  // The null third field says the scheme was read without error; a message there stands for a
  // failed read.
  SchemeText text{scheme.data(), scheme.size(), nullptr};
  BreakState breaks;
  breaks.raised = broken ? 1 : 0;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome outcome;
  outcome.status = RunScript(options, text, dir.fs(), {out, err, "Ctrl-\\"}, breaks);
  outcome.out = Contents(out);
  outcome.err = Contents(err);
  EXPECT_EQ(dir.fs().status, 0) << "no stale status";
  return outcome;
}

const std::string kOrdinary = test_support::SampleScheme();

TEST(Script, GetPrintsEverySlotInTheMenusOrderOrOneSlotsColour) {
  TempDir dir;
  dir.Write("vorlund.exe", Target({12, 1, 15, 14, 7, 11, 12, 10}));
  Outcome all = Script(dir, {"--get"});
  EXPECT_EQ(all.status, 0);
  // The sample's first two lines are "color-background=Blue" and "bw-background=Blue", 22 and 19
  // characters with their line ends. Skipping 41 leaves the six slots that follow, and the B/W
  // background is now 12, Light red.
  EXPECT_EQ(all.out, "color-background=Blue\nbw-background=Light red\n" + kOrdinary.substr(41));
  EXPECT_EQ(all.err, "");
  // Slot names match in either case and with an underscore for the hyphen.
  Outcome one = Script(dir, {"--get", "BW_Background"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, "Light red\n");
  EXPECT_EQ(Script(dir, {"--get=reports"}).out, "Light green\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"vorlund.exe"});
}

TEST(Script, SetSavesAndSaysSoAndAGetShowsTheNewColours) {
  struct Case {
    // The lists' backing arrays live as long as the cases array because it is initialised directly
    // with braces; copying a list elsewhere would not extend them.
    std::initializer_list<const char*> args;
    std::initializer_list<uint8_t> colors;
    bool kept;
  } cases[] = {
      {{"--set", "border=light-red"}, {1, 1, 12, 14, 7, 11, 12, 10}, false},
      {{"--set=Color Background=7,REPORTS=0", "--keep"}, {1, 7, 15, 14, 7, 11, 12, 0}, true},
      {{"--set", "emphasis=9", "--set", "emphasis=dark_gray"}, {1, 1, 15, 8, 7, 11, 12, 10}, false},
  };
  // Between them the cases cover a color by name and by number, a space or capitals in a slot's
  // name, two settings joined by a comma, and a slot set twice, where 9 gives way to dark gray, 8.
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
      // The backup holds the bytes from before the save, not the new colors.
      EXPECT_EQ(dir.Read("VORLUND.OLD"), Target());
    }
  }
}

TEST(Script, ColoursAlreadyHeldWriteNothingNotEvenABackup) {
  TempDir dir;
  // A background above 7 from the file stays as it is when not asked for.
  dir.Write("VORLUND.EXE", Target({12, 1, 15, 14, 7, 11, 12, 10}));
  // Border is already 15 and the color background already 1, so there is nothing to save and
  // --keep has nothing to keep.
  Outcome outcome = Script(dir, {"--keep", "--set", "border=white,color-background=1"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "VORLUND.EXE already has these colors.\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Target({12, 1, 15, 14, 7, 11, 12, 10}));
}

TEST(Script, ASchemeFileCopiesWhatGetPrintedAndTheLaterOfTwoSettingsWins) {
  TempDir from;
  // Both backgrounds, 3 and 5, stay within 0 to 7; --get would print a higher one, but a scheme
  // holding it would be refused.
  from.Write("VORLUND.EXE", Target({3, 5, 9, 14, 2, 11, 12, 0}));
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
  // Border goes from black to 9 by the file, and reports ends at 4, the later of its two lines.
  // Messages keeps cyan, 3, since the file doesn't name it, and emphasis takes green, 2, from the
  // --set after the file.
  EXPECT_EQ(mixed.Read("VORLUND.EXE"), Target({1, 1, 9, 2, 7, 11, 3, 4}));
}

TEST(Script, AByteOrderMarkBeforeASchemeIsSkipped) {
  TempDir dir;
  dir.Write("VORLUND.EXE", Target());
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
  // A match of rfind at position 0 tests the start of the message; the rest quotes the name, stray
  // bytes included.
  EXPECT_EQ(later.err.rfind("tintwell: scheme:2: unknown slot", 0), 0u) << later.err;
}

TEST(Script, ASchemeLineThatDoesNotParseIsAUsageErrorNamingFileAndLine) {
  struct Case {
    std::string scheme;
    std::string line;
  } cases[] = {
      {"border=White\nmessages=Mauve\n", "tintwell: my.scheme:2: unknown color 'Mauve'\n"},
      {"# x\r\n\r\ncolour=Blue\r\n", "tintwell: my.scheme:3: unknown slot 'colour'\n"},
      {"border White\n", "tintwell: my.scheme:1: expected SLOT=COLOR 'border White'\n"},
      {"bw-background=Light red\n",
       "tintwell: my.scheme:1: a background takes colors 0 to 7 only 'Light red'\n"},
      {"reports=16\n", "tintwell: my.scheme:1: color numbers run from 0 to 15 '16'\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    Outcome outcome = Script(dir, {"--set-from", "my.scheme", "--keep"}, c.scheme);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.line + kUsage);
    // The first case opens with a valid line, yet nothing is saved or backed up: one bad line
    // refuses the whole scheme.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
  }
}

TEST(Script, AnUnreadableSchemeIsAUsageErrorAndTheTargetIsNotRead) {
  TempDir dir;  // no target at all: it is never looked for
  std::vector<const char*> argv = {"tintwell", "--set-from", "gone"};
  Options options = ParseOptions(3, argv.data());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = RunScript(options, {nullptr, 0, "No such file or directory"}, dir.fs(),
                         {out, err, "Ctrl-\\"}, BreakState{});
  // An absent target would give 1, so 2 shows that the scheme is judged first.
  EXPECT_EQ(status, 2);
  EXPECT_EQ(Contents(out), "");
  EXPECT_EQ(Contents(err), "tintwell: cannot read gone: No such file or directory\n" + kUsage);
}

TEST(Script, ProblemsWithTheFileAreTheScreensGuidanceOnStandardErrorWithStatus1) {
  std::vector<uint8_t> noSignature = Target();
  // One changed byte within the signature is enough for the search to fail.
  noSignature[2800] = 'X';
  // A mode of 0 means that no file is written at all. The oversized case is 60,002 bytes, one past
  // the limit, and the invalid one holds 16 where colors end at 15.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    unsigned mode;
    std::string firstLine;
  } cases[] = {
      {"missing", {}, 0, "VORLUND.EXE must be in the current drive and directory\n"},
      {"read-only", Target(), 0444, "VORLUND.EXE must be in the current drive and directory\n"},
      {"too large", std::vector<uint8_t>(60002, 0), 0644,
       "VORLUND.EXE is larger than 60,001 bytes and can't be loaded.\n"},
      {"no signature", noSignature, 0644,
       "Tintwell can't find the signature string in VORLUND.EXE.\n"},
      {"invalid", Target({1, 1, 15, 14, 16, 11, 12, 10}), 0644,
       "Configuration data is invalid. Get fresh copy of Vorlund.\n"},
  };
  for (const Case& c : cases) {
    for (auto args : {std::initializer_list<const char*>{"--get"}, {"--set", "border=red"}}) {
      SCOPED_TRACE(std::string(c.name) + " " + *args.begin());
      // Reading alone needs no more than a file it may read.
      if (c.mode == 0444 && std::string(*args.begin()) == "--get") continue;
      TempDir dir;
      if (c.mode != 0) dir.Write("VORLUND.EXE", c.bytes, c.mode);
      Outcome outcome = Script(dir, args);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      // Compares just the first line, as the guidance may run on after it.
      EXPECT_EQ(outcome.err.substr(0, c.firstLine.size()), c.firstLine);
      if (c.mode != 0) {
        EXPECT_EQ(dir.Read("VORLUND.EXE"), c.bytes);
      }
    }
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
  // Reading must leave the permissions as they were too; the mask keeps the permission bits alone.
  EXPECT_EQ(dir.Mode("VORLUND.EXE") & 0777, 0444u);
}

TEST(Script, ABreakBeforeTheSaveEndsTheRunWith255AndNothingWritten) {
  for (auto args :
       {std::initializer_list<const char*>{"--get"}, {"--set", "border=red", "--keep"}}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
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

// The backend's read is a plain function with no room for a capture, so it reaches the run's
// BreakState through the global pointer. It raises the break and then does the real read, so the
// data still arrives whole.
uint32_t ReadThenBreak(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count) {
  breakWhileReading->raised = 1;
  return HostBackend().read(fs, handle, buffer, count);
}

TEST(Script, ABreakWhileTheTargetIsReadEndsTheRunBeforeItPrintsOrSaves) {
  // A copy of the host's backend with one operation replaced; the others work as usual.
  DosBackend backend = HostBackend();
  backend.read = ReadThenBreak;
  for (auto args : {std::initializer_list<const char*>{"--get"},
                    {"--set", "border=red"},
                    {"--set", "border=red", "--keep"},
                    {"--set", "border=white"}}) {
    // Names the round by its last argument, as three of the four begin with --set.
    SCOPED_TRACE(args.begin()[args.size() - 1]);
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    dir.fs().backend = &backend;
    std::vector<const char*> argv = {"tintwell"};
    argv.insert(argv.end(), args);
    Options options = ParseOptions(static_cast<int>(argv.size()), argv.data());
    BreakState breaks;
    breakWhileReading = &breaks;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    SchemeText none;
    int status = RunScript(options, none, dir.fs(), {out, err, "Ctrl-\\"}, breaks);
    // The pointer refers to a local of this round and must not outlast it.
    breakWhileReading = nullptr;
    dir.fs().backend = nullptr;
    // Guards against a false pass: had the replaced read never been called, the flag would not
    // show it raised.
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
  // A dry run with a count of 255, which loading is not expected to reach, so nothing fails and
  // seen tells how many such operations loading takes.
  dir.fs().faults = &counting;
  test_support::Loaded again;
  // These two calls have to perform the same operations as the script's own loading, or the
  // shifted count would strike the wrong one.
  LocateTarget(dir.fs(), again.file);
  LoadTarget(dir.fs(), again.file, *again.image);
  // Takes any status the dry run left, so that it isn't mistaken for one of the script's.
  DosTakeStatus(dir.fs());
  // If loading does two such operations, a fault planned for the save's first becomes the third of
  // the whole run.
  plan.nth = static_cast<uint8_t>(plan.nth + counting.seen);
  dir.fs().faults = &plan;

  // What the matrix's loaded image holds: the B/W background made red.
  Outcome outcome = mode == SaveMode::InPlace
                        ? Script(dir, {"--set", "bw-background=red"})
                        : Script(dir, {"--set", "bw-background=red", "--keep"});
  dir.fs().faults = nullptr;
  std::vector<std::string> lines;
  for (size_t at = 0; at < outcome.err.size();) {
    size_t end = outcome.err.find('\n', at);
    lines.push_back(outcome.err.substr(at, end - at));
    at = end + 1;
  }
  // Any line on standard error must come with status 1, and silence there with 0.
  EXPECT_EQ(outcome.status, lines.empty() ? 0 : 1);
  if (lines.empty()) {
    EXPECT_EQ(outcome.out, mode == SaveMode::InPlace
                               ? "Saved VORLUND.EXE.\n"
                               : "Saved VORLUND.EXE; the original is kept as VORLUND.OLD.\n");
  }
  return lines;
}

TEST(Script, TheSavesFaultMatrixRunsAlikeThroughAScript) {
  test_support::CheckSaveFaultMatrix(test_support::UnnamedFilesHere(), SaveByScript);
}

}  // namespace
}  // namespace tintwell
