// terminal-figures TINTWELL MAKE-SAMPLE CURSES-PEER ECHO-FLOOR: the real
// binary in a pseudo-terminal of 80x25, each figure side by side with its
// floor in the same run, printed as a Markdown table:
// - start-up: exec to the first complete main screen, against `cat` of the
//   same bytes exec'd in the same harness;
// - bytes of the first screen and of each colour key, against the minimal
//   encoding worked out here from the model's frames, and against a curses
//   program drawing the same frames;
// - write calls and system calls per key (strace), against the same peer;
// - key-to-frame latency, against a process that reads a byte and writes as
//   many bytes as our frame for that key;
// - CPU time while waiting for a key.
// - start-up inside a 2 GiB FAT32 disk image (--image), against the same
//   file in a directory, with the bytes read from the image (strace);
// - `--get` from that image and from a 2 GiB dynamic VHD of it, whose block
//   table is read and checked whole at start-up, against `--get` in the
//   directory, with the system calls of each (strace -c).
// Times are given as ratios of the minimum and of the median over repeated,
// interleaved runs. With --image-only first, only the image's figures.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "flow/run_program.h"
#include "minimal_encoding.h"
#include "screen/console.h"

namespace {

using Clock = std::chrono::steady_clock;
using tintwell::kColumns;
using tintwell::kRows;

const std::string kKeys = "cwbefhmr";  // the colour keys, each stepping one colour
// What the program must send before its first frame: autowrap off (so the
// last cell can be drawn without a scroll) and the cursor hidden.
constexpr size_t kModeBytes = sizeof "\x1b[?7l\x1b[?25l" - 1;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "terminal-figures: %s\n", what.c_str());
  std::exit(1);
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// ---- the frames, from the model ----

struct Frame {
  tintwell::CellGrid cells;
};

// Plays the keys and keeps the screen each time the run waits for one: the
// moments at which the terminal side presents.
struct RecordingKeys : tintwell::KeySource {
  tintwell::Console* console = nullptr;
  std::string keys;
  size_t next = 0;
  size_t recordedAt = SIZE_MAX;
  std::vector<Frame> frames;

  bool KeyWaiting() override { return next < keys.size(); }
  uint8_t ReadKeyCode() override { return next < keys.size() ? keys[next++] : 0; }
  void WaitForKey() override {
    if (recordedAt == next) return;
    recordedAt = next;
    frames.emplace_back();
    std::memcpy(frames.back().cells, console->cells, sizeof console->cells);
  }
  bool BreakPending() override { return next == keys.size() && recordedAt == next; }
  void DiscardKeys() override { next = keys.size(); }
};

std::vector<Frame> ModelFrames(const std::string& directory) {
  static tintwell::Console console;
  RecordingKeys keys;
  keys.console = &console;
  keys.keys = kKeys;
  console.keys = &keys;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr || chdir(directory.c_str()) != 0) Fail("chdir");
  tintwell::DosFs fs;
  tintwell::RunProgram(console, fs);
  if (chdir(here) != 0) Fail("chdir");
  return keys.frames;
}

// ---- processes in a pseudo-terminal ----

struct Pty {
  pid_t pid = -1;
  int master = -1;
  std::string got;
};

Pty Spawn(const std::string& directory, const std::vector<std::string>& command) {
  struct winsize size {};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  Pty pty;
  pty.pid = forkpty(&pty.master, nullptr, nullptr, &size);
  if (pty.pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(121);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("COLORTERM");  // the 16 colours, for us and the peer alike
    unsetenv("TINTWELL_PALETTE");
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(122);
  }
  return pty;
}

bool ReadSome(Pty& pty, int timeoutMs) {
  struct pollfd ready {
    pty.master, POLLIN, 0
  };
  if (poll(&ready, 1, timeoutMs) <= 0) return false;
  char bytes[16384];
  ssize_t n = read(pty.master, bytes, sizeof bytes);
  if (n <= 0) return false;
  pty.got.append(bytes, static_cast<size_t>(n));
  return true;
}

// Reads until quiet for quietMs; what came.
std::string Drain(Pty& pty, int quietMs) {
  size_t from = pty.got.size();
  while (ReadSome(pty, quietMs)) {
  }
  return pty.got.substr(from);
}

