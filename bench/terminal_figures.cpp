// terminal-figures TINTWELL MAKE-SAMPLE: figures of the real binary in a
// pseudo-terminal of 80x25: the bytes of the first main screen and of one
// colour key, the CPU time used while waiting 2 s for a key, and the time
// from process start to the first complete main screen, beside a bare
// process that writes the same bytes.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Reads until quiet for quietMs; returns what came.
std::string Drain(int fd, int quietMs) {
  std::string got;
  for (;;) {
    struct pollfd ready {
      fd, POLLIN, 0
    };
    if (poll(&ready, 1, quietMs) <= 0) return got;
    char bytes[8192];
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) return got;
    got.append(bytes, static_cast<size_t>(n));
  }
}

// Reads until the output holds marker; the time it took from start.
double ReadUntil(int fd, const std::string& marker, Clock::time_point start, std::string& got) {
  while (got.find(marker) == std::string::npos) {
    struct pollfd ready {
      fd, POLLIN, 0
    };
    if (poll(&ready, 1, 5000) <= 0) return -1;
    char bytes[8192];
    ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) return -1;
    got.append(bytes, static_cast<size_t>(n));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

pid_t Spawn(int& master, const char* directory, const char* program, const std::string* bytes) {
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (bytes != nullptr) {  // the bare process: the same bytes, nothing else
      (void)!write(1, bytes->data(), bytes->size());
      _exit(0);
    }
    if (chdir(directory) != 0) _exit(121);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(122);
  }
  return pid;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TINTWELL MAKE-SAMPLE\n", argv[0]);
    return 2;
  }
  char program[PATH_MAX];
  if (realpath(argv[1], program) == nullptr) return 1;
  argv[1] = program;  // the run changes directory
  char directory[] = "/tmp/tintwell-figures-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  std::string make = std::string(argv[2]) + " " + directory + "/VORLUND.EXE";
  if (std::system(make.c_str()) != 0) return 1;

  // The last text of the main screen, in drawing order: the preview's "ready".
  const std::string marker = "ready";
  const int runs = 20;
  double programMs = 0, bareMs = 0;
  std::string firstScreen;
  for (int i = 0; i < runs; ++i) {
    int master = -1;
    Clock::time_point start = Clock::now();
    pid_t pid = Spawn(master, directory, argv[1], nullptr);
    std::string got;
    programMs += ReadUntil(master, marker, start, got);
    got += Drain(master, 200);
    if (i == 0) firstScreen = got;
    if (i == runs - 1) {
      double before = CpuMs(pid);
      Drain(master, 2000);
      double waiting = CpuMs(pid) - before;
      (void)!write(master, "c", 1);
      std::string key = Drain(master, 300);
      std::printf("bytes for the first main screen:   %zu\n", firstScreen.size());
      std::printf("bytes for one colour key (C):      %zu\n", key.size());
      std::printf("CPU time while waiting 2 s:        %.0f ms\n", waiting);
    }
    kill(pid, SIGTERM);
    Drain(master, 100);
    waitpid(pid, nullptr, 0);
    close(master);
  }
  for (int i = 0; i < runs; ++i) {
    int master = -1;
    Clock::time_point start = Clock::now();
    pid_t pid = Spawn(master, directory, argv[1], &firstScreen);
    std::string got;
    bareMs += ReadUntil(master, marker, start, got);
    Drain(master, 50);
    waitpid(pid, nullptr, 0);
    close(master);
  }
  std::printf("start to first complete screen:    %.2f ms (mean of %d)\n", programMs / runs, runs);
  std::printf("a bare process, the same bytes:    %.2f ms (mean of %d)\n", bareMs / runs, runs);
  std::string clean = std::string("rm -rf ") + directory;
  return std::system(clean.c_str()) == 0 ? 0 : 1;
}
