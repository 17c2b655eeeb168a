/*
 * Runs command lines through HandleOptions and checks the status it returns, the text on its two
 * streams and the directories it asks to enter. Handle parses the arguments, lends temporary files
 * as the streams and FakeEnter as the directory hook, and brings back status and texts together;
 * Usage catches WriteUsage's text alone, for comparison. FakeEnter and the tests share the list
 * entered, which Handle empties at the start of a run, so it has to be read before the next one.
 * In these cases 0 means help or version was printed, 2 a fault, and -1 neither.
 */
#include "flow/handle_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/parsed.h"

namespace tintwell {
namespace {

Options Parse(std::initializer_list<const char*> args) {
  return test_support::Parsed(args);
}

// What an entry point's directory hook was asked to enter; any path
// starting with "no" fails with a reason of its own.
std::vector<std::string> entered;

bool FakeEnter(const char* path, char* reason, size_t reasonSize) {
  // Recorded before the path is judged, so a directory that fails is the last one in the list.
  entered.emplace_back(path);
  // With a start position of 0, rfind can match only at the very beginning: "nowhere" fails, while
  // "a/no" would be entered.
  if (std::string(path).rfind("no", 0) != 0) return true;
  std::snprintf(reason, reasonSize, "no such place");
  return false;
}

struct Handled {
  int status;
  std::string out;
  std::string err;
};

// Takes over the file: it is closed here and can't be used afterwards. The rewind is needed
// because writing left the position at the end, and C asks for a reposition between writing and
// reading one stream.
std::string Contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

Handled Handle(std::initializer_list<const char*> args, UsageFor system = UsageFor::Terminal) {
  entered.clear();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_NE(out, nullptr);
  EXPECT_NE(err, nullptr);
  // An empty Handled has status 0, so a missing file is reported by the two checks above and not
  // by the status.
  if (out == nullptr || err == nullptr) return {};
  int status = HandleOptions(Parse(args), out, err, system, FakeEnter);
  return {status, Contents(out), Contents(err)};
}

std::string Usage(UsageFor system) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  WriteUsage(file, system);
  return Contents(file);
}

TEST(HandleOptions, HelpVersionAndFaultsSayWhatWasAskedWithTheEntryPointsBreakKey) {
  std::string usage = Usage(UsageFor::Console);
  for (const char* ask : {"--help", "-h", "-?"}) {
    Handled help = Handle({ask}, UsageFor::Console);
    EXPECT_EQ(help.status, 0) << ask;
    EXPECT_EQ(help.out, usage) << ask;
    EXPECT_EQ(help.err, "") << ask;
  }
  EXPECT_NE(usage.find(" Ctrl-Break breaks off.\n"), std::string::npos) << usage;
  EXPECT_NE(Usage(UsageFor::Terminal).find(" Ctrl-\\ breaks off. See tintwell(1).\n"),
            std::string::npos);

  // The name and version alone on the first line; then who, the licence
  // and the warranty there is not.
  Handled version = Handle({"--version"});
  EXPECT_EQ(version.status, 0);
  // Takes the first line with its newline. Were there none, npos + 1 wraps to 0, the piece is
  // empty and the comparison fails.
  EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "tintwell 1.00\n");
  EXPECT_NE(version.out.find("\nCopyright (c) 2026 "), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("MIT"), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("NO WARRANTY"), std::string::npos) << version.out;
  EXPECT_EQ(version.err, "");
}

