#include "flow/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace tintwell {
namespace {

Options Parse(std::initializer_list<const char*> args) {
  std::vector<const char*> argv = {"tintwell"};
  argv.insert(argv.end(), args);
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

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
  struct Case {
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.args).action, c.action) << *c.args.begin();
  }
}

TEST(Options, DirectoriesStackInOrderInEitherSpelling) {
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
    EXPECT_TRUE(options.paletteGiven) << *c.args.begin();
    EXPECT_EQ(options.palette, c.palette) << *c.args.begin();
  }
}

TEST(Options, EverythingElseIsAUsageFaultNamingTheArgument) {
  struct Case {
    std::initializer_list<const char*> args;
    const char* argument;
  };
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
    ASSERT_NE(options.argument, nullptr) << c.argument;
    EXPECT_STREQ(options.argument, c.argument);
  }
}

TEST(Options, ADoubleDashAloneEndsTheOptions) {
  EXPECT_EQ(Parse({"--palette=pc", "--"}).action, OptionAction::Run);
}

// What an entry point's directory hook was asked to enter; any path
// starting with "no" fails with a reason of its own.
std::vector<std::string> entered;

bool FakeEnter(const char* path, char* reason, size_t reasonSize) {
  entered.emplace_back(path);
  if (std::string(path).rfind("no", 0) != 0) return true;
  std::snprintf(reason, reasonSize, "no such place");
  return false;
}

struct Handled {
  int status;
  std::string out;
  std::string err;
};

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
  int status = HandleOptions(Parse(args), out, err, breakKey, FakeEnter);
  return {status, Contents(out), Contents(err)};
}

TEST(HandleOptions, HelpVersionAndFaultsSayWhatWasAskedWithTheEntryPointsBreakKey) {
  std::string usage = std::string(kUsageHead) + "Ctrl-Break" + kUsageTail;
  Handled help = Handle({"--help"}, "Ctrl-Break");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
  EXPECT_EQ(help.err, "");

  Handled version = Handle({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kVersion);
  EXPECT_EQ(version.err, "");

  Handled fault = Handle({"-C", "here", "--bogus"}, "Ctrl-Break");
  EXPECT_EQ(fault.status, 2);
  EXPECT_EQ(fault.out, "");
  EXPECT_EQ(fault.err, "tintwell: unknown option: '--bogus'\n" + usage);
  EXPECT_TRUE(entered.empty()) << "no directory entered on a fault";
}

TEST(HandleOptions, DirectoriesAreEnteredInTurnUpToTheFirstThatFails) {
  Handled run = Handle({"-C", "a", "-Cb", "--palette=pc"});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "b"}));

  Handled stopped = Handle({"-C", "a", "-C", "nowhere", "-C", "c"});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err, "tintwell: cannot enter nowhere: no such place\n");
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "nowhere"}));
}

}  // namespace
}  // namespace tintwell