// Reads until `total` bytes have come in all; false on a stall of 10 s.
bool ReadUntil(Pty& pty, size_t total) {
  while (pty.got.size() < total) {
    if (!ReadSome(pty, 10000)) return false;
  }
  return true;
}

void Send(Pty& pty, char key) {
  if (write(pty.master, &key, 1) != 1) Fail("cannot send a key");
}

void End(Pty& pty) {
  kill(pty.pid, SIGTERM);
  Drain(pty, 50);
  waitpid(pty.pid, nullptr, 0);
  close(pty.master);
}

double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// ---- what one program does ----

struct Program {
  std::string name;
  std::vector<std::string> command;
  size_t first = 0;            // bytes up to the first complete screen
  std::vector<size_t> perKey;  // bytes for each key of kKeys
  std::string firstBytes;
};

// Waits as long as a loaded machine may need for the first byte, then
// reads until quiet: one frame, written at once.
std::string NextFrame(Pty& pty, int quietMs) {
  size_t from = pty.got.size();
  if (ReadSome(pty, 10000)) Drain(pty, quietMs);
  return pty.got.substr(from);
}

void MeasureBytes(const std::string& directory, Program& program) {
  Pty pty = Spawn(directory, program.command);
  program.firstBytes = NextFrame(pty, 300);
  program.first = program.firstBytes.size();
  for (char key : kKeys) {
    Send(pty, key);
    program.perKey.push_back(NextFrame(pty, 150).size());
  }
  End(pty);
}

// Time from fork to `bytes` bytes read.
double StartUpMs(const std::string& directory, const std::vector<std::string>& command,
                 size_t bytes) {
  Clock::time_point start = Clock::now();
  Pty pty = Spawn(directory, command);
  if (!ReadUntil(pty, bytes)) Fail("no first screen from " + command[0]);
  double ms = Ms(Clock::now() - start);
  End(pty);
  return ms;
}

// Key-to-frame times of one run through all the keys; sizes[k] is the frame
// for key k, ready the bytes that come before the first key.
void Latencies(const std::string& directory, const std::vector<std::string>& command, size_t ready,
               const std::vector<size_t>& sizes, std::vector<double>& out) {
  Pty pty = Spawn(directory, command);
  if (!ReadUntil(pty, ready)) Fail("no first screen from " + command[0]);
  size_t total = ready;
  for (size_t k = 0; k < kKeys.size(); ++k) {
    total += sizes[k];
    Clock::time_point start = Clock::now();
    Send(pty, kKeys[k]);
    if (!ReadUntil(pty, total)) Fail("no complete frame from " + command[0]);
    out.push_back(Ms(Clock::now() - start) * 1000.0);  // µs
  }
  End(pty);
}

// System calls under strace: those before the first key, and those from
// each key read to the next (the frame, and the wait for the next key).
struct Calls {
  std::map<std::string, int> first;
  std::vector<std::map<std::string, int>> perKey;
};

Calls Trace(const std::string& directory, const Program& program) {
  char log[] = "/tmp/tintwell-trace-XXXXXX";
  int fd = mkstemp(log);
  if (fd < 0) Fail("mkstemp");
  close(fd);
  std::vector<std::string> command = {"strace", "-qq", "-o", log, "--"};
  command.insert(command.end(), program.command.begin(), program.command.end());
  Pty pty = Spawn(directory, command);
  if (!ReadUntil(pty, program.first)) Fail("no first screen under strace (is it installed?)");
  size_t total = program.first;
  for (size_t k = 0; k < kKeys.size(); ++k) {
    total += program.perKey[k];
    Send(pty, kKeys[k]);
    if (!ReadUntil(pty, total)) Fail("no complete frame under strace");
  }
  Send(pty, 'q');
  Drain(pty, 300);
  waitpid(pty.pid, nullptr, 0);
  close(pty.master);

  Calls calls;
  std::map<std::string, int>* counting = nullptr;
  std::ifstream in(log);
  std::string line;
  bool started = false;  // past exec
  while (std::getline(in, line)) {
    size_t open = line.find('(');
    if (open == std::string::npos || line[0] == '-' || line[0] == '+') continue;
    std::string name = line.substr(0, open);
    if (!started) {
      started = name == "execve";
      continue;
    }
    bool keyRead = name == "read" && line.compare(open + 1, 2, "0,") == 0 &&
                   line.find("= 0") == std::string::npos && line.find("= -1") == std::string::npos;
    if (keyRead) {
      calls.perKey.emplace_back();
      counting = &calls.perKey.back();
    }
    ++(counting != nullptr ? *counting : calls.first)[name];
  }
  unlink(log);
  // The last key read is the q that ends the run.
  if (!calls.perKey.empty()) calls.perKey.pop_back();
  return calls;
}

