// The options through the real binary: what reaches each stream, the exit
// status, and that nothing is drawn when the program does not run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "flow/options.h"
#include "sample_target.h"
#include "support/program.h"
#include "support/sample_scheme.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using test_support::TempDir;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(int fd) {
  std::string text;
  char bytes[4096];
  ssize_t got = 0;
  while ((got = read(fd, bytes, sizeof bytes)) > 0) text.append(bytes, static_cast<size_t>(got));
  return text;
}

void ExecTintwell(const std::string& directory, std::initializer_list<const char*> args) {
  if (chdir(directory.c_str()) != 0) _exit(121);
  test_support::ExecProgram(std::vector<std::string>(args.begin(), args.end()));
  _exit(122);
}

// Standard input from /dev/null, or a pipe fed with input; each output
// stream to a file of its own; files no larger than fileSizeLimit.
Outcome RunPiped(const TempDir& dir, std::initializer_list<const char*> args,
                 const std::string* input = nullptr, rlim_t fileSizeLimit = RLIM_INFINITY) {
  std::string outPath = dir / ".out";
  std::string errPath = dir / ".err";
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
    ExecTintwell(dir.path(), args);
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
  if (pid == 0) ExecTintwell(dir.path(), args);
  Outcome outcome;
  for (;;) {
    struct pollfd ready {
      master, POLLIN, 0
    };
    if (poll(&ready, 1, 10000) <= 0) break;  // a run that draws waits for keys
    char bytes[4096];
    ssize_t got = read(master, bytes, sizeof bytes);
    if (got <= 0) break;  // the program has ended and the terminal closed
    outcome.out.append(bytes, static_cast<size_t>(got));
  }
  // The terminal closes a moment before the process can be reaped.
  int status = 0;
  pid_t reaped = 0;
  for (int tries = 0; tries < 1000 && reaped == 0; ++tries) {
    reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == 0) usleep(10000);
  }
  if (reaped == pid && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  } else if (reaped == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(master);
  return outcome;
}

size_t Lines(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n' ? 1 : 0;
  return count;
}

