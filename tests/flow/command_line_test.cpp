// The options through the real binary: what reaches each stream, the exit
// status, and that nothing is drawn when the program does not run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "flow/options.h"
#include "sample_target.h"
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
  std::vector<const char*> argv = {"tintwell"};
  argv.insert(argv.end(), args);
  argv.push_back(nullptr);
  execv(TINTWELL_BINARY, const_cast<char* const*>(argv.data()));
  _exit(122);
}

// Standard input from /dev/null, each output stream to a file of its own.
Outcome RunPiped(const TempDir& dir, std::initializer_list<const char*> args) {
  std::string outPath = dir / ".out";
  std::string errPath = dir / ".err";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    ExecTintwell(dir.path(), args);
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

}  // namespace
}  // namespace tintwell