// A mistake is one line naming it, a near name where there is one, and
// where help is: never the whole usage.
TEST(HandleOptions, AFaultIsOneLineThenWhereHelpIsWithStatus2) {
  const std::string kTry = "Try 'tintwell --help' for more information.\n";
  struct Case {
    std::initializer_list<const char*> args;
    std::string line;
  } cases[] = {
      {{"-C", "here", "--bogus"}, "tintwell: unknown option '--bogus'.\n"},
      {{"--get", "bordr"}, "tintwell: unknown slot 'bordr'; did you mean 'border'?\n"},
      {{"--set", "border=red,reports=mauve,messages=blue"}, "tintwell: unknown color 'mauve'.\n"},
      {{"--set", "messages=light-rde"},
       "tintwell: unknown color 'light-rde'; did you mean 'Light red'?\n"},
      {{"--pallete=pc"}, "tintwell: unknown option '--pallete=pc'; did you mean '--palette'?\n"},
      {{"--keep"}, "tintwell: --keep needs --set or --set-from.\n"},
      {{"--set", "border=16"},
       "tintwell: '16' is not a color; colors are 0 to 15 or their names.\n"},
      {{"--palette", "foo"}, "tintwell: 'foo' is not a palette; use pc or ansi.\n"},
      {{"--set"}, "tintwell: --set needs SLOT=COLOR.\n"},
      {{"--partition", "2"}, "tintwell: --partition works only with --image.\n"},
      {{"border"}, "tintwell: unexpected 'border'; slots go after --get or --set.\n"},
      {{"--image", "c.img", "--partition", "0"},
       "tintwell: '0' is not a partition; primary partitions are 1 to 4, logical ones 5 and up.\n"},
      {{"--s=x"}, "tintwell: '--s' is ambiguous: it could be --set or --set-from.\n"},
  };
  for (const Case& c : cases) {
    Handled fault = Handle(c.args, UsageFor::Console);
    EXPECT_EQ(fault.status, 2);
    EXPECT_EQ(fault.out, "");
    EXPECT_EQ(fault.err, c.line + kTry);
    // The first case names a directory before its bad option, so this shows that a fault is found
    // before the hook is called.
    EXPECT_TRUE(entered.empty()) << "no directory entered on a fault";
  }
}

// The Windows build's help tells only of what that build has; the
// terminal's tells of all it has, the new options among them.
TEST(HandleOptions, EachSystemsHelpDescribesWhatItsBuildHas) {
  std::string console = Usage(UsageFor::Console);
  std::string terminal = Usage(UsageFor::Terminal);
  for (const char* absent : {"qemu-nbd", "qcow2", "VDI", "VMDK", "VHDX", "--palette", "COLORTERM",
                             "TINTWELL_PALETTE", "tintwell(1)", "Ctrl-\\"}) {
    // Each word is looked for in both texts: the terminal's must have it, so a word misspelt in
    // this list fails rather than passing as absent.
    EXPECT_EQ(console.find(absent), std::string::npos) << absent;
    EXPECT_NE(terminal.find(absent), std::string::npos) << absent;
  }
  for (const char* both : {"--image FILE", "--find", "-q, --quiet", "-?", "--dry-run",
                           "primary partitions are 1 to 4,\n", "grey"}) {
    EXPECT_NE(console.find(both), std::string::npos) << both;
    EXPECT_NE(terminal.find(both), std::string::npos) << both;
  }
  EXPECT_NE(console.find("/?"), std::string::npos);
  for (const std::string& text : {console, terminal}) {
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      // The length is in bytes, without the newline: in "ab\ncd\n" the first line runs from 0 to
      // 2, start becomes 3 and the second line ends at 5.
      EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
      start = end + 1;
    }
  }
}

TEST(HandleOptions, DirectoriesAreEnteredInTurnUpToTheFirstThatFails) {
  // The value of -C may stand apart or be joined to it; both reach the hook as the bare name.
  Handled run = Handle({"-C", "a", "-Cb", "--palette=pc"});
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "b"}));

  Handled stopped = Handle({"-C", "a", "-C", "nowhere", "-C", "c"});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(stopped.out, "");
  // Named as the user would find it: the directories up to the one that failed.
#if defined(_WIN32)
  EXPECT_EQ(stopped.err, "tintwell: a\\nowhere: no such place.\n");
#else
  EXPECT_EQ(stopped.err, "tintwell: a/nowhere: no such place.\n");
#endif
  // The hook was asked for "nowhere" and refused it; "c" after it was not tried.
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "nowhere"}));

  // The same failing name as above, but with --image the hook isn't called, so it causes no fault
  // here.
  Handled image = Handle({"--image", "c.img", "-C", "a", "-C", "nowhere"});
  EXPECT_EQ(image.status, -1);
  EXPECT_TRUE(entered.empty()) << "inside an image, the directories are the image's own";
}

}  // namespace
}  // namespace tintwell