int Total(const std::map<std::string, int>& calls) {
  int total = 0;
  for (const auto& [name, count] : calls) total += count;
  return total;
}

std::string Breakdown(const std::map<std::string, int>& calls) {
  std::string text;
  for (const auto& [name, count] : calls) {
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + name;
  }
  return text;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Min(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

std::string Ratio(double a, double b) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", a / b);
  return text;
}

std::string Range(const std::vector<double>& ratios) {
  auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  char text[48];
  std::snprintf(text, sizeof text, "%.2fx–%.2fx", *low, *high);
  return text;
}

std::string Thousands(size_t n) {
  std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// "min a, median b": ours over the floor, both ways.
std::string Ratios(const std::vector<double>& ours, const std::vector<double>& floor) {
  return "min " + Ratio(Min(ours), Min(floor)) + ", median " + Ratio(Median(ours), Median(floor));
}

}  // namespace

// The bytes of the pread64 calls in an strace log.
size_t PreadBytes(const std::string& log) {
  std::ifstream in(log);
  size_t total = 0;
  for (std::string line; std::getline(in, line);) {
    size_t equals = line.rfind("= ");
    if (line.rfind("pread64(", 0) == 0 && equals != std::string::npos) {
      long got = std::atol(line.c_str() + equals + 2);
      if (got > 0) total += static_cast<size_t>(got);
    }
  }
  return total;
}

// The image's bytes read by one start-up: the pread64 calls on it, from
// exec to the first complete screen.
size_t ImageBytesRead(const std::string& directory, const std::vector<std::string>& command,
                      size_t first) {
  std::string log = directory + "/image.strace";
  std::vector<std::string> traced = {"strace", "-qq", "-e", "trace=pread64", "-o", log, "--"};
  traced.insert(traced.end(), command.begin(), command.end());
  Pty pty = Spawn(directory, traced);
  if (!ReadUntil(pty, first)) Fail("no first screen from the image under strace");
  Send(pty, 'q');
  Drain(pty, 300);
  waitpid(pty.pid, nullptr, 0);
  close(pty.master);
  return PreadBytes(log);
}

size_t ReadWholeSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return static_cast<size_t>(in.tellg());
}

// One `--get`, exec to exit, its output thrown away.
double GetMs(const std::string& directory, const std::vector<std::string>& command) {
  Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (chdir(directory.c_str()) != 0 || null < 0) _exit(121);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(122);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail("a --get failed in " + directory);
  }
  return Ms(Clock::now() - start);
}

