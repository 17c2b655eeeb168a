// vm-disk-figures TINTWELL NBD-FLOOR MAKE-SAMPLE: `tintwell --get` on a
// 2 GiB qcow2 disk holding the target two directories down, against the
// least a libnbd client does (nbd-floor: qemu-nbd started read-only, 4 KiB
// read, ended) and against qemu-io reading 4 KiB in its own process, each
// run interleaved with the others; printed as a Markdown table.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "vm-disk-figures: %s\n", what.c_str());
  std::exit(1);
}

// Wall time of one run, exec to exit, its output thrown away; it must
// succeed.
double RunMs(const std::string& directory, const std::vector<std::string>& command) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Changing directory in the child leaves the parent where it was, and lets the command name
    // disk.qcow2 relative to the scratch directory.
    if (chdir(directory.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit leaves the stdio buffers copied from the parent
    // unflushed, and the nonzero status makes the parent stop through Fail.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  // A run ended by a signal has no exit status to read, so WIFEXITED is asked first; either way
  // the figures are given up rather than printed with a failed run among them.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("failed: " + command[0]);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Sorts its own copy, so the caller keeps its order. With 30 values it averages sorted items 14
// and 15, counted from 0; the list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Needs at least one value, since the end iterator of an empty list can't be read.
double Min(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// Divides minimum by minimum and median by median, never one by the other. Minimums of 12 ms
// against 8 ms print as 1.50x, so above 1 means slower than the column's reference.
std::string Row(const char* what, const std::vector<double>& times,
                const std::vector<double>& floor, const std::vector<double>& qemuIo) {
  char text[256];
  std::snprintf(text, sizeof text,
                "| %s | %.1f ms (%.1f ms) | %.2fx (%.2fx) | %.2fx (%.2fx) |\n", what, Min(times),
                Median(times), Min(times) / Min(floor), Median(times) / Median(floor),
                Min(times) / Min(qemuIo), Median(times) / Median(qemuIo));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s TINTWELL NBD-FLOOR MAKE-SAMPLE\n", argv[0]);
    return 2;
  }
  std::string paths[3];
  for (int i = 0; i < 3; ++i) {
    char path[PATH_MAX];
    // Made absolute because each run starts in the scratch directory, where a relative path would
    // no longer lead to the program.
    if (realpath(argv[i + 1], path) == nullptr) Fail(std::string("no such file: ") + argv[i + 1]);
    paths[i] = path;
  }
  // A writable array, as mkdtemp puts the chosen name over the X's in place.
  char directory[] = "/tmp/tintwell-vm-figures-XXXXXX";
  if (mkdtemp(directory) == nullptr) Fail("no scratch directory");
  const std::string dir = directory;
  // The && chain stops at the first step that fails and hands its status to std::system. Only
  // standard output is discarded, so the tools' own error messages still show.
  const std::string made =
      "export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1; cd " + dir + " && (" + paths[2] +
      " VORLUND.EXE && truncate -s 2G disk.img && mkfs.fat -F 32 disk.img && mmd -i disk.img "
      "::/GAMES ::/GAMES/VORLUND && mcopy -i disk.img VORLUND.EXE ::/GAMES/VORLUND/ && "
      "qemu-img convert -f raw -O qcow2 disk.img disk.qcow2 && rm disk.img) >/dev/null";
  if (std::system(made.c_str()) != 0) Fail("cannot make the disk (mkfs.fat, mtools, qemu-img)");
  const std::vector<std::string> get = {paths[0], "--image", "disk.qcow2", "-C", "/GAMES/VORLUND",
                                        "--get"};
  const std::vector<std::string> floor = {paths[1], "qcow2", "disk.qcow2"};
  const std::vector<std::string> qemuIo = {"qemu-io", "-r", "-f", "qcow2", "-c", "read 0 4k",
                                           "disk.qcow2"};
  const int runs = 30;
  std::vector<double> gets, floors, qemuIos;
  // Taking turns spreads a slow spell of the machine over all three commands instead of charging
  // it to one.
  for (int i = 0; i < runs; ++i) {
    gets.push_back(RunMs(dir, get));
    floors.push_back(RunMs(dir, floor));
    qemuIos.push_back(RunMs(dir, qemuIo));
  }
  std::printf(
      "\n| a 2 GiB qcow2, exec to exit | min (median) | to the libnbd client | to qemu-io |\n");
  std::printf("|---|---|---|---|\n");
  std::printf("%s", Row("`tintwell --get`, /GAMES/VORLUND", gets, floors, qemuIos).c_str());
  // Measured against itself, so its first ratio is 1.00x by construction.
  std::printf("%s", Row("libnbd client: qemu-nbd read-only, 4 KiB", floors, floors, qemuIos).c_str());
  std::printf("%s", Row("`qemu-io -r -c 'read 0 4k'`", qemuIos, floors, qemuIos).c_str());
  std::printf("\nRuns: %d of each, interleaved; ratios of the minimums (of the medians).\n", runs);
  return std::system(("rm -rf " + dir).c_str()) == 0 ? 0 : 1;
}
