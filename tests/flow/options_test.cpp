/*
 * Checks how a command line becomes an Options value: the action it asks for, the fields it fills
 * and the sentence a refused line gives. Tests hand an argument list to Parse, then read the
 * result field by field or through small helpers that turn its counted arrays into vectors and its
 * fault into text. Tables hold the cases, and rows don't affect one another because a fresh
 * Options comes back for each. The tables do depend on each other through the option names: a new
 * long option can make a prefix ambiguous that another table expects to be accepted.
 */
#include "flow/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/parsed.h"

namespace tintwell {
namespace {

// Cases list only what follows the program's name. ParseOptions, where it is called directly
// below, takes an array that begins with the name and a count that includes it.
Options Parse(std::initializer_list<const char*> args) {
  return test_support::Parsed(args);
}

// A fault's sentence as the user reads it.
std::string Line(const Options& options) {
  // The text is built in a local buffer whose size goes along with it, and the return makes a
  // std::string of it, so nothing points into the buffer once the function ends.
  char text[1024];
  FaultText(options, text, sizeof text);
  return text;
}

// Only the first directoryCount entries are read. They become std::string so that comparing two
// lists compares the text; a vector of const char* would compare addresses.
std::vector<std::string> Directories(const Options& options) {
  return {options.directories, options.directories + options.directoryCount};
}

TEST(Options, NoArgumentsRunsAsBefore) {
  Options options = Parse({});
  EXPECT_EQ(options.action, OptionAction::Run);
  EXPECT_EQ(options.directoryCount, 0);
  // The flag is separate from the palette's value, so a caller can tell a palette that was asked
  // for from the one that stands when none was.
  EXPECT_FALSE(options.paletteGiven);
}

// Arguments are judged from left to right and the first one that decides ends the matter. In
// "--help --no-such-option" the unknown option does no harm, while the usage table further down
// has "--bogus --help", where the fault comes first and wins. Options before the deciding one,
// such as "-C somewhere", must still be well formed.
TEST(Options, HelpAndVersionWinOverWhatFollowsThem) {
  struct Case {
    // An initializer_list doesn't own its elements. The rows are braced directly into the named
    // array, which keeps their elements alive as long as the array; a list assigned from a
    // temporary later would dangle.
    std::initializer_list<const char*> args;
    OptionAction action;
  };
  const Case cases[] = {
      {{"--help"}, OptionAction::Help},
      {{"--version"}, OptionAction::Version},
      {{"--version", "--help"}, OptionAction::Version},
      {{"--help", "--no-such-option"}, OptionAction::Help},
      {{"-C", "somewhere", "--version"}, OptionAction::Version},
      {{"--palette=pc", "--help", "extra"}, OptionAction::Help},
      {{"-h"}, OptionAction::Help},
      {{"--get", "-h", "--bogus"}, OptionAction::Help},
  };
  for (const Case& c : cases) {
    // The first argument labels a failure, so a row needs at least one argument: with an empty
    // list, begin() has nothing to point at.
    EXPECT_EQ(Parse(c.args).action, c.action) << *c.args.begin();
  }
  // Where the system's own commands take /? for help, so does this one.
  const char* slash[] = {"tintwell", "-C", "x", "/?", "--bogus"};
  // The third argument decides whether /? counts as help. The same five entries give Help with
  // true and Usage with false, and with true the "--bogus" after it isn't reached.
  EXPECT_EQ(ParseOptions(5, slash, true).action, OptionAction::Help);
  EXPECT_EQ(ParseOptions(5, slash, false).action, OptionAction::Usage);
}

TEST(Options, DirectoriesStackInOrderInEitherSpelling) {
  // The value of -C may be joined to it or be the next argument, and the next argument is taken
  // whatever it looks like: "-three" is a directory here, not an option. The palette between them
  // doesn't disturb the order.
  Options options = Parse({"-C", "one", "-Ctwo", "--palette=ansi", "-C", "-three"});
  EXPECT_EQ(options.action, OptionAction::Run);
  EXPECT_EQ(Directories(options), (std::vector<std::string>{"one", "two", "-three"}));
}

TEST(Options, PaletteInEitherSpellingAndTheLastOneCounts) {
  struct Case {
    std::initializer_list<const char*> args;
    Palette palette;
  };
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
    // The flag is checked as well as the value, since a value equal to the default wouldn't show
    // that the option had been read.
    EXPECT_TRUE(options.paletteGiven) << *c.args.begin();
    EXPECT_EQ(options.palette, c.palette) << *c.args.begin();
  }
}

TEST(Options, EverythingElseIsAUsageFaultNamingTheArgument) {
  struct Case {
    std::initializer_list<const char*> args;
    const char* argument;
  };
  // The argument named is the value when the value is wrong ("--palette=PC" gives "PC", as case
  // counts here) and the option when its value is missing. An empty palette is reported as "", not
  // as null, but an empty directory counts as missing and names -C. After "--" a plain word is
  // still refused. Eight directories fit: of the nine given, it is "-C9" that is named.
  const Case cases[] = {
      {{"-H"}, "-H"},
      {{"/?"}, "/?"},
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
    ASSERT_NE(options.argument, nullptr) << c.argument;
    // This compares up to the terminator, which suits faults that name an argument to its end.
    // Parts cut from a comma list need argumentLength too, as in the script faults below.
    EXPECT_STREQ(options.argument, c.argument);
  }
}

// What a script asks, slot by slot in the block's order; -1: not set.
std::vector<int> Asked(const Options& options) {
  // Whether a slot was asked for is read from setAt and not from the value, because 0 is a real
  // color: "color-background=black" has to come out as 0, and an untouched slot as -1.
  std::vector<int> asked;
  for (int k = 0; k < kSlotCount; ++k)
    asked.push_back(options.setAt[k] != 0 ? options.setValue[k] : -1);
  return asked;
}

// The slots stay in the order asked, duplicates included. An empty result with ScriptAction::Get
// stands for all slots, so it must not be taken as a request for nothing.
std::vector<int> GetSlots(const Options& options) {
  return {options.getSlots, options.getSlots + options.getCount};
}

TEST(Options, ScriptFormsReadTheSameInEverySpelling) {
  // Must equal the -1 that Asked gives for a slot that wasn't set.
  constexpr int kNot = -1;
  struct Case {
    std::initializer_list<const char*> args;
    ScriptAction script;
    std::vector<int> getSlots;  // none: every slot
    std::vector<int> asked;     // by slot: bw, color, border, emphasis, ...
    bool keep;
    bool dryRun;
  };
  // The parentheses matter: they make kSlotCount entries of -1, where braces would make a list of
  // just two numbers. The rows spell out eight entries each, so a change in the number or order of
  // slots means changing them as well.
  const std::vector<int> none(kSlotCount, kNot);
  // In the Get rows this means that no slot was named, hence all of them. In the Set and Restore
  // rows it only says that nothing was asked through --get.
  const std::vector<int> all;
  // Slot and color names match whatever their case, with a blank, an underscore or a dash between
  // words. In "--set=REPORTS=LIGHT_RED,bw-background=7" the first equals sign ends the option and
  // the next one splits slot from color, giving 12 in the last place and 7 in the first. A later
  // pair for the same slot replaces the earlier one: emphasis goes from Light Gray to 0. A bare
  // --get after named slots adds nothing and doesn't widen the request to all.
  const Case cases[] = {
      {{"--get"}, ScriptAction::Get, all, none, false, false},
      {{"--get", "messages"}, ScriptAction::Get, {Messages}, none, false, false},
      {{"--get=Color_Background"}, ScriptAction::Get, {ColorBackground}, none, false, false},
      {{"--get", "BW background", "-C", "x"},
       ScriptAction::Get,
       {BwBackground},
       none,
       false,
       false},
      // Several slots in the order asked, in one argument or repeated.
      {{"--get", "reports,border,reports"},
       ScriptAction::Get,
       {Reports, Border, Reports},
       none,
       false,
       false},
      {{"--get=emphasis", "--get", "bw-background", "--get"},
       ScriptAction::Get,
       {Emphasis, BwBackground},
       none,
       false,
       false},
      // An option after --get is no slot.
      {{"--get", "-C", "x"}, ScriptAction::Get, all, none, false, false},
      {{"-C", "x", "--get", "--palette=pc"}, ScriptAction::Get, all, none, false, false},
      {{"--set", "border=light-red"},
       ScriptAction::Set,
       all,
       {kNot, kNot, 12, kNot, kNot, kNot, kNot, kNot},
       false,
       false},
      {{"--set=REPORTS=LIGHT_RED,bw-background=7", "--keep"},
       ScriptAction::Set,
       all,
       {7, kNot, kNot, kNot, kNot, kNot, kNot, 12},
       true,
       false},
      {{"--keep", "--set", "Emphasis=Light Gray", "--set", "emphasis=0,foreground=15"},
       ScriptAction::Set,
       all,
       {kNot, kNot, kNot, 0, 15, kNot, kNot, kNot},
       true,
       false},
      // The backgrounds take 0 to 15 as every slot does.
      {{"--set", "color-background=black,bw-background=Light blue"},
       ScriptAction::Set,
       all,
       {9, 0, kNot, kNot, kNot, kNot, kNot, kNot},
       false,
       false},
      {{"--set", "bw-background=15", "--set", "color-background=dark_gray"},
       ScriptAction::Set,
       all,
       {15, 8, kNot, kNot, kNot, kNot, kNot, kNot},
       false,
       false},
      {{"--set-from", "-", "--keep"}, ScriptAction::Set, all, none, true, false},
      {{"--set-from=scheme"}, ScriptAction::Set, all, none, false, false},
      {{"--restore"}, ScriptAction::Restore, all, none, false, false},
      {{"-n", "--restore"}, ScriptAction::Restore, all, none, false, true},
      {{"--set", "border=0", "--dry-run"},
       ScriptAction::Set,
       all,
       {kNot, kNot, 0, kNot, kNot, kNot, kNot, kNot},
       false,
       true},
      {{"-n", "--set-from", "s", "--keep"}, ScriptAction::Set, all, none, true, true},
  };
  for (const Case& c : cases) {
    // Puts the row's first argument on failures from the checks below. Several rows begin alike,
    // so the values in the message may be needed to tell which one it was.
    SCOPED_TRACE(*c.args.begin());
    Options options = Parse(c.args);
    ASSERT_EQ(options.action, OptionAction::Run) << (options.problem ? options.problem : "");
    EXPECT_EQ(options.script, c.script);
    EXPECT_EQ(GetSlots(options), c.getSlots);
    EXPECT_EQ(Asked(options), c.asked);
    EXPECT_EQ(options.keep, c.keep);
    EXPECT_EQ(options.dryRun, c.dryRun);
  }
  // Both --set and --set-from give ScriptAction::Set, and the table doesn't look at the file's
  // name, so it is checked here. The dash is passed on as it was typed.
  EXPECT_STREQ(Parse({"--set-from", "-"}).setFrom, "-");
  EXPECT_EQ(Parse({}).script, ScriptAction::None);
}

TEST(Options, ScriptFaultsNameTheirReasonThePartAtFaultAndANearName) {
  // A null argument is different from an empty one: null means that the fault lies in the
  // combination of options, "" that an empty part was found, as after the comma in "emphasis,".
  struct Case {
    std::initializer_list<const char*> args;
    std::string line;        // the sentence, as FaultText gives it
    const char* argument;    // null: none
    const char* suggestion;  // null: none
  };
  // A name is suggested only when one is near: "bordr" gives border, "colour" and "mauve" give
  // nothing. Numbers have their own sentence when they are too large, as 16 and 99999 are, but
  // "-1" is read as an unknown name. Blanks are trimmed before the fault is worded, so " rde " is
  // quoted as 'rde'. When --get meets both --set-from and --set, the sentence names --set even
  // though --set-from came first. A short -n is reported under its long name, --dry-run.
  const Case cases[] = {
      {{"--get", "colour"}, "unknown slot 'colour'.", "colour", nullptr},
      {{"--get=bw--background"},
       "unknown slot 'bw--background'; did you mean 'bw-background'?",
       "bw--background",
       "bw-background"},
      {{"--get", "bordr"}, "unknown slot 'bordr'; did you mean 'border'?", "bordr", "border"},
      {{"--get", "border,reprots,messages"},
       "unknown slot 'reprots'; did you mean 'reports'?",
       "reprots",
       "reports"},
      {{"--get", "border", "--get", "emphasis,"}, "unknown slot ''.", "", nullptr},
      {{"--set", "border"}, "expected SLOT=COLOR, not 'border'.", "border", nullptr},
      {{"--set", "border=red,"}, "expected SLOT=COLOR, not ''.", "", nullptr},
      {{"--set="}, "expected SLOT=COLOR, not ''.", "", nullptr},
      {{"--set", "border=red,reports:blue"},
       "expected SLOT=COLOR, not 'reports:blue'.",
       "reports:blue",
       nullptr},
      {{"--set", "borders=red"},
       "unknown slot 'borders'; did you mean 'border'?",
       "borders",
       "border"},
      {{"--set", "forground=red"},
       "unknown slot 'forground'; did you mean 'foreground'?",
       "forground",
       "foreground"},
      {{"--set", "border=lightred"},
       "unknown color 'lightred'; did you mean 'Light red'?",
       "lightred",
       "Light red"},
      {{"--set", "border=Light  red"},
       "unknown color 'Light  red'; did you mean 'Light red'?",
       "Light  red",
       "Light red"},
      {{"--set", "border=yelow"},
       "unknown color 'yelow'; did you mean 'Yellow'?",
       "yelow",
       "Yellow"},
      {{"--set", "border=mauve"}, "unknown color 'mauve'.", "mauve", nullptr},
      {{"--set", "border= rde "}, "unknown color 'rde'; did you mean 'Red'?", "rde", "Red"},
      {{"--set", "border=-1"}, "unknown color '-1'.", "-1", nullptr},
      {{"--set", "border=16"},
       "'16' is not a color; colors are 0 to 15 or their names.",
       "16",
       nullptr},
      {{"--set", "bw-background=16"},
       "'16' is not a color; colors are 0 to 15 or their names.",
       "16",
       nullptr},
      {{"--set", "border=99999"},
       "'99999' is not a color; colors are 0 to 15 or their names.",
       "99999",
       nullptr},
      {{"--set"}, "--set needs SLOT=COLOR.", "--set", nullptr},
      {{"--set-from"}, "--set-from needs a file, or - for standard input.", "--set-from", nullptr},
      {{"--set-from="}, "--set-from needs a file, not an empty name.", "--set-from", nullptr},
      {{"--set-from", "a", "--set-from", "b"},
       "only one --set-from may be given.",
       "--set-from",
       nullptr},
      {{"--keep"}, "--keep needs --set or --set-from.", nullptr, nullptr},
      {{"--keep", "--get"}, "--keep needs --set or --set-from.", nullptr, nullptr},
      {{"--get", "--set", "border=red"}, "--get can't be combined with --set.", nullptr, nullptr},
      {{"--set-from", "x", "--get", "reports"},
       "--get can't be combined with --set-from.",
       nullptr,
       nullptr},
      {{"--set-from", "x", "--set", "border=1", "--get"},
       "--get can't be combined with --set.",
       nullptr,
       nullptr},
      {{"--restore", "--set", "border=1"},
       "--restore can't be combined with --set.",
       nullptr,
       nullptr},
      {{"--set-from", "x", "--restore"},
       "--restore can't be combined with --set-from.",
       nullptr,
       nullptr},
      {{"--restore", "--keep"}, "--restore can't be combined with --keep.", nullptr, nullptr},
      {{"--get", "--restore"}, "--get can't be combined with --restore.", nullptr, nullptr},
      {{"--dry-run"}, "--dry-run needs --set, --set-from or --restore.", nullptr, nullptr},
      {{"-n", "--get"}, "--dry-run needs --set, --set-from or --restore.", nullptr, nullptr},
      {{"--sets", "border=red"},
       "unknown option '--sets'; did you mean '--set'?",
       "--sets",
       "--set"},
      {{"--restorer"},
       "unknown option '--restorer'; did you mean '--restore'?",
       "--restorer",
       "--restore"},
      {{"--dryrun"},
       "unknown option '--dryrun'; did you mean '--dry-run'?",
       "--dryrun",
       "--dry-run"},
      {{"--set-form=x"},
       "unknown option '--set-form=x'; did you mean '--set-from'?",
       "--set-form=x",
       "--set-from"},
      {{"--frobnicate"}, "unknown option '--frobnicate'.", "--frobnicate", nullptr},
      {{"--get", "border", "reports"},
       "unexpected 'reports'; slots go after --get or --set.",
       "reports",
       nullptr},
  };
  for (const Case& c : cases) {
    // The expected sentence is added to the trace because many rows start with the same "--set" or
    // "--get".
    SCOPED_TRACE(*c.args.begin() + std::string(" ") + c.line);
    Options options = Parse(c.args);
    ASSERT_EQ(options.action, OptionAction::Usage);
    EXPECT_EQ(Line(options), c.line);
    // Null becomes "(none)" on both sides, as a std::string can't be made from a null pointer. A
    // missing suggestion and an unwanted one then both show up as plain text in the failure.
    EXPECT_EQ(options.suggestion == nullptr ? "(none)" : std::string(options.suggestion),
              c.suggestion == nullptr ? "(none)" : c.suggestion);
    // Without an argument there is no text to measure, so the row ends here.
    if (c.argument == nullptr) {
      EXPECT_EQ(options.argument, nullptr);
      continue;
    }
    ASSERT_NE(options.argument, nullptr);
    // A negative length means that the argument runs to its terminator; otherwise exactly that
    // many bytes belong to it. For "border,reprots,messages" the part at fault is the seven bytes
    // of "reprots", which have no terminator of their own in the middle of the list. A length of 0
    // gives the empty part.
    std::string argument = options.argumentLength < 0
                               ? std::string(options.argument)
                               : std::string(options.argument, options.argumentLength);
    EXPECT_EQ(argument, c.argument);
  }
}

TEST(Options, AnImageTakesItsFileAndPartitionAndKeepsTheDirectoriesForInside) {
  // Directories given before and after --image go into the same list, so "Vorlund" is the second
  // one.
  Options options =
      Parse({"-C", "/GAMES", "--image", "c.img", "-C", "Vorlund", "--partition=5", "--get"});
  EXPECT_EQ(options.action, OptionAction::Run);
  EXPECT_STREQ(options.image, "c.img");
  EXPECT_EQ(options.partition, 5u);
  ASSERT_EQ(options.directoryCount, 2);
  EXPECT_STREQ(options.directories[1], "Vorlund");
  EXPECT_STREQ(Parse({"--image=d.vhd"}).image, "d.vhd");
  // 0 in the field means that no partition was named. It can't be confused with a request, because
  // a typed 0 is refused in the table below.
  EXPECT_EQ(Parse({"--image", "d.vhd"}).partition, 0u) << "the first FAT partition";

  const char* kNotAPartition0 =
      "'0' is not a partition; primary partitions are 1 to 4, logical ones 5 and up.";
  // A partition is written in digits alone: a sign ("+2") or a trailing letter ("2x") makes it a
  // fault, and so does 256. The fault names the value if there was one and the option if there
  // wasn't. Without --image even a well-formed number is refused.
  struct Case {
    std::initializer_list<const char*> args;
    const char* problem;
    const char* argument;
  } cases[] = {
      {{"--partition", "1"}, "--partition works only with --image.", "--partition"},
      {{"--image", "a", "--image", "b"}, "only one --image may be given.", "--image"},
      {{"--image"}, "--image needs an image file.", "--image"},
      {{"--image="}, "--image needs a file, not an empty name.", "--image"},
      {{"--image", "a", "--partition"}, "--partition needs a partition number.", "--partition"},
      {{"--image", "a", "--partition", "0"}, kNotAPartition0, "0"},
      {{"--image", "a", "--partition", "+2"},
       "'+2' is not a partition; primary partitions are 1 to 4, logical ones 5 and up.",
       "+2"},
      {{"--image", "a", "--partition=256"},
       "'256' is not a partition; primary partitions are 1 to 4, logical ones 5 and up.",
       "256"},
      {{"--image", "a", "--partition", "2x"},
       "'2x' is not a partition; primary partitions are 1 to 4, logical ones 5 and up.",
       "2x"},
  };
  for (const Case& c : cases) {
    Options fault = Parse(c.args);
    EXPECT_EQ(fault.action, OptionAction::Usage) << c.problem;
    EXPECT_EQ(Line(fault), c.problem);
    EXPECT_STREQ(fault.argument, c.argument) << c.problem;
  }
}

// As getopt_long takes them: a long option by any prefix only it begins
// with, the whole name winning over a longer one it begins; short options
// bundled, a value of -C the rest of its argument or the next one.
TEST(Options, LongOptionsByUniquePrefixAndShortOnesBundled) {
  // The table covers lines that must be accepted; those whose prefix or bundle is refused are in
  // the fault table after it.
  struct Case {
    std::initializer_list<const char*> args;
    ScriptAction script;
    std::vector<std::string> directories;
    bool dryRun;
    bool keep;
    bool quiet;
  };
  // "--set" is taken as itself although --set-from begins with it too, while "--set-f" is long
  // enough to mean only the latter. In "-nqCgames" the n and q are flags and C takes the rest,
  // "games"; in "-nC games" nothing is left after C, so it takes the next argument.
  const Case cases[] = {
      {{"--rest"}, ScriptAction::Restore, {}, false, false, false},
      {{"--dry", "--set", "border=1"}, ScriptAction::Set, {}, true, false, false},
      {{"--set", "border=1", "--k", "--q"}, ScriptAction::Set, {}, false, true, true},
      {{"--set", "border=1"}, ScriptAction::Set, {}, false, false, false},
      {{"--set-f=x"}, ScriptAction::Set, {}, false, false, false},
      {{"--g", "border"}, ScriptAction::Get, {}, false, false, false},
      {{"-nC", "games", "--restore"}, ScriptAction::Restore, {"games"}, true, false, false},
      {{"-nqCgames", "--restore"}, ScriptAction::Restore, {"games"}, true, false, true},
      {{"-qn", "-C", "a", "--set", "border=1"}, ScriptAction::Set, {"a"}, true, false, true},
      {{"--quiet", "--restore"}, ScriptAction::Restore, {}, false, false, true},
      {{"--im", "c.img", "--fi"}, ScriptAction::Find, {}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.args.begin());
    Options options = Parse(c.args);
    ASSERT_EQ(options.action, OptionAction::Run) << Line(options);
    EXPECT_EQ(options.script, c.script);
    EXPECT_EQ(Directories(options), c.directories);
    EXPECT_EQ(options.dryRun, c.dryRun);
    EXPECT_EQ(options.keep, c.keep);
    EXPECT_EQ(options.quiet, c.quiet);
  }
  // These look at what the table has no column for: the file names reached through a shortened
  // option, and help or version, which don't end in Run. In "-n?" help is found inside a bundle,
  // after another flag.
  EXPECT_STREQ(Parse({"--set-f=x"}).setFrom, "x");
  EXPECT_STREQ(Parse({"--im", "c.img", "--fi"}).image, "c.img");
  EXPECT_EQ(Parse({"-?"}).action, OptionAction::Help);
  EXPECT_EQ(Parse({"-n?"}).action, OptionAction::Help);
  EXPECT_EQ(Parse({"--he"}).action, OptionAction::Help);
  EXPECT_EQ(Parse({"--v"}).action, OptionAction::Version);

  struct Fault {
    std::initializer_list<const char*> args;
    std::string line;
  };
  // "--pa" still fits two options, and the sentence quotes it without the "=pc" that came along. A
  // bad letter in a bundle is reported with the whole bundle, '-nx', but a missing directory is
  // reported for -C alone. The last rows show that --find needs an image and refuses -C even then,
  // although -C is otherwise allowed with --image.
  const Fault faults[] = {
      {{"--se", "border=1"}, "'--se' is ambiguous: it could be --set or --set-from."},
      {{"--p", "pc"}, "'--p' is ambiguous: it could be --partition or --palette."},
      {{"--pa=pc"}, "'--pa' is ambiguous: it could be --partition or --palette."},
      {{"--keep=yes", "--set", "border=1"}, "--keep takes no value."},
      {{"-nx"}, "unknown option '-nx'."},
      {{"-nC"}, "-C needs a directory."},
      // The completion's lists are matched only when whole.
      {{"--image", "c.img", "--list"}, "unknown option '--list'."},
      {{"--find"}, "--find works only with --image."},
      {{"--image", "c.img", "--find", "--get"}, "--find takes no other action, nor -C."},
      {{"--image", "c.img", "-C", "x", "--find"}, "--find takes no other action, nor -C."},
  };
  for (const Fault& f : faults) {
    Options options = Parse(f.args);
    EXPECT_EQ(options.action, OptionAction::Usage) << *f.args.begin();
    EXPECT_EQ(Line(options), f.line);
  }
}

// Blanks around the slot and the color go, as in a scheme file; grey is
// gray wherever a color's name is read.
TEST(Options, SetTrimsBlanksAndGreyIsGray) {
  struct Case {
    const char* pair;
    ColorSlot slot;
    int value;
  };
  // Only blanks at the ends are trimmed. " emphasis =Yellow" has them on both sides of the slot,
  // "border= white " on both sides of the color.
  const Case cases[] = {
      {"border= white ", Border, 15},   {" emphasis =Yellow", Emphasis, 14},
      {"border=light grey", Border, 7}, {"border=Dark Grey", Border, 8},
      {"border=light_GREY", Border, 7}, {"border=light gray", Border, 7},
  };
  for (const Case& c : cases) {
    Options options = Parse({"--set", c.pair});
    ASSERT_EQ(options.action, OptionAction::Run) << c.pair << ": " << Line(options);
    // Asked lists the slots in order, so the slot's own number picks its entry.
    EXPECT_EQ(Asked(options)[c.slot], c.value) << c.pair;
  }
  // "grey" is a spelling within a longer name, not a color by itself: "light grey" is 7, but the
  // word alone is unknown and gets no suggestion. Suggestions use the listed spelling, so "light
  // gery" leads to 'Light gray'.
  EXPECT_EQ(Line(Parse({"--set", "border=grey"})), "unknown color 'grey'.");
  EXPECT_EQ(Line(Parse({"--set", "border=light gery"})),
            "unknown color 'light gery'; did you mean 'Light gray'?");
}

TEST(Options, ADoubleDashAloneEndsTheOptions) {
  // Nothing follows the dashes, so there is no plain word to refuse and the line runs; "-- file"
  // is a usage fault in the table above.
  EXPECT_EQ(Parse({"--palette=pc", "--"}).action, OptionAction::Run);
}

}  // namespace
}  // namespace tintwell
