// The options through the real binary: what reaches each stream, the exit
// status, and that nothing is drawn when the program does not run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "flow/handle_options.h"
#include "sample_target.h"
#include "support/held_open.h"
#include "support/program.h"
#include "support/sample_scheme.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using test_support::TempDir;

// The status stays -1 unless the program exited by itself, so a run that could not be set up or
// was ended by a signal matches none of the statuses expected below. In a terminal both streams
// arrive together in out, and err stays empty.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads until end of file or the first error. A descriptor of -1 fails at once and gives an empty
// string, so an output file that could not be opened reads like a stream nothing was written to.
std::string Slurp(int fd) {
  std::string text;
  char bytes[4096];
  ssize_t got = 0;
  while ((got = read(fd, bytes, sizeof bytes)) > 0) text.append(bytes, static_cast<size_t>(got));
  return text;
}

void ExecTintwell(const std::string& directory, std::initializer_list<const char*> args,
                  const std::string& binary = TINTWELL_BINARY) {
  if (chdir(directory.c_str()) != 0) _exit(121);
  test_support::ExecProgram(std::vector<std::string>(args.begin(), args.end()), binary);
  _exit(122);
}

// The user the next run is made as, where the tests run as root: 0 keeps
// root.
uid_t runAs = 0;

// Standard input from /dev/null, or a pipe fed with input; each output
// stream to a file of its own; files no larger than fileSizeLimit.
Outcome RunPiped(const TempDir& dir, std::initializer_list<const char*> args,
                 const std::string* input = nullptr, rlim_t fileSizeLimit = RLIM_INFINITY) {
  std::string outPath = dir / ".out";
  std::string errPath = dir / ".err";
  // Another user may not reach the build tree: that run starts a copy.
  std::optional<test_support::SharedProgram> shared;
  if (runAs != 0) {
    shared.emplace();
    if (shared->path().empty()) {
      ADD_FAILURE() << "no copy of the program for user " << runAs;
      return {};
    }
  }
  int feed[2] = {-1, -1};
  if (input != nullptr && pipe(feed) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    int in = input != nullptr ? feed[0] : open("/dev/null", O_RDONLY);
    if (input != nullptr) close(feed[1]);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (fileSizeLimit != RLIM_INFINITY) {
      // As a shell's ulimit leaves it: the limit, and XFSZ as it comes.
      struct rlimit limit {
        fileSizeLimit, fileSizeLimit
      };
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(119);
      signal(SIGXFSZ, SIG_DFL);
    }
    if (runAs != 0 && (setgid(runAs) != 0 || setuid(runAs) != 0)) _exit(118);
    ExecTintwell(dir.path(), args, shared ? shared->path() : TINTWELL_BINARY);
  }
  if (input != nullptr) {
    close(feed[0]);
    EXPECT_EQ(write(feed[1], input->data(), input->size()), ssize_t(input->size()));
    close(feed[1]);
  }
  Outcome outcome;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  int out = open(outPath.c_str(), O_RDONLY);
  int err = open(errPath.c_str(), O_RDONLY);
  outcome.out = Slurp(out);
  outcome.err = Slurp(err);
  close(out);
  close(err);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return outcome;
}

// In a pseudo-terminal, where the program would draw if it ran: all that
// came out, once it has ended.
Outcome RunInTerminal(const TempDir& dir, std::initializer_list<const char*> args) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  // forkpty has already made the terminal the child's standard input, output and error, so there
  // is nothing to redirect.
  if (pid == 0) ExecTintwell(dir.path(), args);
  Outcome outcome;
  for (;;) {
    struct pollfd ready {
      master, POLLIN, 0
    };
    // Ten seconds without output count as a run that is waiting for keys. The loop then ends and
    // the reaping below decides whether the program has to be killed.
    if (poll(&ready, 1, 10000) <= 0) break;  // a run that draws waits for keys
    char bytes[4096];
    ssize_t got = read(master, bytes, sizeof bytes);
    // On Linux, reading the master side fails with EIO once the last program on the terminal has
    // closed it, so an error is the ordinary end here as much as a 0.
    if (got <= 0) break;  // the program has ended and the terminal closed
    outcome.out.append(bytes, static_cast<size_t>(got));
  }
  // The terminal closes a moment before the process can be reaped.
  int status = 0;
  pid_t reaped = 0;
  // WNOHANG gives 0 while the child still runs, so this waits up to 1000 times 10 ms, about ten
  // seconds, where a plain waitpid could hang the whole test on a program that draws.
  for (int tries = 0; tries < 1000 && reaped == 0; ++tries) {
    reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == 0) usleep(10000);
  }
  if (reaped == pid && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  } else if (reaped == 0) {
    // The status is left at -1, so a program that had to be killed fails the caller's check. The
    // second waitpid clears away the dead child.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(master);
  return outcome;
}

// Counts newlines, not pieces of text: "a\nb" is 1. A check for one line therefore also demands
// that the message ends its line. The terminal's "\r\n" counts once as well.
size_t Lines(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n' ? 1 : 0;
  return count;
}

const std::vector<uint8_t> kTarget = sample::MakeTarget(20000);
std::string TerminalUsage() {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return {};
  WriteUsage(file, UsageFor::Terminal);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}
const std::string kUsage = TerminalUsage();
const std::string kTry = "Try 'tintwell --help' for more information.\n";

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithoutATerminal) {
  TempDir dir;
  for (const char* asked : {"--help", "-h", "-?", "--he"}) {
    Outcome help = RunPiped(dir, {asked});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kUsage);
    EXPECT_EQ(help.err, "");
  }
  for (const char* option :
       {"--restore", "--dry-run", "-n, ", "-h, -?, --help", "blink", "--find", "--quiet"}) {
    EXPECT_NE(kUsage.find(option), std::string::npos) << option;
  }

  Outcome version = RunPiped(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "tintwell 1.00\n");
  EXPECT_EQ(Lines(version.out), 5u) << version.out;
  EXPECT_NE(version.out.find("MIT"), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("NO WARRANTY"), std::string::npos) << version.out;
  EXPECT_EQ(version.err, "");
}

// One line naming the mistake, a near name where there is one, then where
// help is: not the whole usage.
TEST(CommandLine, AMistakeIsOneLineThenWhereHelpIsWithStatus2) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  struct Case {
    std::initializer_list<const char*> args;
    std::string line;
  } cases[] = {
      {{"-x"}, "tintwell: unknown option '-x'.\n"},
      {{"--palette=vga"}, "tintwell: 'vga' is not a palette; use pc or ansi.\n"},
      {{"VORLUND.EXE"}, "tintwell: unexpected 'VORLUND.EXE'; slots go after --get or --set.\n"},
      {{"-C"}, "tintwell: -C needs a directory.\n"},
      {{"--help=me"}, "tintwell: --help takes no value.\n"},
      {{"--hepl"}, "tintwell: unknown option '--hepl'; did you mean '--help'?\n"},
      {{"--get", "bordr"}, "tintwell: unknown slot 'bordr'; did you mean 'border'?\n"},
      {{"--set", "border=Light-rde"},
       "tintwell: unknown color 'Light-rde'; did you mean 'Light red'?\n"},
      {{"--restore", "--keep"}, "tintwell: --restore can't be combined with --keep.\n"},
      // A name that would retitle the terminal is shown, not sent.
      {{"--set", "bor\033]0;x\007der=red"}, "tintwell: unknown slot 'bor\\033]0;x\\007der'.\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunPiped(dir, c.args);
    EXPECT_EQ(outcome.status, 2) << *c.args.begin();
    EXPECT_EQ(outcome.out, "") << *c.args.begin();
    EXPECT_EQ(outcome.err, c.line + kTry);
  }
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

// Without a terminal too: the directory is tried first.
TEST(CommandLine, ADirectoryThatCannotBeEnteredIsOneLineAndStatus2) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  struct Case {
    std::initializer_list<const char*> args;
    const char* named;
  };
  // A name that does not exist, a file where a directory is needed, and two -C options in a row,
  // of which the first can be entered and the second, written without a space, cannot.
  for (const Case& c :
       {Case{{"-C", "no-such-dir"}, "no-such-dir"}, Case{{"-C", "VORLUND.EXE"}, "VORLUND.EXE"},
        Case{{"-C", ".", "-Cno-such-dir"}, "no-such-dir"}}) {
    Outcome outcome = RunPiped(dir, c.args);
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    // The system's wording of the cause is left open here. Only the single line and the name in it
    // are required.
    EXPECT_EQ(Lines(outcome.err), 1u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.named), std::string::npos) << outcome.err;
  }
}

