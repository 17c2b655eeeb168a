/*
 * Checks how a command line becomes an Options value and what HandleOptions then prints and
 * returns for it. Parse puts the program's name in front of the given arguments and calls
 * ParseOptions; most tests run it over a table of argument lists with the expected action, request
 * or fault. Handle goes one step further and passes the parsed result to HandleOptions, with
 * temporary files as its streams and FakeEnter as the directory hook. FakeEnter notes each path in
 * the shared list entered, which Handle clears first, so the list only tells of the latest call.
 */
#include "flow/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace tintwell {
namespace {

// The argv array is gone once this returns. A result may therefore point at the argument strings,
// which are literals and last as long as the program, but not into the array itself.
Options Parse(std::initializer_list<const char*> args) {
  std::vector<const char*> argv = {"tintwell"};
  argv.insert(argv.end(), args);
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

// Copies the first directoryCount entries into strings, so that a comparison looks at the text and
// not at pointers.
std::vector<std::string> Directories(const Options& options) {
  return {options.directories, options.directories + options.directoryCount};
}

TEST(Options, NoArgumentsRunsAsBefore) {
  Options options = Parse({});
  EXPECT_EQ(options.action, OptionAction::Run);
  EXPECT_EQ(options.directoryCount, 0);
  EXPECT_FALSE(options.paletteGiven);
}

TEST(Options, HelpAndVersionWinOverWhatFollowsThem) {
  // An initializer_list only refers to its elements. They live as long as the cases array because
  // it is initialized in place; a Case built elsewhere and copied in would be left with dangling
  // pointers.
  struct Case {
    std::initializer_list<const char*> args;
    OptionAction action;
  };
  // Whichever of the two comes first decides, so --version --help gives Version, and what follows
  // is not even checked: an unknown option after --help is no fault.
  const Case cases[] = {
      {{"--help"}, OptionAction::Help},
      {{"--version"}, OptionAction::Version},
      {{"--version", "--help"}, OptionAction::Version},
      {{"--help", "--no-such-option"}, OptionAction::Help},
      {{"-C", "somewhere", "--version"}, OptionAction::Version},
      {{"--palette=pc", "--help", "extra"}, OptionAction::Help},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.args).action, c.action) << *c.args.begin();
  }
}

TEST(Options, DirectoriesStackInOrderInEitherSpelling) {
  // After a lone -C the next argument is taken as it stands, even with a leading dash, so -three
  // is a directory here and not an unknown option.
  Options options = Parse({"-C", "one", "-Ctwo", "--palette=ansi", "-C", "-three"});
  EXPECT_EQ(options.action, OptionAction::Run);
  EXPECT_EQ(Directories(options), (std::vector<std::string>{"one", "two", "-three"}));
}

TEST(Options, PaletteInEitherSpellingAndTheLastOneCounts) {
  struct Case {
    std::initializer_list<const char*> args;
    Palette palette;
  };
  // Each later --palette replaces the earlier one whichever spelling it uses: pc followed by ansi
  // ends as Ansi.
  const Case cases[] = {
      {{"--palette=pc"}, Palette::Pc},
      {{"--palette=ansi"}, Palette::Ansi},
      {{"--palette", "pc"}, Palette::Pc},
      {{"--palette=pc", "--palette=ansi"}, Palette::Ansi},
      {{"--palette=ansi", "-C", "x", "--palette", "pc"}, Palette::Pc},
  };
  for (const Case& c : cases) {
    Options options = Parse(c.args);
    EXPECT_EQ(options.action, OptionAction::Run) << *c.args.begin();
    EXPECT_TRUE(options.paletteGiven) << *c.args.begin();
    EXPECT_EQ(options.palette, c.palette) << *c.args.begin();
  }
}

TEST(Options, EverythingElseIsAUsageFaultNamingTheArgument) {
  struct Case {
    std::initializer_list<const char*> args;
    const char* argument;
  };
  // The argument reported is the part at fault: the value when that is wrong (PC, since case
  // matters here), or the option when its value is missing or, for -C, empty. Nine directories are
  // one too many, so the ninth, -C9, is named. In a list with several faults the first is
  // reported, and a later --help no longer helps.
  const Case cases[] = {
      {{"-h"}, "-h"},
      {{"--helpful"}, "--helpful"},
      {{"--version=2"}, "--version=2"},
      {{"-"}, "-"},
      {{"VORLUND.EXE"}, "VORLUND.EXE"},
      {{"--palette=PC"}, "PC"},
      {{"--palette="}, ""},
      {{"--palette=vga"}, "vga"},
      {{"--palette"}, "--palette"},
      {{"--palettes=pc"}, "--palettes=pc"},
      {{"-C"}, "-C"},
      {{"-C", ""}, "-C"},
      {{"--", "file"}, "file"},
      {{"-C", "dir", "--bogus", "--help"}, "--bogus"},
      {{"-C1", "-C2", "-C3", "-C4", "-C5", "-C6", "-C7", "-C8", "-C9"}, "-C9"},
  };
  for (const Case& c : cases) {
    Options options = Parse(c.args);
    EXPECT_EQ(options.action, OptionAction::Usage) << c.argument;
    EXPECT_NE(options.problem, nullptr) << c.argument;
    // Fatal, because the comparison below would read through a null pointer. An empty value is a
    // pointer to an empty string and passes.
    ASSERT_NE(options.argument, nullptr) << c.argument;
    EXPECT_STREQ(options.argument, c.argument);
  }
}