// The system calls a command makes, as strace -c counts them.
size_t SystemCalls(const std::string& directory, const std::vector<std::string>& command) {
  std::vector<std::string> traced = {
      "/usr/bin/env", "strace", "-qq", "-c", "-o", directory + "/calls.strace", "--"};
  traced.insert(traced.end(), command.begin(), command.end());
  GetMs(directory, traced);
  std::ifstream in(directory + "/calls.strace");
  size_t total = 0;
  for (std::string line; std::getline(in, line);) {
    // The summary's last line: "100.00 seconds usecs calls errors total".
    if (line.find("total") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string percent, seconds, usecs;
    fields >> percent >> seconds >> usecs >> total;
  }
  return total;
}

// `--get` in the directory, from the 2 GiB FAT32 image and from a 2 GiB
// dynamic VHD of it, interleaved.
void VhdGetFigures(const std::string& tintwell, const std::string& directory, int runs) {
  std::string made = "qemu-img convert -f raw -O vpc " + directory + "/disk.img " + directory +
                     "/disk.vhd >/dev/null";
  if (std::system(made.c_str()) != 0) Fail("cannot make the VHD (qemu-img)");
  std::vector<std::string> inDirectory = {tintwell, "-C", "GAMES/VORLUND", "--get"};
  std::vector<std::string> inImage = {tintwell, "--image",        "disk.img",
                                      "-C",     "/GAMES/VORLUND", "--get"};
  std::vector<std::string> inVhd = {tintwell, "--image",        "disk.vhd",
                                    "-C",     "/GAMES/VORLUND", "--get"};
  std::vector<double> fromDirectory, fromImage, fromVhd;
  for (int i = 0; i < runs; ++i) {
    fromDirectory.push_back(GetMs(directory, inDirectory));
    fromImage.push_back(GetMs(directory, inImage));
    fromVhd.push_back(GetMs(directory, inVhd));
  }
  std::printf("\n| `--get`, exec to exit | in a directory | from the 2 GiB FAT32 image |\n");
  std::printf("|---|---|---|\n");
  std::printf(
      "| time, min (median) | %.2f ms (%.2f ms) | %.2f ms (%.2f ms): %s of the directory |\n",
      Min(fromDirectory), Median(fromDirectory), Min(fromImage), Median(fromImage),
      Ratios(fromImage, fromDirectory).c_str());
  std::printf("| system calls (strace -c) | %zu | %zu |\n", SystemCalls(directory, inDirectory),
              SystemCalls(directory, inImage));
  std::vector<std::string> traced = {"/usr/bin/env",
                                     "strace",
                                     "-qq",
                                     "-e",
                                     "trace=pread64",
                                     "-o",
                                     directory + "/vhd.strace",
                                     "--"};
  traced.insert(traced.end(), inVhd.begin(), inVhd.end());
  GetMs(directory, traced);
  size_t read = PreadBytes(directory + "/vhd.strace");
  std::printf("\n| `--get`, exec to exit | in a directory | from a 2 GiB dynamic VHD |\n");
  std::printf("|---|---|---|\n");
  std::printf(
      "| time, min (median) | %.2f ms (%.2f ms) | %.2f ms (%.2f ms): %s of the directory |\n",
      Min(fromDirectory), Median(fromDirectory), Min(fromVhd), Median(fromVhd),
      Ratios(fromVhd, fromDirectory).c_str());
  std::printf(
      "| bytes read from the VHD, its whole block table included | - | %s of the file's %s |\n",
      Thousands(read).c_str(), Thousands(ReadWholeSize(directory + "/disk.vhd")).c_str());
  std::printf("\nRuns: %d of each, interleaved.\n", runs);
}

// `--get` from a 2 GiB FAT32 image of 1,000 directories whose root holds no
// VORLUND.EXE, so that the whole tree is searched for it (the one found is
// in the directory walked last), against `--get` with -C naming that
// directory, interleaved.
void SearchFigures(const std::string& tintwell, const std::string& directory, int runs) {
  std::string image = directory + "/search.img";
  // Ten directories under the root, 99 under each: 1,000 directories.
  std::string made = "export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1; (truncate -s 2G " +
                     image + " && mkfs.fat -F 32 " + image;
  for (int top = 0; top < 10; ++top) {
    std::string dir = "::/D" + std::to_string(top);
    made += " && mmd -i " + image + " " + dir;
    for (int below = 0; below < 99; ++below) made += " " + dir + "/E" + std::to_string(below);
  }
  made += " && mcopy -i " + image + " " + directory + "/VORLUND.EXE ::/D9/E98/) >/dev/null";
  if (std::system(made.c_str()) != 0) Fail("cannot make the image to search (mkfs.fat, mtools)");
  std::vector<std::string> named = {tintwell, "--image", "search.img", "-C", "/D9/E98", "--get"};
  std::vector<std::string> searched = {tintwell, "--image", "search.img", "--get"};
  std::vector<double> withC, withSearch;
  for (int i = 0; i < runs; ++i) {
    withC.push_back(GetMs(directory, named));
    withSearch.push_back(GetMs(directory, searched));
  }
  auto bytesRead = [&](const std::vector<std::string>& command, const char* log) {
    std::vector<std::string> traced = {
        "/usr/bin/env", "strace", "-qq", "-e", "trace=pread64", "-o", directory + "/" + log, "--"};
    traced.insert(traced.end(), command.begin(), command.end());
    GetMs(directory, traced);
    return PreadBytes(directory + "/" + log);
  };
  size_t readNamed = bytesRead(named, "named.strace");
  size_t readSearched = bytesRead(searched, "searched.strace");
  std::printf(
      "\n| `--get` from a 2 GiB FAT32 image of 1,000 directories | with -C /D9/E98 | without -C: "
      "the tree searched |\n");
  std::printf("|---|---|---|\n");
  std::printf("| time, min (median) | %.2f ms (%.2f ms) | %.2f ms (%.2f ms): %s of -C |\n",
              Min(withC), Median(withC), Min(withSearch), Median(withSearch),
              Ratios(withSearch, withC).c_str());
  std::printf("| bytes read from the image | %s | %s |\n", Thousands(readNamed).c_str(),
              Thousands(readSearched).c_str());
  std::printf("\nRuns: %d of each, interleaved.\n", runs);
}

// Start-up in a directory and inside a 2 GiB FAT32 image holding the same
// file in a directory of the same name, interleaved.
void ImageFigures(const std::string& tintwell, const std::string& directory, int runs) {
  std::string image = directory + "/disk.img";
  std::string made = "export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1; (truncate -s 2G " +
                     image + " && mkfs.fat -F 32 " + image + " && mmd -i " + image +
                     " ::/GAMES ::/GAMES/VORLUND && mcopy -i " + image + " " + directory +
                     "/VORLUND.EXE ::/GAMES/VORLUND/) >/dev/null";
  if (std::system(made.c_str()) != 0) Fail("cannot make the image (mkfs.fat, mtools)");
  std::string games = directory + "/GAMES/VORLUND";
  std::string copy = "mkdir -p " + games + " && cp " + directory + "/VORLUND.EXE " + games;
  if (std::system(copy.c_str()) != 0) Fail("cannot copy the target");
  std::vector<std::string> inDirectory = {tintwell, "-C", "GAMES/VORLUND"};
  std::vector<std::string> inImage = {tintwell, "--image", "disk.img", "-C", "/GAMES/VORLUND"};
  Pty probe = Spawn(directory, inDirectory);
  size_t first = NextFrame(probe, 300).size();
  End(probe);
  Pty check = Spawn(directory, inImage);
  size_t firstInImage = NextFrame(check, 300).size();
  End(check);
  if (first == 0 || firstInImage != first) Fail("the image's first screen differs");
  std::vector<double> fromDirectory, fromImage;
  for (int i = 0; i < runs; ++i) {
    fromDirectory.push_back(StartUpMs(directory, inDirectory, first));
    fromImage.push_back(StartUpMs(directory, inImage, first));
  }
  size_t read = ImageBytesRead(directory, inImage, first);
  std::printf(
      "\n| start-up, exec to the first complete main screen | in a directory | inside a 2 GiB "
      "FAT32 image |\n");
  std::printf("|---|---|---|\n");
  std::printf(
      "| time, min (median) | %.2f ms (%.2f ms) | %.2f ms (%.2f ms): %s of the directory |\n",
      Min(fromDirectory), Median(fromDirectory), Min(fromImage), Median(fromImage),
      Ratios(fromImage, fromDirectory).c_str());
  std::printf("| bytes read from the image | - | %s of %s |\n", Thousands(read).c_str(),
              Thousands(size_t{2} << 30).c_str());
  std::printf("\nRuns: %d start-ups of each, interleaved.\n", runs);
  // A --get takes a few milliseconds: many runs, against the machine's noise.
  VhdGetFigures(tintwell, directory, runs * 10);
  SearchFigures(tintwell, directory, runs * 10);
}

int main(int argc, char** argv) {
  bool imageOnly = argc > 1 && std::strcmp(argv[1], "--image-only") == 0;
  bool searchOnly = argc > 1 && std::strcmp(argv[1], "--search-only") == 0;
  if (imageOnly || searchOnly) {
    --argc;
    ++argv;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TINTWELL MAKE-SAMPLE CURSES-PEER ECHO-FLOOR\n", argv[0]);
    return 2;
  }
  std::string paths[4];
  for (int i = 0; i < 4; ++i) {
    char path[PATH_MAX];
    if (realpath(argv[i + 1], path) == nullptr) {
      std::fprintf(stderr, "no such file: %s\n", argv[i + 1]);
      return 1;
    }
    paths[i] = path;  // the runs change directory
  }
  char directory[] = "/tmp/tintwell-figures-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  std::string make = paths[1] + " " + directory + "/VORLUND.EXE";
  if (std::system(make.c_str()) != 0) Fail("cannot make the sample target");
  const int runs = 30;
  if (searchOnly) {
    SearchFigures(paths[0], directory, runs * 10);
    std::string clean = std::string("rm -rf ") + directory;
    return std::system(clean.c_str()) == 0 ? 0 : 1;
  }
  if (imageOnly) {
    ImageFigures(paths[0], directory, runs);
    std::string clean = std::string("rm -rf ") + directory;
    return std::system(clean.c_str()) == 0 ? 0 : 1;
  }

  // Bytes: ours, the peer's, and the minimal, frame by frame.
  Program ours;
  ours.name = "tintwell";
  ours.command = {paths[0]};
  Program peer;
  peer.name = "curses peer";
  peer.command = {paths[2]};
  MeasureBytes(directory, ours);
  MeasureBytes(directory, peer);
  std::vector<Frame> frames = ModelFrames(directory);
  if (frames.size() != kKeys.size() + 1) {
    std::fprintf(stderr, "the model gave %zu frames\n", frames.size());
    return 1;
  }
  // The runs are in the 16 colours, as the peer draws them.
  const tintwell::Palette palette = tintwell::Palette::Ansi;
  tintwell::Pen pen;
  size_t minimalFirst = kModeBytes + tintwell::MinimalBytes(palette, nullptr, frames[0].cells, pen);
  std::vector<size_t> minimal;
  for (size_t k = 0; k < kKeys.size(); ++k) {
    minimal.push_back(tintwell::MinimalBytes(palette, &frames[k].cells, frames[k + 1].cells, pen));
  }

  // Start-up, interleaved so that a busy moment falls on all alike.
  std::string oursFile = std::string(directory) + "/ours.bytes";
  std::string peerFile = std::string(directory) + "/peer.bytes";
  std::ofstream(oursFile, std::ios::binary) << ours.firstBytes;
  std::ofstream(peerFile, std::ios::binary) << peer.firstBytes;
  std::vector<double> startOurs, startCat, startPeer, startPeerCat;
  for (int i = 0; i < runs; ++i) {
    startOurs.push_back(StartUpMs(directory, ours.command, ours.first));
    startCat.push_back(StartUpMs(directory, {"cat", oursFile}, ours.first));
    startPeer.push_back(StartUpMs(directory, peer.command, peer.first));
    startPeerCat.push_back(StartUpMs(directory, {"cat", peerFile}, peer.first));
  }

  // Key to complete frame.
  std::vector<std::string> floor = {paths[3]};
  for (size_t size : ours.perKey) floor.push_back(std::to_string(size));
  std::vector<double> keyOurs, keyFloor, keyPeer;
  // Many more: a key takes some tens of µs, and one busy moment moves a minimum.
  for (int i = 0; i < runs * 2; ++i) {
    Latencies(directory, ours.command, ours.first, ours.perKey, keyOurs);
    Latencies(directory, floor, 1, ours.perKey, keyFloor);
    Latencies(directory, peer.command, peer.first, peer.perKey, keyPeer);
  }

  // System calls.
  Calls callsOurs = Trace(directory, ours);
  Calls callsPeer = Trace(directory, peer);
  Program floorProgram{"floor", floor, 1, ours.perKey, ""};
  Calls callsFloor = Trace(directory, floorProgram);

  // CPU while waiting for a key.
  double idle[2] = {0, 0};
  for (int p = 0; p < 2; ++p) {
    const Program& program = p == 0 ? ours : peer;
    Pty pty = Spawn(directory, program.command);
    if (!ReadUntil(pty, program.first)) Fail("no first screen from " + program.name);
    double before = CpuMs(pty.pid);
    Drain(pty, 2000);
    idle[p] = CpuMs(pty.pid) - before;
    End(pty);
  }

  // The table.
  std::vector<double> keyRatios, peerRatios, oursCalls, peerCalls, oursWrites, peerWrites;
  for (size_t k = 0; k < kKeys.size(); ++k) {
    keyRatios.push_back(double(ours.perKey[k]) / double(minimal[k]));
    peerRatios.push_back(double(peer.perKey[k]) / double(ours.perKey[k]));
  }
  for (const auto& calls : callsOurs.perKey) {
    oursCalls.push_back(Total(calls));
    oursWrites.push_back(calls.count("write") != 0 ? calls.at("write") : 0);
  }
  for (const auto& calls : callsPeer.perKey) {
    peerCalls.push_back(Total(calls));
    peerWrites.push_back(calls.count("write") != 0 ? calls.at("write") : 0);
  }
  if (oursCalls.size() != kKeys.size() || peerCalls.size() != kKeys.size() ||
      callsFloor.perKey.size() != kKeys.size()) {
    std::fprintf(stderr, "strace saw %zu, %zu and %zu key reads\n", oursCalls.size(),
                 peerCalls.size(), callsFloor.perKey.size());
    return 1;
  }
  auto writesIn = [](const std::map<std::string, int>& calls) {
    return calls.count("write") != 0 ? calls.at("write") : 0;
  };
  // The key whose count of system calls is the median (the lower one of an
  // even count), for the breakdown.
  auto typical = [](const Calls& calls) {
    std::vector<const std::map<std::string, int>*> sorted;
    for (const auto& key : calls.perKey) sorted.push_back(&key);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return Total(*a) < Total(*b); });
    return *sorted[(sorted.size() - 1) / 2];
  };

  std::printf("| measure | tintwell | floor | curses peer |\n");
  std::printf("|---|---|---|---|\n");
  std::printf(
      "| exec to the first complete main screen in a pty | %s of `cat` | 1.0x: `cat` writing "
      "the same bytes | %s of `cat` writing its bytes |\n",
      Ratios(startOurs, startCat).c_str(), Ratios(startPeer, startPeerCat).c_str());
  std::printf(
      "| bytes, first main screen | %s (%s of the minimal) | %s (minimal encoding) | %s "
      "(%s of ours) |\n",
      Thousands(ours.first).c_str(), Ratio(double(ours.first), double(minimalFirst)).c_str(),
      Thousands(minimalFirst).c_str(), Thousands(peer.first).c_str(),
      Ratio(double(peer.first), double(ours.first)).c_str());
  std::printf("| bytes per colour key C W B E F H M R | %s of the minimal | 1.0x | %s of ours |\n",
              Range(keyRatios).c_str(), Range(peerRatios).c_str());
  std::printf("| write calls: first screen; per key (median) | %d; %.0f | 1; %d | %d; %.0f |\n",
              writesIn(callsOurs.first), Median(oursWrites), writesIn(typical(callsFloor)),
              writesIn(callsPeer.first), Median(peerWrites));
  std::printf("| system calls per key, median (max) | %d (%.0f): %s | %d: %s | %d (%.0f): %s |\n",
              Total(typical(callsOurs)), *std::max_element(oursCalls.begin(), oursCalls.end()),
              Breakdown(typical(callsOurs)).c_str(), Total(typical(callsFloor)),
              Breakdown(typical(callsFloor)).c_str(), Total(typical(callsPeer)),
              *std::max_element(peerCalls.begin(), peerCalls.end()),
              Breakdown(typical(callsPeer)).c_str());
  std::printf(
      "| key to complete frame | %s of the floor | 1.0x: reads a byte, writes as many "
      "bytes as our frame | %s of the floor |\n",
      Ratios(keyOurs, keyFloor).c_str(), Ratios(keyPeer, keyFloor).c_str());
  std::printf("| CPU time while waiting 2 s for a key | %.0f ms | 0 ms | %.0f ms |\n", idle[0],
              idle[1]);
  std::printf("\n| key | C | W | B | E | F | H | M | R |\n|---|");
  for (size_t k = 0; k < kKeys.size(); ++k) std::printf("---|");
  std::printf("\n| bytes, tintwell |");
  for (size_t size : ours.perKey) std::printf(" %s |", Thousands(size).c_str());
  std::printf("\n| bytes, minimal encoding |");
  for (size_t size : minimal) std::printf(" %s |", Thousands(size).c_str());
  std::printf("\n| bytes, curses peer |");
  for (size_t size : peer.perKey) std::printf(" %s |", Thousands(size).c_str());
  std::printf(
      "\n\nRuns: %d start-ups and %d key-to-frame samples of each program; `cat` took "
      "%.2f ms (min) and %.2f ms (median), the floor's key %.0f µs (min) and %.0f µs "
      "(median).\n",
      runs, static_cast<int>(keyFloor.size()), Min(startCat), Median(startCat), Min(keyFloor),
      Median(keyFloor));
  ImageFigures(paths[0], directory, runs);
  std::string clean = std::string("rm -rf ") + directory;
  return std::system(clean.c_str()) == 0 ? 0 : 1;
}