TEST(CommandLine, NothingIsDrawnOnATerminalWhenTheProgramDoesNotRun) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  struct Case {
    std::initializer_list<const char*> args;
    int status;
  };
  for (const Case& c : {Case{{"-C", "no-such-dir"}, 2}, Case{{"--bogus"}, 2},
                        Case{{"--version"}, 0}, Case{{"--help"}, 0}}) {
    Outcome outcome = RunInTerminal(dir, c.args);
    EXPECT_EQ(outcome.status, c.status) << *c.args.begin();
    // Drawing on a terminal needs escape sequences, so output without the escape byte is plain
    // text.
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << "no escape sequence: " << outcome.out;
  }
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

// What --get prints for kTarget. The same text serves as a scheme file, which is how a scheme is
// copied from one program file to another.
const std::string kScheme = test_support::SampleScheme();

// A target of kTarget's size with other colors. Border is the third value, emphasis the fourth and
// reports the last: border=4 and emphasis=13 set on kTarget give 1, 1, 4, 13, 7, 11, 12, 10.
std::vector<uint8_t> Colored(std::initializer_list<uint8_t> colors) {
  return test_support::ColoredTarget(20000, colors);
}

// The steps build on each other: each run finds the file as the one before left it, and the
// expected bytes follow from that order.
TEST(CommandLine, ScriptsCopyASchemeThroughFilesAndPipes) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  Outcome got = RunPiped(dir, {"--get"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, kScheme);
  EXPECT_EQ(got.err, "");

  // Set elsewhere, then copied back by a file in the starting directory
  // and, once more, through standard input.
  ASSERT_EQ(RunPiped(dir, {"--set", "border=4,emphasis=Light Magenta"}).status, 0);
  Outcome changed = RunPiped(dir, {"--get", "emphasis"});
  // Given as "Light Magenta" and printed as "Light magenta": case does not matter in a color
  // given, and the program answers with its own spelling.
  EXPECT_EQ(changed.out, "Light magenta\n");
  dir.Write("scheme", std::vector<uint8_t>(kScheme.begin(), kScheme.end()));
  Outcome kept = RunPiped(dir, {"-C", ".", "--set-from", "scheme", "--keep"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "Saved VORLUND.EXE; the original is kept as VORLUND.OLD.\n");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  // The kept file holds the colors from just before this save, border 4 and emphasis 13, and not
  // those the test began with.
  EXPECT_EQ(dir.Read("VORLUND.OLD"), Colored({1, 1, 4, 13, 7, 11, 12, 10}));

  std::string input = "border=red\n";
  Outcome piped = RunPiped(dir, {"--set-from", "-"}, &input);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "Saved VORLUND.EXE.\n");
  // The input names only the border, so 15 becomes 4 and the other seven colors stay. Emphasis is
  // 14 again because the scheme file was applied before.
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Colored({1, 1, 4, 14, 7, 11, 12, 10}));
  Outcome again = RunPiped(dir, {"--set-from", "-"}, &input);
  EXPECT_EQ(again.status, 0);
  // The same input a second time changes nothing. This counts as success, with a message of its
  // own in place of "Saved".
  EXPECT_EQ(again.out, "VORLUND.EXE already has these colors.\n");
}