// What a script asks, slot by slot in the block's order; -1: not set.
std::vector<int> Asked(const Options& options) {
  std::vector<int> asked;
  // The value counts only where setAt is nonzero. Color 0 is a real request, so an unset slot
  // needs a number outside the colors.
  for (int k = 0; k < kSlotCount; ++k)
    asked.push_back(options.setAt[k] != 0 ? options.setValue[k] : -1);
  return asked;
}

TEST(Options, ScriptFormsReadTheSameInEverySpelling) {
  constexpr int kNot = -1;
  struct Case {
    std::initializer_list<const char*> args;
    ScriptAction script;
    int getSlot;
    std::vector<int> asked;  // by slot: bw, color, border, emphasis, ...
    bool keep;
  };
  const std::vector<int> none(kSlotCount, kNot);
  // Names are matched without regard to case, and a space, hyphen or underscore may part their
  // words. In --set=REPORTS=LIGHT_RED,bw-background=7 the first equals sign ends the option and
  // the comma parts the pairs, giving slot 7 the color 12 and slot 0 the color 7. When a slot is
  // set twice the last one counts: emphasis ends as 0. A --set-from leaves every slot unset, since
  // parsing doesn't read the scheme.
  const Case cases[] = {
      {{"--get"}, ScriptAction::Get, kAllSlots, none, false},
      {{"--get", "messages"}, ScriptAction::Get, Messages, none, false},
      {{"--get=Color_Background"}, ScriptAction::Get, ColorBackground, none, false},
      {{"--get", "BW background", "-C", "x"}, ScriptAction::Get, BwBackground, none, false},
      // An option after --get is no slot.
      {{"--get", "-C", "x"}, ScriptAction::Get, kAllSlots, none, false},
      {{"-C", "x", "--get", "--palette=pc"}, ScriptAction::Get, kAllSlots, none, false},
      {{"--set", "border=light-red"},
       ScriptAction::Set,
       kAllSlots,
       {kNot, kNot, 12, kNot, kNot, kNot, kNot, kNot},
       false},
      {{"--set=REPORTS=LIGHT_RED,bw-background=7", "--keep"},
       ScriptAction::Set,
       kAllSlots,
       {7, kNot, kNot, kNot, kNot, kNot, kNot, 12},
       true},
      {{"--keep", "--set", "Emphasis=Light Gray", "--set", "emphasis=0,foreground=15"},
       ScriptAction::Set,
       kAllSlots,
       {kNot, kNot, kNot, 0, 15, kNot, kNot, kNot},
       true},
      {{"--set", "color-background=black"},
       ScriptAction::Set,
       kAllSlots,
       {kNot, 0, kNot, kNot, kNot, kNot, kNot, kNot},
       false},
      {{"--set-from", "-", "--keep"}, ScriptAction::Set, kAllSlots, none, true},
      {{"--set-from=scheme"}, ScriptAction::Set, kAllSlots, none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.args.begin());
    Options options = Parse(c.args);
    // Fatal, as the fields below mean little after a fault; the problem text shows why parsing
    // failed.
    ASSERT_EQ(options.action, OptionAction::Run) << (options.problem ? options.problem : "");
    EXPECT_EQ(options.script, c.script);
    EXPECT_EQ(options.getSlot, c.getSlot);
    EXPECT_EQ(Asked(options), c.asked);
    EXPECT_EQ(options.keep, c.keep);
  }
  // The table has no column for the file name. A lone dash must be kept as the value and not be
  // refused as an argument.
  EXPECT_STREQ(Parse({"--set-from", "-"}).setFrom, "-");
  EXPECT_EQ(Parse({}).script, ScriptAction::None);
}