const std::vector<uint8_t> kTarget = sample::MakeTarget(20000);
const std::string kUsage = std::string(kUsageHead) + "Ctrl-\\" + kUsageTail;

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithoutATerminal) {
  TempDir dir;
  Outcome help = RunPiped(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, "");

  Outcome version = RunPiped(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tintwell 1.00\n");
  EXPECT_EQ(version.err, "");
}

TEST(CommandLine, AnythingElseIsTheUsageOnStandardErrorWithStatus2) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  for (auto args : {std::initializer_list<const char*>{"-x"},
                    {"--palette=vga"},
                    {"VORLUND.EXE"},
                    {"-C"},
                    {"--palette"},
                    {"--help=me"}}) {
    Outcome outcome = RunPiped(dir, args);
    EXPECT_EQ(outcome.status, 2) << *args.begin();
    EXPECT_EQ(outcome.out, "") << *args.begin();
    EXPECT_NE(outcome.err.find(kUsage), std::string::npos) << *args.begin();
    EXPECT_EQ(outcome.err.rfind("tintwell: ", 0), 0u) << "a reason first: " << outcome.err;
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
  for (const Case& c :
       {Case{{"-C", "no-such-dir"}, "no-such-dir"}, Case{{"-C", "VORLUND.EXE"}, "VORLUND.EXE"},
        Case{{"-C", ".", "-Cno-such-dir"}, "no-such-dir"}}) {
    Outcome outcome = RunPiped(dir, c.args);
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_EQ(outcome.out, "");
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
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << "no escape sequence: " << outcome.out;
  }
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

const std::string kScheme = test_support::SampleScheme();

std::vector<uint8_t> Colored(std::initializer_list<uint8_t> colors) {
  return test_support::ColoredTarget(20000, colors);
}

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
  EXPECT_EQ(changed.out, "Light magenta\n");
  dir.Write("scheme", std::vector<uint8_t>(kScheme.begin(), kScheme.end()));
  Outcome kept = RunPiped(dir, {"-C", ".", "--set-from", "scheme", "--keep"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "Saved VORLUND.EXE; the original is kept as VORLUND.OLD.\n");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  EXPECT_EQ(dir.Read("VORLUND.OLD"), Colored({1, 1, 4, 13, 7, 11, 12, 10}));

  std::string input = "border=red\n";
  Outcome piped = RunPiped(dir, {"--set-from", "-"}, &input);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "Saved VORLUND.EXE.\n");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Colored({1, 1, 4, 14, 7, 11, 12, 10}));
  Outcome again = RunPiped(dir, {"--set-from", "-"}, &input);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "VORLUND.EXE already has these colors.\n");
}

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
      {{"--set", "border=mauve"}, 2, "tintwell: unknown colour: 'mauve'\n"},
      {{"--keep"}, 2, "tintwell: --keep needs --set or --set-from\n"},
      {{"--set-from", "no-such-file"},
       2,
       "tintwell: cannot read no-such-file: No such file or directory\n"},
      {{"-C", "no-such-dir", "--get"},
       2,
       "tintwell: cannot enter no-such-dir: No such file or directory\n"},
      {{"-C", "/", "--get"}, 1, "VORLUND.EXE must be in the current drive and directory\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunPiped(dir, c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.substr(0, c.firstLine.size()), c.firstLine);
    if (c.status == 2 && c.args.size() != 3) {
      EXPECT_EQ(outcome.err, c.firstLine + kUsage);
    }
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

// Debian's FAT tools, with the system directories on the path.
bool Sh(const std::string& command) {
  std::string line = "export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1; (" + command +
                     ") >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// A floppy image in dir with the target in /GAMES/VORLUND.
void MakeFloppy(const TempDir& dir, const std::vector<uint8_t>& target) {
  std::string image = dir / "floppy.img";
  ASSERT_TRUE(
      Sh("mkfs.fat -C " + image + " 1440 && mmd -i " + image + " ::/GAMES ::/GAMES/VORLUND"));
  std::FILE* put = std::fopen((dir / "put").c_str(), "wb");
  ASSERT_NE(put, nullptr);
  std::fwrite(target.data(), 1, target.size(), put);
  std::fclose(put);
  ASSERT_TRUE(Sh("mcopy -i " + image + " " + dir / "put" + " ::/GAMES/VORLUND/VORLUND.EXE"));
  unlink((dir / "put").c_str());
}

std::vector<uint8_t> FromFloppy(const TempDir& dir, const char* name) {
  unlink((dir / "back").c_str());
  if (!Sh("mcopy -n -i " + dir / "floppy.img" + " ::/GAMES/VORLUND/" + name + " " + dir / "back")) {
    return {};
  }
  std::vector<uint8_t> bytes = dir.Read("back");
  unlink((dir / "back").c_str());
  return bytes;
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
  EXPECT_EQ(set.out, "Saved VORLUND.EXE.\n");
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
  EXPECT_EQ(refused.err.rfind("VORLUND.EXE must be in the current drive and directory\n", 0), 0u)
      << refused.err;
  EXPECT_EQ(FromFloppy(dir, "VORLUND.EXE"), kTarget);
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
  const std::string volume = image + "@@" + std::to_string(5242880ull * 512);
  dir.Write("put", kTarget);
  ASSERT_TRUE(Sh("truncate -s 3G " + image + " && echo 'start=5242880, size=131072, type=e' | " +
                 "sfdisk -q " + image + " && mkfs.fat -F 16 --offset 5242880 " + image +
                 " 65536 && mcopy -i " + volume + " " + dir / "put" + " ::/VORLUND.EXE"));
  dir.Write("VORLUND.EXE", kTarget);
  ASSERT_TRUE(Sh("touch -d '2040-06-01 12:00' " + image + " " + dir / "VORLUND.EXE"));

  Outcome got = RunPiped(dir, {"--image", "disk.img", "--get"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, kScheme);
  Outcome set = RunPiped(dir, {"--image", "disk.img", "--set", "border=4"});
  EXPECT_EQ(set.status, 0) << set.err;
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
  Sh("kill $(cat " + dir / "pid" + ")");
  unlink((dir / "pid").c_str());
  EXPECT_EQ(held.status, 2);
  EXPECT_EQ(held.err, "tintwell: floppy.img is in use by another program.\n");
  EXPECT_EQ(held.out, "");
  EXPECT_EQ(dir.Read("floppy.img"), image);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
}

TEST(CommandLine, AFileSizeLimitFailsTheSaveWithItsMessage) {
  for (auto args :
       {std::initializer_list<const char*>{"--set", "border=1"}, {"--set", "border=1", "--keep"}}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    Outcome outcome = RunPiped(dir, args, nullptr, 4096);
    EXPECT_EQ(outcome.status, 1) << "not ended by XFSZ: " << args.size();
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error writing VORLUND.EXE.  The file is unchanged.\n");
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
    EXPECT_EQ(std::string(err.begin(), err.end()), "tintwell: error writing standard output\n");
    unlink(errPath.c_str());
    EXPECT_EQ(dir.Read("VORLUND.EXE"),
              args.size() == 1 ? kTarget : Colored({1, 1, 4, 14, 7, 11, 12, 10}));
  }
}

// Whether pid has a handler for signal yet (not known of an emulated run).
bool Catches(pid_t pid, int signal) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return false;
  char line[256];
  unsigned long long caught = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "SigCgt: %llx", &caught) == 1) break;
  }
  std::fclose(status);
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
    close(feed[1]);
    if (reaped == 0) reaped = waitpid(pid, &status, 0);
    ASSERT_EQ(reaped, pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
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
    for (int tries = 0; tries < 100 && reaped == 0; ++tries) {
      reaped = waitpid(pid, &status, WNOHANG);
      if (reaped == 0) usleep(10000);
    }
    EXPECT_EQ(reaped, pid) << "still waiting for a writer a second after the break";
    if (reaped == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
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
      EXPECT_FALSE(Catches(pid, ignored));
      usleep(100000);  // into the wait
      kill(pid, ignored);
      usleep(100000);  // time to act, were it caught
      int writer = feed[1];
      if (named) {
        writer = open((dir / "scheme").c_str(), O_WRONLY | O_NONBLOCK);
        close(feed[1]);
      }
      // Read end kept open till here: a run that ended is no end to this one.
      EXPECT_EQ(write(writer, "border=red\n", 11), 11);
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
    ASSERT_EQ(tcgetattr(master, &before), 0);
    std::string shown;
    struct pollfd ready {
      master, POLLIN, 0
    };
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
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "no escape byte: " << shown;
    EXPECT_NE(shown.find(args.size() == 1 ? "border=White" : "Saved VORLUND.EXE."),
              std::string::npos)
        << shown;
    close(master);
  }
}

}  // namespace
}  // namespace tintwell