// The scheme lies beside install and not in it, so it can be found only if it is opened before -C
// takes effect. Its one line, reports=0, turns the last color from 10 to 0.
TEST(CommandLine, ASchemeFileIsReadWhereTheRunStartsBeforeAnyDirectoryIsEntered) {
  TempDir dir;
  mkdir((dir / "install").c_str(), 0755);
  dir.Write("install/VORLUND.EXE", kTarget);
  dir.Write("scheme", {'r', 'e', 'p', 'o', 'r', 't', 's', '=', '0', '\n'});
  Outcome outcome = RunPiped(dir, {"-C", "install", "--set-from", "scheme"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(dir.Read("install/VORLUND.EXE"), Colored({1, 1, 15, 14, 7, 11, 12, 0}));
}

TEST(CommandLine, ScriptStatusesAreUsage2AndFileProblems1) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  struct Case {
    std::initializer_list<const char*> args;
    int status;
    std::string firstLine;
  } cases[] = {
      {{"--set", "border=mauve"}, 2, "tintwell: unknown color 'mauve'.\n" + kTry},
      {{"--keep"}, 2, "tintwell: --keep needs --set or --set-from.\n" + kTry},
      {{"--set-from", "no-such-file"},
       2,
       "tintwell: cannot read no-such-file: No such file or directory.\n" + kTry},
      {{"-C", "no-such-dir", "--get"}, 2, "tintwell: no-such-dir: No such file or directory.\n"},
      {{"-C", "/", "--get"}, 1, "tintwell: /VORLUND.EXE: not found.\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunPiped(dir, c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.firstLine);
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

// Debian's FAT tools, with the system directories on the path.
bool Sh(const std::string& command) {
  // The parentheses make the redirection cover every command in the line and not just the last. A
  // command ended with & goes on after this returns, since the shell does not wait for it, which
  // is how the tests below start their lock holders.
  std::string line = "export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1; (" + command +
                     ") >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// The line for an image another program's lock holds: naming the holder
// where the system tells (Linux's /proc/locks), else plain.
std::string InUseLine(const std::string& image, const std::string& holder, const std::string& pid) {
#ifdef TINTWELL_PORTABLE_FILES
  (void)holder;
  (void)pid;
  return "tintwell: " + image + " is in use by another program.\n";
#else
  return "tintwell: " + image + " is in use by another program (" + holder + ", process " + pid +
         "); close it, then try again.\n";
#endif
}

// A floppy image in dir with the target in /GAMES/VORLUND.
void MakeFloppy(const TempDir& dir, const std::vector<uint8_t>& target) {
  std::string image = dir / "floppy.img";
  // A failed ASSERT leaves only this helper, and the calling test goes on. mkfs.fat -C creates the
  // image, 1440 blocks of 1 KiB, and refuses one that exists already, so this can be called once
  // for each directory.
  ASSERT_TRUE(
      Sh("mkfs.fat -C " + image + " 1440 && mmd -i " + image + " ::/GAMES ::/GAMES/VORLUND"));
  std::FILE* put = std::fopen((dir / "put").c_str(), "wb");
  ASSERT_NE(put, nullptr);
  std::fwrite(target.data(), 1, target.size(), put);
  // Closed before mcopy runs, or the bytes still in the stdio buffer would be missing from the
  // copy.
  std::fclose(put);
  // The / binds before the +, so dir / "put" is a full path by the time it is joined to the
  // command.
  ASSERT_TRUE(Sh("mcopy -i " + image + " " + dir / "put" + " ::/GAMES/VORLUND/VORLUND.EXE"));
  unlink((dir / "put").c_str());
}

// Copies a file out with mtools, so that what the program wrote is judged by other code than its
// own. A file that cannot be copied gives an empty vector, which matches no expected target. The
// old copy is removed first so it cannot be taken for the new one.
std::vector<uint8_t> FromFloppy(const TempDir& dir, const char* name) {
  unlink((dir / "back").c_str());
  if (!Sh("mcopy -n -i " + dir / "floppy.img" + " ::/GAMES/VORLUND/" + name + " " + dir / "back")) {
    return {};
  }
  std::vector<uint8_t> bytes = dir.Read("back");
  unlink((dir / "back").c_str());
  return bytes;
}

// On a terminal, a target the search finds twice is refused before anything
// is drawn; one found nowhere is the screen's own guidance on a missing one.
TEST(CommandLine, TheScreenOfAnImageSearchedIsRefusedOrGuidedAsAScriptIs) {
  if (!Sh("command -v mkfs.fat && command -v mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TempDir dir;
  MakeFloppy(dir, kTarget);
  ASSERT_TRUE(Sh("mmd -i " + dir / "floppy.img" + " ::/OLD && mcopy -i " + dir / "floppy.img" +
                 " ::/GAMES/VORLUND/VORLUND.EXE ::/OLD/VORLUND.EXE"));
  Outcome twice = RunInTerminal(dir, {"--image", "floppy.img"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.out.find("tintwell: floppy.img holds VORLUND.EXE in 2 places: /GAMES/VORLUND, "
                           "/OLD; choose one with -C."),
            std::string::npos)
      << twice.out;
  EXPECT_EQ(twice.out.find('\x1b'), std::string::npos) << "nothing drawn: " << twice.out;

  ASSERT_TRUE(
      Sh("mdel -i " + dir / "floppy.img" + " ::/OLD/VORLUND.EXE ::/GAMES/VORLUND/VORLUND.EXE"));
  Outcome none = RunInTerminal(dir, {"--image", "floppy.img"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out.find("VORLUND.EXE must be in the current drive and directory"),
            std::string::npos)
      << none.out;
}

TEST(CommandLine, ScriptsReadAndSetTheColoursInsideADiskImage) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v fsck.fat")) {
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  TempDir dir;
  MakeFloppy(dir, kTarget);
  Outcome got = RunPiped(dir, {"--image", "floppy.img", "-C", "/games/vorlund", "--get"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, kScheme);
  Outcome set = RunPiped(dir, {"--image=floppy.img", "-C", "GAMES", "-C", "Vorlund", "--set",
                               "border=4,emphasis=Light Magenta"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Saved floppy.img:/GAMES/Vorlund/VORLUND.EXE.\n");
  EXPECT_EQ(FromFloppy(dir, "VORLUND.EXE"), Colored({1, 1, 4, 13, 7, 11, 12, 10}));
  Outcome kept = RunPiped(dir, {"--image", "floppy.img", "-C", "\\GAMES\\VORLUND", "--keep",
                                "--set", "border=15,emphasis=14"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(FromFloppy(dir, "VORLUND.EXE"), kTarget);
  EXPECT_EQ(FromFloppy(dir, "VORLUND.OLD"), Colored({1, 1, 4, 13, 7, 11, 12, 10}));
  EXPECT_TRUE(Sh("fsck.fat -n " + dir / "floppy.img" + " | grep -q ' files, '") &&
              Sh("fsck.fat -n " + dir / "floppy.img"));

  // Read-only in the image: --get reads it, --set finds no file it may write.
  ASSERT_TRUE(Sh("mattrib -i " + dir / "floppy.img" + " +r ::/GAMES/VORLUND/VORLUND.EXE"));
  Outcome readOnly =
      RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--get", "emphasis"});
  EXPECT_EQ(readOnly.status, 0) << readOnly.err;
  EXPECT_EQ(readOnly.out, "Yellow\n");
  Outcome refused =
      RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--set", "border=0"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "tintwell: floppy.img:/GAMES/VORLUND/VORLUND.EXE: read-only (marked read-only).\n");
  EXPECT_EQ(FromFloppy(dir, "VORLUND.EXE"), kTarget);
}

// Each problem with VORLUND.EXE, in a directory of the system's and in
// an image: one line naming the file where the user would find it and the
// cause, status 1, and nothing written.
TEST(CommandLine, EachProblemWithTheFileIsOneLineNamingItsPlace) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v mattrib")) {
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  std::vector<uint8_t> noBlock = kTarget;
  const std::string signature = "IBM-";
  auto block = std::search(noBlock.begin(), noBlock.end(), signature.begin(), signature.end());
  ASSERT_NE(block, noBlock.end());
  *block = 'X';
  const std::vector<uint8_t> damaged = Colored({1, 1, 15, 14, 7, 11, 12, 16});
  const std::vector<uint8_t> tooLarge(60002, 'x');
  const char* kNoBlock =
      "no color block; if it was compressed with LZEXE or PKLITE, decompress it first";
  // Another user than root, for the rights root has and users lack.
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    std::function<void(TempDir&)> arrange;
    bool image;  // in floppy.img's /GAMES/VORLUND, else in games
    uid_t user;
    std::string place;
    std::string cause;
  };
  auto put = [](const std::vector<uint8_t>& bytes, unsigned mode = 0644) {
    return [bytes, mode](TempDir& d) { d.Write("games/VORLUND.EXE", bytes, mode); };
  };
  auto floppy = [](const std::vector<uint8_t>& bytes, const char* attributes = nullptr) {
    return [bytes, attributes](TempDir& d) {
      MakeFloppy(d, bytes);
      if (attributes != nullptr) {
        ASSERT_TRUE(Sh("mattrib -i " + d / "floppy.img" + " " + attributes +
                       " ::/GAMES/VORLUND/VORLUND.EXE"));
      }
    };
  };
  const std::string here = "games/VORLUND.EXE";
  const std::string inside = "floppy.img:/GAMES/VORLUND/VORLUND.EXE";
  const Case cases[] = {
      {"missing", [](TempDir&) {}, false, 0, here, "not found"},
      {"a directory", [](TempDir& d) { mkdir((d / "games/VORLUND.EXE").c_str(), 0755); }, false, 0,
       here, "is a directory"},
      {"a fifo", [](TempDir& d) { mkfifo((d / "games/VORLUND.EXE").c_str(), 0644); }, false, 0,
       here, "not an ordinary file"},
      {"marked read-only", put(kTarget, 0444), false, 0, here, "read-only (marked read-only)"},
      {"another user's", put(kTarget), false, kNobody, here,
       "read-only (no permission to write it)"},
      {"too large", put(tooLarge), false, 0, here, "too large (over 60,001 bytes)"},
      {"no block", put(noBlock), false, 0, here, kNoBlock},
      {"a damaged block", put(damaged), false, 0, here, "damaged color block (a color above 15)"},
      {"missing in the image",
       [](TempDir& d) {
         MakeFloppy(d, kTarget);
         ASSERT_TRUE(Sh("mdel -i " + d / "floppy.img" + " ::/GAMES/VORLUND/VORLUND.EXE"));
       },
       true, 0, inside, "not found"},
      {"a directory in the image",
       [](TempDir& d) {
         MakeFloppy(d, kTarget);
         ASSERT_TRUE(Sh("mdel -i " + d / "floppy.img" + " ::/GAMES/VORLUND/VORLUND.EXE && mmd -i " +
                        d / "floppy.img" + " ::/GAMES/VORLUND/VORLUND.EXE"));
       },
       true, 0, inside, "is a directory"},
      {"hidden in the image", floppy(kTarget, "+h"), true, 0, inside, "hidden or system file"},
      {"system in the image", floppy(kTarget, "+s"), true, 0, inside, "hidden or system file"},
      {"read-only in the image", floppy(kTarget, "+r"), true, 0, inside,
       "read-only (marked read-only)"},
      {"an image the user may not write", floppy(kTarget), true, kNobody, inside,
       "read-only (the disk image can't be written)"},
      {"too large in the image", floppy(tooLarge), true, 0, inside,
       "too large (over 60,001 bytes)"},
      {"no block in the image", floppy(noBlock), true, 0, inside, kNoBlock},
      // Cut past its directories, before the file's clusters.
      {"an image cut short",
       [](TempDir& d) {
         MakeFloppy(d, kTarget);
         ASSERT_EQ(truncate((d / "floppy.img").c_str(), 36 * 512), 0);
       },
       true, 0, inside, "read error: the image is shorter than its volume, cut short"},
      {"a damaged block in the image", floppy(damaged), true, 0, inside,
       "damaged color block (a color above 15)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    mkdir((dir / "games").c_str(), 0755);
    c.arrange(dir);
    runAs = getuid() == 0 ? c.user : 0;
    if (c.user != 0 && runAs == 0) continue;  // not root: no other user to be
    // The file as it was, where there is one to read.
    const std::string kept = c.image ? "floppy.img" : here;
    struct stat facts {};
    bool regular = stat((dir / kept).c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
    std::vector<uint8_t> before = regular ? dir.Read(kept) : std::vector<uint8_t>{};
    std::initializer_list<const char*> inDirectory = {"-C", "games", "--set", "border=red"};
    std::initializer_list<const char*> inImage = {"--image",        "floppy.img", "-C",
                                                  "/GAMES/VORLUND", "--set",      "border=red"};
    Outcome outcome = RunPiped(dir, c.image ? inImage : inDirectory);
    runAs = 0;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tintwell: " + c.place + ": " + c.cause + ".\n");
    if (regular) {
      EXPECT_EQ(dir.Read(kept), before) << "nothing written";
    }
  }
}

// --restore only reads VORLUND.OLD: one marked read-only restores, in a
// directory of the system's and inside an image.
TEST(CommandLine, ARestoreTakesTheColorsOfAReadOnlyBackup) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v mattrib")) {
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  const std::vector<uint8_t> backup = Colored({3, 5, 9, 14, 2, 11, 12, 0});
  for (const bool image : {false, true}) {
    SCOPED_TRACE(image ? "in an image" : "in a directory");
    TempDir dir;
    if (image) {
      MakeFloppy(dir, kTarget);
      dir.Write("put", backup);
      ASSERT_TRUE(Sh("mcopy -i " + dir / "floppy.img" + " " + dir / "put" +
                     " ::/GAMES/VORLUND/VORLUND.OLD && mattrib -i " + dir / "floppy.img" +
                     " +r ::/GAMES/VORLUND/VORLUND.OLD"));
    } else {
      mkdir((dir / "games").c_str(), 0755);
      dir.Write("games/VORLUND.EXE", kTarget);
      dir.Write("games/VORLUND.OLD", backup, 0444);
    }
    Outcome restored =
        image ? RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--restore"})
              : RunPiped(dir, {"-C", "games", "--restore"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, image ? "Saved floppy.img:/GAMES/VORLUND/VORLUND.EXE.\n"
                                  : "Saved games/VORLUND.EXE.\n");
    EXPECT_EQ(restored.err, "");
    EXPECT_EQ(image ? FromFloppy(dir, "VORLUND.EXE") : dir.Read("games/VORLUND.EXE"), backup);
    EXPECT_EQ(image ? FromFloppy(dir, "VORLUND.OLD") : dir.Read("games/VORLUND.OLD"), backup);
  }
}

// A problem with the file inside a partitioned disk image names the image
// and the path inside its FAT partition, as inside a floppy.
TEST(CommandLine, AProblemInsideAPartitionedImageNamesTheImageAndThePath) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v mattrib && command -v sfdisk")) {
    GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
  }
  TempDir dir;
  const std::string disk = dir / "disk.img";
  dir.Write("put", kTarget);
  ASSERT_TRUE(Sh("truncate -s 12M " + disk + " && printf 'label: dos\\nstart=2048, type=6\\n' | " +
                 "sfdisk -q " + disk + " && mkfs.fat -F 16 --offset 2048 " + disk +
                 " 10240 && mmd -i " + disk + "@@1M ::/GAMES ::/GAMES/VORLUND && mcopy -i " + disk +
                 "@@1M " + dir / "put" + " ::/GAMES/VORLUND/VORLUND.EXE && mattrib -i " + disk +
                 "@@1M +r ::/GAMES/VORLUND/VORLUND.EXE"));
  const std::vector<uint8_t> before = dir.Read("disk.img");
  Outcome refused =
      RunPiped(dir, {"--image", "disk.img", "-C", "/GAMES/VORLUND", "--set", "border=red"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "tintwell: disk.img:/GAMES/VORLUND/VORLUND.EXE: read-only (marked read-only).\n");
  EXPECT_EQ(dir.Read("disk.img"), before);
}

// A dry run in an image writes nothing and takes no lock that keeps other
// readers out; it is refused by what refuses a save: another's lock of
// either kind, or a program that has the image open for writing.
TEST(CommandLine, ADryRunInAnImageMeetsWhatASaveWouldAndWritesNothing) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v flock")) {
    GTEST_SKIP() << "mkfs.fat, mtools or flock missing";
  }
  TempDir dir;
  MakeFloppy(dir, kTarget);
  const std::vector<uint8_t> image = dir.Read("floppy.img");
  // Another program reading it, as a second emulator opened read-only does;
  // it waits out the probes below rather than giving up on meeting one.
  std::string reader = "flock -s " + dir / "floppy.img" + " sleep 30 & echo $! >" + dir / "pid";
  ASSERT_TRUE(Sh(reader));
  for (int tries = 0; tries < 500 && Sh("flock -x -n " + dir / "floppy.img" + " true"); ++tries) {
    usleep(20000);
  }
  Outcome dry =
      RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "-n", "--set", "border=red"});
  Outcome set =
      RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--set", "border=red"});
  // Readers share it with the dry run's own lock meanwhile.
  Outcome got = RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--get"});
  const std::vector<uint8_t> pid = dir.Read("pid");
  const std::string flockPid(pid.begin(), pid.end() - 1);
  // Its sleep too, which holds the lock after it.
  Sh("pkill -P " + flockPid + "; kill " + flockPid);
  for (int tries = 0; tries < 500 && !Sh("flock -x -n " + dir / "floppy.img" + " true"); ++tries) {
    usleep(20000);
  }
  unlink((dir / "pid").c_str());
  const std::string inUse = InUseLine("floppy.img", "flock", flockPid);
  EXPECT_EQ(set.status, 2) << "a save needs the image to itself";
  EXPECT_EQ(set.err, inUse);
  EXPECT_EQ(dry.status, 2) << "as the save";
  EXPECT_EQ(dry.out, "");
  EXPECT_EQ(dry.err, inUse);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(dir.Read("floppy.img"), image);

  // A program with the image open for writing and no lock, as DOSBox 0.74
  // keeps it: the save's line, from the dry run too. Only Linux's own files
  // tell who has a file open.
#ifndef TINTWELL_PORTABLE_FILES
  {
    test_support::HeldOpen writer(dir / "floppy.img", O_RDWR, true);
    ASSERT_NE(writer.pid(), 0);
    Outcome writing = RunPiped(
        dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "-n", "--set", "border=red"});
    EXPECT_EQ(writing.status, 2);
    EXPECT_EQ(writing.out, "");
    EXPECT_EQ(writing.err, "tintwell: floppy.img is open in another program (sleep, process " +
                               std::to_string(writer.pid()) + "); close it, then try again.\n");
  }
#endif
  Outcome free =
      RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "-n", "--set", "border=red"});
  EXPECT_EQ(free.status, 0) << free.err;
  EXPECT_EQ(free.out, "border: White -> Red\nNothing was written (dry run).\n");
  EXPECT_EQ(dir.Read("floppy.img"), image);

  ASSERT_TRUE(Sh("mattrib -i " + dir / "floppy.img" + " +r ::/GAMES/VORLUND/VORLUND.EXE"));
  Outcome refused = RunPiped(
      dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--dry-run", "--set", "border=red"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "tintwell: floppy.img:/GAMES/VORLUND/VORLUND.EXE: read-only (marked read-only).\n");
  if (getuid() == 0) {
    ASSERT_TRUE(Sh("mattrib -i " + dir / "floppy.img" + " -r ::/GAMES/VORLUND/VORLUND.EXE"));
    chmod(dir.path().c_str(), 0755);
    runAs = 65534;
    Outcome notTheirs = RunPiped(
        dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "-n", "--set", "border=red"});
    runAs = 0;
    EXPECT_EQ(notTheirs.status, 1);
    EXPECT_EQ(notTheirs.err,
              "tintwell: floppy.img:/GAMES/VORLUND/VORLUND.EXE: read-only (the disk image can't "
              "be written).\n");
  }
}

// Past what 32 bits hold: a FAT partition 2.5 GiB into a sparse 3 GiB disk,
// and an image and a target last changed in 2040. With a 32-bit off_t or
// time_t (a 32-bit machine's default) the open or the stat would fail.
TEST(CommandLine, ScriptsReachPastTwoGiBAndPastTheYear2038) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v sfdisk")) {
    GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
  }
  TempDir dir;
  const std::string image = dir / "disk.img";
  // The form mtools uses for a volume inside a larger file: the name, @@ and the offset in bytes.
  // Sector 5242880 times 512 is 2,684,354,560, above the 2,147,483,647 a signed 32-bit offset can
  // hold.
  const std::string volume = image + "@@" + std::to_string(5242880ull * 512);
  dir.Write("put", kTarget);
  // truncate makes the 3 GiB without filling them. sfdisk and the --offset of mkfs.fat count in
  // sectors of 512 bytes, while the last number given to mkfs.fat counts blocks of 1 KiB: 65536 of
  // them are the 131072 sectors of the partition.
  ASSERT_TRUE(Sh("truncate -s 3G " + image + " && echo 'start=5242880, size=131072, type=e' | " +
                 "sfdisk -q " + image + " && mkfs.fat -F 16 --offset 5242880 " + image +
                 " 65536 && mcopy -i " + volume + " " + dir / "put" + " ::/VORLUND.EXE"));
  dir.Write("VORLUND.EXE", kTarget);
  // Comes after mcopy and Write, since either would set the time back to now. A signed 32-bit time
  // ends in January 2038.
  ASSERT_TRUE(Sh("touch -d '2040-06-01 12:00' " + image + " " + dir / "VORLUND.EXE"));

  Outcome got = RunPiped(dir, {"--image", "disk.img", "--get"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, kScheme);
  Outcome set = RunPiped(dir, {"--image", "disk.img", "--set", "border=4"});
  EXPECT_EQ(set.status, 0) << set.err;
  // Read back by mcopy at the offset worked out above, which shows that the save reached the right
  // place in the disk.
  ASSERT_TRUE(Sh("mcopy -n -i " + volume + " ::/VORLUND.EXE " + dir / "back"));
  EXPECT_EQ(dir.Read("back"), Colored({1, 1, 4, 14, 7, 11, 12, 10}));

  Outcome here = RunPiped(dir, {"--set", "border=4"});
  EXPECT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Colored({1, 1, 4, 14, 7, 11, 12, 10}));
}

// Refused before anything is drawn: one line naming the file, status 2,
// and the image as it was.
TEST(CommandLine, AnImageThatCantBeUsedIsOneLineAndStatus2BeforeAnythingIsDrawn) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v flock")) {
    GTEST_SKIP() << "mkfs.fat, mtools or flock missing";
  }
  TempDir dir;
  MakeFloppy(dir, kTarget);
  dir.Write("VORLUND.EXE", kTarget);
  const std::vector<uint8_t> image = dir.Read("floppy.img");
  struct Case {
    std::initializer_list<const char*> args;
    std::string line;
  } cases[] = {
      {{"--image", "no-such.img"}, "tintwell: no-such.img: "},
      {{"--image", "VORLUND.EXE"}, "tintwell: VORLUND.EXE "},
      {{"--image", "floppy.img", "-C", "/GAMES/ELSEWHERE"},
       "tintwell: floppy.img: /GAMES/ELSEWHERE: no such directory in the image."},
      {{"--image", "floppy.img", "--partition", "2"}, "tintwell: floppy.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome outcome = RunInTerminal(dir, c.args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << "nothing drawn: " << outcome.out;
    EXPECT_EQ(outcome.out.rfind(c.line, 0), 0u) << outcome.out;
    EXPECT_EQ(Lines(outcome.out), 1u) << outcome.out;
  }
  // Held by another program, as DOSBox-X holds it.
  std::string holder = "flock -x -n " + dir / "floppy.img" + " sleep 30 & echo $! >" + dir / "pid";
  ASSERT_TRUE(Sh(holder));
  for (int tries = 0; tries < 500 && !Sh("! flock -n " + dir / "floppy.img" + " true"); ++tries) {
    usleep(20000);
  }
  Outcome held = RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--get"});
  const std::vector<uint8_t> pid = dir.Read("pid");
  // Its sleep too, which would hold the lock for the rest of its 30 s.
  Sh("pkill -P $(cat " + dir / "pid" + "); kill $(cat " + dir / "pid" + ")");
  unlink((dir / "pid").c_str());
  EXPECT_EQ(held.status, 2);
  EXPECT_EQ(held.err, InUseLine("floppy.img", "flock", std::string(pid.begin(), pid.end() - 1)));
  EXPECT_EQ(held.out, "");
  EXPECT_EQ(dir.Read("floppy.img"), image);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

// Reads four bytes with the highest first, the order a VHD uses for its numbers: 00 00 06 00 gives
// 1536. Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would not
// fit an int. The caller sees to it that at + 3 is inside the vector.
uint32_t Be32(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// A dynamic VHD whose block table points where no block can be: refused
// before anything is read from it as a volume, by the screen and by each
// script, with the file as it was. A save through such a table wrote over
// the header or another file's data.
TEST(CommandLine, ADynamicVhdWhoseBlockTableLiesIsRefusedAsDamaged) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v qemu-img")) {
    GTEST_SKIP() << "mkfs.fat, mtools or qemu-img missing";
  }
  TempDir dir;
  MakeFloppy(dir, kTarget);
  // A byte past the volume's end gives the disk a second block.
  ASSERT_TRUE(Sh("cd " + dir.path() +
                 " && truncate -s 4M floppy.img && printf x | dd of=floppy.img bs=1 seek=3145728 "
                 "conv=notrunc && qemu-img convert -f raw -O vpc floppy.img good.vhd"));
  const std::vector<uint8_t> good = dir.Read("good.vhd");
  Outcome sound = RunPiped(dir, {"--image", "good.vhd", "-C", "/GAMES/VORLUND", "--get"});
  ASSERT_EQ(sound.status, 0) << sound.err;
  ASSERT_EQ(sound.out, kScheme);
  // A 64-bit field, whatever the width of size_t (32 bits on armhf).
  const auto tableAt =
      static_cast<size_t>((uint64_t{Be32(good, 512 + 16)} << 32) | Be32(good, 512 + 20));
  const uint32_t first = Be32(good, tableAt);
  const uint32_t second = Be32(good, tableAt + 4);
  ASSERT_LT(first, second);
  ASSERT_NE(second, 0xFFFFFFFFu);
  const auto end = static_cast<uint32_t>(good.size() / 512);
  struct Case {
    uint32_t block;
    uint32_t entry;
    const char* fault;
  } cases[] = {
      {1, 1, "its block table points into its header."},
      {1, static_cast<uint32_t>(tableAt / 512), "its block table points into itself."},
      {1, end - 2, "its block table points into its footer."},
      {1, end + 8, "its block table points past its end."},
      {1, first + 1, "two of its blocks overlap."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<uint8_t> bytes = good;
    for (int i = 0; i < 4; ++i) {
      bytes[tableAt + c.block * 4 + i] = static_cast<uint8_t>(c.entry >> (24 - 8 * i));
    }
    dir.Write("hd.vhd", bytes);
    const std::string line = std::string("tintwell: hd.vhd is damaged: ") + c.fault + "\n";
    Outcome got = RunPiped(dir, {"--image", "hd.vhd", "-C", "/GAMES/VORLUND", "--get"});
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.err, line);
    EXPECT_EQ(got.out, "");
    Outcome set =
        RunPiped(dir, {"--image", "hd.vhd", "-C", "/GAMES/VORLUND", "--set", "border=red"});
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(set.err, line);
    EXPECT_EQ(set.out, "");
    Outcome screen = RunInTerminal(dir, {"--image", "hd.vhd", "-C", "/GAMES/VORLUND"});
    EXPECT_EQ(screen.status, 2);
    EXPECT_EQ(screen.out.find('\x1b'), std::string::npos) << "nothing drawn: " << screen.out;
    EXPECT_EQ(screen.out.rfind("tintwell: hd.vhd is damaged: ", 0), 0u) << screen.out;
    EXPECT_EQ(Lines(screen.out), 1u) << screen.out;
    EXPECT_EQ(dir.Read("hd.vhd"), bytes);
  }
}

// An emulator that takes no lock keeps the image open for writing while it
// runs: a save then would lose files to its next write. A reader is no
// danger, and --get reads under a writer as it always could.
TEST(CommandLine, AnotherProgramWritingTheImageRefusesTheSaveWithNothingWritten) {
#ifdef TINTWELL_PORTABLE_FILES
  GTEST_SKIP() << "who holds a file is told only by Linux's own files";
#endif
  if (!Sh("command -v mkfs.fat && command -v mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TempDir dir;
  MakeFloppy(dir, kTarget);
  dir.Write("scheme", std::vector<uint8_t>{'b', 'o', 'r', 'd', 'e', 'r', '=', '1', '\n'});
  struct Case {
    // How the other program has the image open. Whether it may write is what matters, so O_RDWR
    // and O_WRONLY refuse a save and O_RDONLY does not.
    int flags;
    std::initializer_list<const char*> args;
    bool refused;
  } const cases[] = {
      {O_RDWR, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--set", "border=1"}, true},
      {O_WRONLY,
       {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--keep", "--set", "border=1"},
       true},
      {O_RDWR, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--set-from", "scheme"}, true},
      {O_RDWR, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--get", "border"}, false},
      {O_RDONLY, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--set", "border=1"}, false},
  };
  for (const Case& c : cases) {
    // The fifth argument is the first that differs between the cases, so the four before it have
    // to keep their places.
    SCOPED_TRACE(std::string(c.args.begin()[4]) + ", held with flags " + std::to_string(c.flags));
    const std::vector<uint8_t> before = dir.Read("floppy.img");
    // The test's child, and so no child of the program it starts.
    test_support::HeldOpen holder(dir / "floppy.img", c.flags, false);
    ASSERT_NE(holder.pid(), 0);
    const Outcome outcome = RunPiped(dir, c.args);
    if (c.refused) {
      EXPECT_EQ(outcome.status, 2);
      EXPECT_EQ(outcome.err, "tintwell: floppy.img is open in another program (sleep, process " +
                                 std::to_string(holder.pid()) + "); close it, then try again.\n");
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(dir.Read("floppy.img"), before) << "not a byte written";
    } else {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(outcome.err, "");
    }
  }
  // Border 1 comes from the last case, whose holder only reads. The refused saves named the same
  // color, which is why each of them compares the image by itself.
  EXPECT_EQ(FromFloppy(dir, "VORLUND.EXE"), Colored({1, 1, 1, 14, 7, 11, 12, 10}));
}

// What the image file is, said plainly, and never a wait for a pipe's
// writer; an image the system has, with what to do about it.
TEST(CommandLine, AFileThatHoldsNoDiskOrThatTheSystemHasIsNamedForWhatItIs) {
  TempDir dir;
  // It has no writer, so a plain open for reading would wait forever. The program has to see what
  // it is before it opens it that way.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket").c_str());
  // bind is what creates the socket's file in the directory. The path has to fit sun_path, which
  // is much shorter than paths in general.
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* image;
    // Null stands for a run with the screen, made in a terminal.
    const char* action;
    std::string line;
  } const cases[] = {
      {"/dev/null", "--get", "tintwell: /dev/null is not a disk image (a character device).\n"},
      {"pipe", "--get", "tintwell: pipe is not a disk image (a named pipe).\n"},
      {"pipe", nullptr, "tintwell: pipe is not a disk image (a named pipe).\n"},
      {"socket", "--get", "tintwell: socket is not a disk image (a socket).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + (c.action != nullptr ? " --get" : " with the screen"));
    const Outcome outcome = c.action != nullptr ? RunPiped(dir, {"--image", c.image, c.action})
                                                : RunInTerminal(dir, {"--image", c.image});
    EXPECT_EQ(outcome.status, 2);
    if (c.action != nullptr) {
      EXPECT_EQ(outcome.err, c.line);
    } else {
      // The terminal turns the newline into "\r\n", so the last character of the expected line is
      // replaced to match.
      EXPECT_EQ(outcome.out, c.line.substr(0, c.line.size() - 1) + "\r\n");
    }
  }
  close(listener);

#ifdef TINTWELL_PORTABLE_FILES
  GTEST_SKIP() << "mounts and loop devices are asked about through Linux's own files";
#endif
  // Attaching a loop device needs root. The checks above need neither root nor any tool and have
  // been made by now.
  if (geteuid() != 0 || !Sh("command -v losetup && command -v mkfs.fat && command -v mcopy")) {
    GTEST_SKIP() << "not root, or no losetup: no loop device to attach";
  }
  MakeFloppy(dir, kTarget);
  std::string device;
  {
    std::FILE* attach = popen(("losetup -f --show " + dir / "floppy.img").c_str(), "r");
    char name[64] = {};
    if (attach != nullptr && std::fgets(name, sizeof name, attach) != nullptr) device = name;
    if (attach != nullptr) pclose(attach);
  }
  if (device.empty()) GTEST_SKIP() << "no loop device here";
  // losetup ends the name with a newline. In "/dev/loop0\n" the last other character is at 9, so
  // everything from 10 on is erased.
  device.erase(device.find_last_not_of('\n') + 1);
  const std::vector<uint8_t> before = dir.Read("floppy.img");
  for (const char* action : {"--get", "--set"}) {
    // The third character tells --get from --set, which needs a color after it. Both are refused
    // while the image is attached, the one that only reads included.
    const Outcome outcome = action[2] == 'g'
                                ? RunPiped(dir, {"--image", "floppy.img", action})
                                : RunPiped(dir, {"--image", "floppy.img", action, "border=1"});
    EXPECT_EQ(outcome.status, 2) << action;
    EXPECT_EQ(outcome.err, "tintwell: floppy.img is attached to " + device + "; use --image " +
                               device + ", or detach it (losetup -d " + device + ").\n");
  }
  // As it says: the device itself is the disk.
  const Outcome through =
      RunPiped(dir, {"--image", device.c_str(), "-C", "/GAMES/VORLUND", "--get", "border"});
  EXPECT_EQ(through.status, 0) << through.err;
  EXPECT_EQ(through.out, "White\n");
  // Detached before the comparison, so that what was written through the device would be in the
  // file by then.
  EXPECT_TRUE(Sh("losetup -d " + device));
  EXPECT_EQ(dir.Read("floppy.img"), before);

  // Mounted through a loop device (ext2: the kernel here may have no vfat).
  const std::string mountPoint = dir / "mnt";
  if (!Sh("truncate -s 8M " + dir / "ext2.img" + " && mkfs.ext2 -q " + dir / "ext2.img" +
          " && mkdir " + mountPoint + " && mount -o loop " + dir / "ext2.img" + " " + mountPoint)) {
    GTEST_SKIP() << "cannot mount an image here";
  }
  const Outcome mounted = RunPiped(dir, {"--image", "ext2.img", "--get"});
  // Unmounted before the results are looked at, since the directory cannot be removed while
  // something is mounted in it.
  EXPECT_TRUE(Sh("umount " + mountPoint));
  EXPECT_EQ(mounted.status, 2);
  EXPECT_EQ(mounted.err, "tintwell: ext2.img is mounted on " + mountPoint +
                             "; unmount it (umount " + mountPoint + "), then try again.\n");
}

// Names from the command line in a problem's line are shown as printable
// text, so that the problem stays one line and moves no terminal: a
// directory, an image, a scheme file, a directory inside an image.
TEST(CommandLine, NamesOfTheCommandLineAreShownPrintableInAProblemsLine) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  const bool floppy = Sh("command -v mkfs.fat && command -v mcopy");
  if (floppy) MakeFloppy(dir, kTarget);
  struct Case {
    std::initializer_list<const char*> args;
    std::string line;
    bool inImage;
  } const cases[] = {
      {{"-C", "a\nb", "--get", "border"}, "tintwell: a\\012b: No such file or directory.\n", false},
      {{"-C", "a\x1b[2Jb", "--set", "border=red"},
       "tintwell: a\\033[2Jb: No such file or directory.\n", false},
      {{"--image", "x\ny.img", "--get", "border"},
       "tintwell: x\\012y.img: No such file or directory.\n", false},
      {{"--set-from", "f\x9bx"}, "tintwell: cannot read f\\233x: No such file or directory.\n",
       false},
      {{"--image", "floppy.img", "-C", "a\nb", "--get", "border"},
       "tintwell: floppy.img: a\\012b: no such directory in the image.\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.inImage && !floppy) continue;
    const Outcome outcome = RunPiped(dir, c.args);
    EXPECT_NE(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    // A usage fault's line is followed by where help is.
    EXPECT_EQ(outcome.err.substr(0, c.line.size()), c.line);
  }
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

// The shell's completion asks what an image holds while the user types: a
// named pipe given as the image ends the look at once, saying nothing.
TEST(CommandLine, TheShellsListsOfANamedPipeEndAtOnceSayingNothing) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const char* list : {"--list-directories", "--list-partitions"}) {
    SCOPED_TRACE(list);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      ExecTintwell(dir.path(), {"--image", "pipe", list});
    }
    int status = 0;
    pid_t reaped = 0;
    for (int tries = 0; tries < 300 && reaped == 0; ++tries) {
      reaped = waitpid(pid, &status, WNOHANG);
      if (reaped == 0) usleep(10000);
    }
    EXPECT_EQ(reaped, pid) << "still waiting for a writer of the pipe";
    if (reaped == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

// The image file's own permission, as VORLUND.EXE's own is in a directory:
// no write bit for its owner and it is read-only, for root too.
TEST(CommandLine, AnImageWithoutItsOwnersWriteBitIsReadOnlyForRootToo) {
  if (!Sh("command -v mkfs.fat && command -v mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
  TempDir dir;
  MakeFloppy(dir, kTarget);
  ASSERT_EQ(chmod((dir / "floppy.img").c_str(), 0444), 0);
  const std::vector<uint8_t> before = dir.Read("floppy.img");
  const Outcome got =
      RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--get", "border"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "White\n");
  for (bool keep : {false, true}) {
    const Outcome set =
        keep
            ? RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--keep", "--set",
                             "border=1"})
            : RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--set", "border=1"});
    EXPECT_EQ(set.status, 1) << keep;
    EXPECT_EQ(set.err,
              "tintwell: floppy.img:/GAMES/VORLUND/VORLUND.EXE: read-only (the disk image can't "
              "be written).\n")
        << keep;
    EXPECT_EQ(dir.Read("floppy.img"), before) << keep;
  }
}

// Readers leave a reader be: --get reads an image that others hold with a
// lock for reading, and only a writer's lock refuses it. A save is refused
// by either.
TEST(CommandLine, GetReadsUnderAReadersLockAndOnlyAWritersLockRefusesIt) {
  if (!Sh("command -v mkfs.fat && command -v mcopy && command -v flock && command -v qemu-io")) {
    GTEST_SKIP() << "mkfs.fat, mtools, flock or qemu-io missing";
  }
  TempDir dir;
  MakeFloppy(dir, kTarget);
  const std::string image = dir / "floppy.img";
  struct Case {
    const char* holder;  // started in the background, holding the image
    const char* held;    // true while it holds its lock
    bool writer;
    // The process the line names: the owner of a flock, as /proc/locks
    // tells, or for QEMU's locks, which name none, the one that has the
    // image open.
    const char* named;
  } const cases[] = {
      {"flock -s IMG sleep 30", "! flock -x -n IMG true", false, "flock"},
      {"flock -x IMG sleep 30", "! flock -s -n IMG true", true, "flock"},
      {"sleep 30 | qemu-io -r -f raw IMG", "grep -q \":$(stat -c %i IMG) 100 100$\" /proc/locks",
       false, "qemu-io"},
      {"sleep 30 | qemu-io -f raw IMG", "grep -q \":$(stat -c %i IMG) 100 101$\" /proc/locks", true,
       "qemu-io"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    auto fill = [&image](std::string text) {
      for (size_t at; (at = text.find("IMG")) != std::string::npos;) text.replace(at, 3, image);
      return text;
    };
    const std::vector<uint8_t> before = dir.Read("floppy.img");
    ASSERT_TRUE(Sh("setsid sh -c '" + fill(c.holder) + "' & echo $! >" + dir / "pid"));
    bool held = false;
    for (int tries = 0; tries < 500 && !(held = Sh(fill(c.held))); ++tries) usleep(20000);
    ASSERT_TRUE(held);
    const Outcome got =
        RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--get", "border"});
    const Outcome set =
        RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--set", "border=1"});
    const Outcome dry =
        RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "-n", "--set", "border=1"});
    Sh("pgrep -x -s $(cat " + dir / "pid" + ") " + c.named + " >" + dir / "holder");
    const std::vector<uint8_t> listed = dir.Read("holder");
    ASSERT_FALSE(listed.empty());
    const std::string holderPid(listed.begin(), listed.end() - 1);
    Sh("kill -- -$(cat " + dir / "pid" + ")");
    for (int tries = 0; tries < 500 && Sh(fill(c.held)); ++tries) usleep(20000);
    const std::string inUse = InUseLine("floppy.img", c.named, holderPid);
    if (c.writer) {
      EXPECT_EQ(got.status, 2);
      EXPECT_EQ(got.err, inUse);
    } else {
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.out, "White\n");
    }
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(set.err, inUse);
    EXPECT_EQ(dry.status, 2) << "a dry run meets what the save meets";
    EXPECT_EQ(dry.err, inUse);
    EXPECT_EQ(dir.Read("floppy.img"), before);
  }
  // A record lock for reading, of the kind emulators take.
  for (const short type : {F_RDLCK, F_WRLCK}) {
    SCOPED_TRACE(type == F_RDLCK ? "F_RDLCK" : "F_WRLCK");
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(release[1]);
      const int fd = open(image.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      char byte = fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0) _exit(1);
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    const Outcome got =
        RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--get", "border"});
    const Outcome set =
        RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "--set", "border=1"});
    const Outcome dry =
        RunPiped(dir, {"--image", "floppy.img", "-C", "/GAMES/VORLUND", "-n", "--set", "border=1"});
    std::string comm;
    if (std::FILE* name = std::fopen(("/proc/" + std::to_string(child) + "/comm").c_str(), "r")) {
      char text[64] = {};
      if (std::fgets(text, sizeof text, name) != nullptr)
        comm.assign(text, std::strcspn(text, "\n"));
      std::fclose(name);
    }
    close(release[1]);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0]}) close(fd);
    EXPECT_EQ(got.status, type == F_RDLCK ? 0 : 2) << got.err;
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(dry.status, 2) << dry.out;
    // A record lock is the process's own: the line names it.
    EXPECT_EQ(set.err, InUseLine("floppy.img", comm, std::to_string(child)));
    EXPECT_EQ(dry.err, set.err);
  }
  EXPECT_EQ(FromFloppy(dir, "VORLUND.EXE"), kTarget);
}

TEST(CommandLine, AFileSizeLimitFailsTheSaveWithItsMessage) {
  // With and without --keep, as keeping the old file adds a step that can fail and leave something
  // behind.
  for (auto args :
       {std::initializer_list<const char*>{"--set", "border=1"}, {"--set", "border=1", "--keep"}}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    // The target has 20000 bytes, so a limit of 4096 stops the new file partway. A program that
    // left XFSZ alone would be killed there and give -1 in place of 1.
    Outcome outcome = RunPiped(dir, args, nullptr, 4096);
    EXPECT_EQ(outcome.status, 1) << "not ended by XFSZ: " << args.size();
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error writing VORLUND.EXE.  The file is unchanged.\n");
    // Neither the part already written nor a kept copy may remain.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  }
}

// Standard output to a full disk: the output is lost, and that is said;
// the save has been made all the same.
TEST(CommandLine, OutputThatCannotBeWrittenIsAnErrorWithStatus1) {
  for (auto args : {std::initializer_list<const char*>{"--get"},
                    {"--set", "border=red"},
                    {"--help"},
                    {"--version"}}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    std::string errPath = dir / ".err";
    pid_t pid = fork();
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open("/dev/full", O_WRONLY);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(120);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      ExecTintwell(dir.path(), args);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << *args.begin();
    std::vector<uint8_t> err = dir.Read(".err");
    EXPECT_EQ(std::string(err.begin(), err.end()), "tintwell: error writing standard output.\n");
    unlink(errPath.c_str());
    EXPECT_EQ(dir.Read("VORLUND.EXE"),
              args.size() == 1 ? kTarget : Colored({1, 1, 4, 14, 7, 11, 12, 10}));
  }
}

// Whether pid has a handler for signal yet (not known of an emulated run).
bool Catches(pid_t pid, int signal) {
  // A process that has gone, or a system without /proc, gives false, so callers ask again for a
  // while before they give up.
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return false;
  char line[256];
  unsigned long long caught = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "SigCgt: %llx", &caught) == 1) break;
  }
  std::fclose(status);
  // Signal n is bit n - 1 of the mask: SIGINT is 2 and has the value 2, SIGTERM is 15 and has the
  // value 4000 in hexadecimal.
  return (caught >> (signal - 1) & 1) != 0;
}

TEST(CommandLine, ABreakBeforeTheSaveEnds255WithNothingWritten) {
  if (test_support::ProgramEmulated()) {
    GTEST_SKIP() << "emulated: /proc shows the emulator's signal handlers, not the program's";
  }
  // Also while the scheme is still awaited on standard input.
  for (int signal : {SIGINT, SIGTERM}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(feed[0], 0);
      // With this end open the program would itself be a writer of the pipe it reads, and closing
      // the test's copy could not end its input.
      close(feed[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      ExecTintwell(dir.path(), {"--keep", "--set-from", "-"});
    }
    close(feed[0]);
    // It waits on the scheme once its handlers are in place.
    for (int tries = 0; tries < 500 && !Catches(pid, signal); ++tries) usleep(10000);
    ASSERT_TRUE(Catches(pid, signal));
    // A good line is sent but the pipe stays open, so the program has part of a scheme and still
    // waits for the rest when the break comes.
    ASSERT_EQ(write(feed[1], "border=red\n", 11), 11);
    kill(pid, signal);
    // The break ends the wait on a scheme that has not ended.
    int status = 0;
    pid_t reaped = 0;
    for (int tries = 0; tries < 500 && reaped == 0; ++tries) {
      reaped = waitpid(pid, &status, WNOHANG);
      if (reaped == 0) usleep(10000);
    }
    EXPECT_EQ(reaped, pid) << "still waiting on standard input after the break";
    // Closed only now, so the end of input cannot be what ended the program above. If it is still
    // waiting, this lets it finish and the next waitpid return.
    close(feed[1]);
    if (reaped == 0) reaped = waitpid(pid, &status, 0);
    ASSERT_EQ(reaped, pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    // The program ends by itself with 255. Being killed by the signal would have failed the check
    // before this.
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  }
}

TEST(CommandLine, ABreakEndsTheWaitForAWriterOfANamedPipe) {
  if (test_support::ProgramEmulated()) {
    GTEST_SKIP() << "emulated: /proc shows the emulator's signal handlers, not the program's";
  }
  for (int signal : {SIGINT, SIGTERM}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    // Opening a fifo to read waits until someone opens it to write, which nobody does in this
    // test, so the break has to end the open itself.
    ASSERT_EQ(mkfifo((dir / "scheme").c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      ExecTintwell(dir.path(), {"--set-from", "scheme"});
    }
    for (int tries = 0; tries < 500 && !Catches(pid, signal); ++tries) usleep(10000);
    ASSERT_TRUE(Catches(pid, signal));
    usleep(100000);  // into the open, which no writer ends
    kill(pid, signal);
    int status = 0;
    pid_t reaped = 0;
    // 100 times 10 ms, the one second the message speaks of.
    for (int tries = 0; tries < 100 && reaped == 0; ++tries) {
      reaped = waitpid(pid, &status, WNOHANG);
      if (reaped == 0) usleep(10000);
    }
    EXPECT_EQ(reaped, pid) << "still waiting for a writer a second after the break";
    if (reaped == 0) {
      // SIGKILL cannot be caught or ignored, so the wait after it is sure to end.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
    // The fifo is the test's own file and would otherwise appear in the list of entries.
    unlink((dir / "scheme").c_str());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
}

// Started with a break ignored, as under nohup or from a shell's background:
// it stays ignored, and the run goes on, whether the scheme is awaited on
// standard input or a named pipe waits for its writer.
TEST(CommandLine, ABreakIgnoredFromTheStartStaysIgnored) {
  if (test_support::ProgramEmulated()) {
    GTEST_SKIP() << "emulated: /proc shows the emulator's signal handlers, not the program's";
  }
  for (bool named : {false, true}) {
    for (int ignored : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(named ? "named pipe, " : "standard input, ") + strsignal(ignored));
      // Used as a sign of readiness: the ignored signal never gets a handler to wait for, so the
      // test watches for the other one's.
      const int other = ignored == SIGINT ? SIGTERM : SIGINT;
      TempDir dir;
      dir.Write("VORLUND.EXE", kTarget);
      if (named) {
        ASSERT_EQ(mkfifo((dir / "scheme").c_str(), 0600), 0);
      }
      int feed[2];
      ASSERT_EQ(pipe(feed), 0);
      pid_t pid = fork();
      if (pid == 0) {
        // Set before exec, which keeps ignored signals ignored, though it resets caught ones to
        // their default.
        signal(ignored, SIG_IGN);
        int null = open("/dev/null", O_RDWR);
        dup2(named ? null : feed[0], 0);
        close(feed[1]);
        dup2(null, 1);
        dup2(null, 2);
        ExecTintwell(dir.path(), {"--set-from", named ? "scheme" : "-"});
      }
      // The other break's handler goes in with the one it would have had.
      for (int tries = 0; tries < 500 && !Catches(pid, other); ++tries) usleep(10000);
      ASSERT_TRUE(Catches(pid, other));
      // Says something only after the other signal is caught, since before that no handler would
      // be there in either case.
      EXPECT_FALSE(Catches(pid, ignored));
      usleep(100000);  // into the wait
      kill(pid, ignored);
      usleep(100000);  // time to act, were it caught
      int writer = feed[1];
      if (named) {
        // With O_NONBLOCK the open fails at once when nobody has the fifo open for reading. A run
        // that took the break then gives a failed write here and not a test that hangs.
        writer = open((dir / "scheme").c_str(), O_WRONLY | O_NONBLOCK);
        close(feed[1]);
      }
      // Read end kept open till here: a run that ended is no end to this one.
      EXPECT_EQ(write(writer, "border=red\n", 11), 11);
      // The end of the scheme. The program has been waiting for it and can now save and exit.
      close(writer);
      close(feed[0]);
      int status = 0;
      pid_t reaped = 0;
      for (int tries = 0; tries < 500 && reaped == 0; ++tries) {
        reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == 0) usleep(10000);
      }
      if (reaped == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      ASSERT_EQ(reaped, pid) << "still running five seconds after its scheme came";
      ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the break was taken";
      // The save came after the break and went through: only the border has changed, from 15 to 4.
      EXPECT_EQ(dir.Read("VORLUND.EXE"), Colored({1, 1, 4, 14, 7, 11, 12, 10}));
      if (named) unlink((dir / "scheme").c_str());
    }
  }
}

TEST(CommandLine, AScriptOnATerminalDrawsNothingAndLeavesItsModesAlone) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  for (auto args : {std::initializer_list<const char*>{"--get"}, {"--set", "border=red"}}) {
    int master = -1;
    struct termios before {};
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) ExecTintwell(dir.path(), args);
    // Asked of the master side, which on Linux answers with the modes of the terminal the program
    // sees.
    ASSERT_EQ(tcgetattr(master, &before), 0);
    std::string shown;
    struct pollfd ready {
      master, POLLIN, 0
    };
    // Everything is read before the wait below, since a program whose output nobody takes could
    // block on a full terminal and not exit.
    while (poll(&ready, 1, 10000) > 0) {
      char bytes[4096];
      ssize_t got = read(master, bytes, sizeof bytes);
      if (got <= 0) break;
      shown.append(bytes, static_cast<size_t>(got));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    struct termios after {};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    // Local, input and output modes are compared, which is where a program that draws would turn
    // off echo, line editing and newline translation.
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "no escape byte: " << shown;
    // One argument means --get, which prints the scheme, and two mean the save. Only a part is
    // searched for, as the terminal changes the line ends.
    EXPECT_NE(shown.find(args.size() == 1 ? "border=White" : "Saved VORLUND.EXE."),
              std::string::npos)
        << shown;
    close(master);
  }
}

}  // namespace
}  // namespace tintwell