TEST(Options, ScriptFaultsNameTheirReasonAndThePartAtFault) {
  struct Case {
    std::initializer_list<const char*> args;
    std::string problem;
    const char* argument;  // null: none
  };
  // The argument is the smallest part that explains the fault. From border=red,reports:blue only
  // reports:blue is named, and border=red, leaves an empty pair after its comma, so the part is
  // empty. Blanks are kept, which is why " red" is unknown, and two separators in a row don't
  // count as one. 99999 is still a number out of range, while -1, with its sign, is no number at
  // all.
  const Case cases[] = {
      {{"--get", "colour"}, "unknown slot", "colour"},
      {{"--get=bw--background"}, "unknown slot", "bw--background"},
      {{"--set", "border"}, "expected SLOT=COLOR", "border"},
      {{"--set", "border=red,"}, "expected SLOT=COLOR", ""},
      {{"--set="}, "expected SLOT=COLOR", ""},
      {{"--set", "border=red,reports:blue"}, "expected SLOT=COLOR", "reports:blue"},
      {{"--set", "borders=red"}, "unknown slot", "borders"},
      {{"--set", "border=lightred"}, "unknown color", "lightred"},
      {{"--set", "border=Light  red"}, "unknown color", "Light  red"},
      {{"--set", "border= red"}, "unknown color", " red"},
      {{"--set", "border=-1"}, "unknown color", "-1"},
      {{"--set", "border=16"}, "color numbers run from 0 to 15", "16"},
      {{"--set", "border=99999"}, "color numbers run from 0 to 15", "99999"},
      // The backgrounds take 0 to 7 in every form.
      {{"--set", "bw-background=8"}, "a background takes colors 0 to 7 only", "8"},
      {{"--set", "color-background=dark-gray"},
       "a background takes colors 0 to 7 only",
       "dark-gray"},
      {{"--set", "color-background=White"}, "a background takes colors 0 to 7 only", "White"},
      {{"--set"}, "option needs SLOT=COLOR", "--set"},
      {{"--set-from"}, "option needs a file, or - for standard input", "--set-from"},
      {{"--set-from="}, "empty file name", "--set-from="},
      {{"--set-from", "a", "--set-from", "b"}, "only one --set-from", "--set-from"},
      {{"--keep"}, "--keep needs --set or --set-from", nullptr},
      {{"--keep", "--get"}, "--keep needs --set or --set-from", nullptr},
      {{"--get", "--set", "border=red"}, "--get can't be combined with --set", nullptr},
      {{"--set-from", "x", "--get", "reports"}, "--get can't be combined with --set-from", nullptr},
      {{"--set-from", "x", "--set", "border=1", "--get"},
       "--get can't be combined with --set",
       nullptr},
      {{"--sets", "border=red"}, "unknown option", "--sets"},
      {{"--get", "border", "reports"}, "takes no file or other operand", "reports"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.args.begin() + std::string(" ") + c.problem);
    Options options = Parse(c.args);
    ASSERT_EQ(options.action, OptionAction::Usage);
    EXPECT_EQ(options.problem, c.problem);
    // Faults in how options are combined name no argument, so the pointer must be null and there
    // is no text to compare.
    if (c.argument == nullptr) {
      EXPECT_EQ(options.argument, nullptr);
      continue;
    }
    ASSERT_NE(options.argument, nullptr);
    // The part may lie in the middle of a longer argument with no null byte after it, so its
    // length comes along. A negative length means that it runs to the end of the string.
    std::string argument = options.argumentLength < 0
                               ? std::string(options.argument)
                               : std::string(options.argument, options.argumentLength);
    EXPECT_EQ(argument, c.argument);
  }
}

TEST(Options, AnImageTakesItsFileAndPartitionAndKeepsTheDirectoriesForInside) {
  // Directories before and after --image go into the same list in the order given, and the options
  // in between don't disturb it.
  Options options =
      Parse({"-C", "/GAMES", "--image", "c.img", "-C", "Vorlund", "--partition=5", "--get"});
  EXPECT_EQ(options.action, OptionAction::Run);
  EXPECT_STREQ(options.image, "c.img");
  EXPECT_EQ(options.partition, 5u);
  ASSERT_EQ(options.directoryCount, 2);
  EXPECT_STREQ(options.directories[1], "Vorlund");
  EXPECT_STREQ(Parse({"--image=d.vhd"}).image, "d.vhd");
  EXPECT_EQ(Parse({"--image", "d.vhd"}).partition, 0u) << "the first FAT partition";

  // Only plain digits from 1 to 255 are taken, so +2 and 2x are refused where a lenient number
  // parser would read a 2. An explicit 0 is refused as well, although 0 is what the field holds
  // when no partition is given.
  struct Case {
    std::initializer_list<const char*> args;
    const char* problem;
    const char* argument;
  } cases[] = {
      {{"--partition", "1"}, "--partition needs --image", "--partition"},
      {{"--image", "a", "--image", "b"}, "only one --image", "--image"},
      {{"--image"}, "option needs an image file", "--image"},
      {{"--image="}, "empty file name", "--image="},
      {{"--image", "a", "--partition"}, "option needs a partition number", "--partition"},
      {{"--image", "a", "--partition", "0"}, "a partition is a number from 1 to 255", "0"},
      {{"--image", "a", "--partition", "+2"}, "a partition is a number from 1 to 255", "+2"},
      {{"--image", "a", "--partition=256"}, "a partition is a number from 1 to 255", "256"},
      {{"--image", "a", "--partition", "2x"}, "a partition is a number from 1 to 255", "2x"},
  };
  for (const Case& c : cases) {
    Options fault = Parse(c.args);
    EXPECT_EQ(fault.action, OptionAction::Usage) << c.problem;
    EXPECT_STREQ(fault.problem, c.problem);
    EXPECT_STREQ(fault.argument, c.argument) << c.problem;
  }
}

