#include "flow/options.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tintwell