TEST(Options, ADoubleDashAloneEndsTheOptions) {
  // The dashes are a fault only when an operand follows them, as in the table of usage faults.
  EXPECT_EQ(Parse({"--palette=pc", "--"}).action, OptionAction::Run);
}

// What an entry point's directory hook was asked to enter; any path
// starting with "no" fails with a reason of its own.
std::vector<std::string> entered;

bool FakeEnter(const char* path, char* reason, size_t reasonSize) {
  // Noted before the outcome is known, so a path that fails is in the list too.
  entered.emplace_back(path);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: nowhere fails, and a path with "no" further in would not.
  if (std::string(path).rfind("no", 0) != 0) return true;
  std::snprintf(reason, reasonSize, "no such place");
  return false;
}

struct Handled {
  int status;
  std::string out;
  std::string err;
};

// Goes back to the start, since writing left the position at the end, and closes the file, so it
// can be used only once on each. The character stays an int until after the test for EOF, or a
// byte of 0xFF could be taken for the end.
std::string Contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

Handled Handle(std::initializer_list<const char*> args, const char* breakKey = "Ctrl-X") {
  entered.clear();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_NE(out, nullptr);
  EXPECT_NE(err, nullptr);
  if (out == nullptr || err == nullptr) return {};
  // Runs as a statement of its own, so that all output is written before Contents reads and closes
  // the files.
  int status = HandleOptions(Parse(args), out, err, breakKey, FakeEnter);
  return {status, Contents(out), Contents(err)};
}

TEST(HandleOptions, HelpVersionAndFaultsSayWhatWasAskedWithTheEntryPointsBreakKey) {
  // The usage text comes in two halves around the name of the break key, so that each entry point
  // can show its own.
  std::string usage = std::string(kUsageHead) + "Ctrl-Break" + kUsageTail;
  Handled help = Handle({"--help"}, "Ctrl-Break");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
  EXPECT_EQ(help.err, "");

  Handled version = Handle({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kVersion);
  EXPECT_EQ(version.err, "");

  // A valid directory stands before the fault. It must not be entered, because parsing has judged
  // the whole line by the time directories are looked at.
  Handled fault = Handle({"-C", "here", "--bogus"}, "Ctrl-Break");
  EXPECT_EQ(fault.status, 2);
  EXPECT_EQ(fault.out, "");
  EXPECT_EQ(fault.err, "tintwell: unknown option: '--bogus'\n" + usage);
  EXPECT_TRUE(entered.empty()) << "no directory entered on a fault";
}

TEST(HandleOptions, AScriptFaultIsOneLineShowingOnlyThePairAtFault) {
  Handled fault = Handle({"--set", "border=red,reports=mauve,messages=blue"});
  EXPECT_EQ(fault.status, 2);
  // Compares up to and including the first line end. Without any line end, npos + 1 wraps to 0,
  // the piece is empty, and the test fails as it should.
  EXPECT_EQ(fault.err.substr(0, fault.err.find('\n') + 1), "tintwell: unknown color: 'mauve'\n");
}

TEST(HandleOptions, DirectoriesAreEnteredInTurnUpToTheFirstThatFails) {
  Handled run = Handle({"-C", "a", "-Cb", "--palette=pc"});
  // -1 is no exit status: it says that nothing has ended the program and the run goes on. Help and
  // version return 0, faults 2.
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "b"}));

  Handled stopped = Handle({"-C", "a", "-C", "nowhere", "-C", "c"});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err, "tintwell: cannot enter nowhere: no such place\n");
  // The failing path is the last one tried; c after it is never entered.
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "nowhere"}));

  // With --image the hook isn't called at all. Otherwise nowhere would have stopped this with
  // status 2.
  Handled image = Handle({"--image", "c.img", "-C", "a", "-C", "nowhere"});
  EXPECT_EQ(image.status, -1);
  EXPECT_TRUE(entered.empty()) << "inside an image, the directories are the image's own";
}

}  // namespace
}  // namespace tintwell
