// The real tintwell.exe run from a script: standard input, output and error
// are pipes, no console is touched, and every line ends in CR LF.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flow/options.h"
#include "sample_target.h"
#include "support/sample_scheme.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using test_support::TempDir;

// Given -1, MultiByteToWideChar counts the end mark too: for "--get" the buffer is 6 wide, n is 6
// and the text is cut to 5. UTF-16 never needs more units than UTF-8 has bytes, so the buffer is
// large enough. A failed conversion gives an empty string.
std::wstring WideText(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), int(wide.size()));
  wide.resize(n > 0 ? size_t(n - 1) : 0);
  return wide;
}

// What one run left behind. The status stays 9999 when the program couldn't be started, so that
// can't pass for success.
struct Piped {
  DWORD status = 9999;
  std::string out;
  std::string err;
};

// Reads to the end of the pipe, which comes only when each write handle to it is closed, this
// process's own included.
std::string Drain(HANDLE pipe) {
  std::string text;
  char bytes[4096];
  DWORD got = 0;
  while (ReadFile(pipe, bytes, sizeof bytes, &got, nullptr) != 0 && got > 0)
    text.append(bytes, got);
  return text;
}

// Runs tintwell.exe in dir with these arguments and input on a pipe.
Piped RunExe(const TempDir& dir, const std::string& arguments, const std::string& input = "") {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  Piped run;
  if (CreatePipe(&inRead, &inWrite, &inherit, 0) == 0 ||
      CreatePipe(&outRead, &outWrite, &inherit, 0) == 0 ||
      CreatePipe(&errRead, &errWrite, &inherit, 0) == 0) {
    ADD_FAILURE() << "no pipes";
    return run;
  }
  // The pipes are inheritable for the child's sake, but this side's ends must not pass to it: a
  // child with its own copy of inWrite would never see its input end.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  // The program to run is given separately, so this first word only fills the name's place before
  // the arguments. CreateProcessW may write to the command line, so it needs a buffer that can be
  // changed.
  std::wstring command = L"tintwell.exe " + WideText(arguments);
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(WideText(TINTWELL_EXE).c_str(), command.data(), nullptr, nullptr,
                                TRUE, 0, nullptr, WideText(dir.path()).c_str(), &startup, &process);
  // A started child has its own copies by now. Keeping outWrite or errWrite open here would make
  // Drain wait forever.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (started == 0) {
    ADD_FAILURE() << "cannot start " << TINTWELL_EXE;
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
  }
  DWORD written = 0;
  if (!input.empty()) WriteFile(inWrite, input.data(), DWORD(input.size()), &written, nullptr);
  CloseHandle(inWrite);
  // Small outputs: the pipes' buffers hold them until the process ends.
  WaitForSingleObject(process.hProcess, 30000);
  run.out = Drain(outRead);
  run.err = Drain(errRead);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(outRead);
  CloseHandle(errRead);
  return run;
}

const std::vector<uint8_t> kTarget = sample::MakeTarget(20000);

const std::string kScheme = test_support::SampleScheme("\r\n");

// The target with these eight colors, border third and emphasis fourth. Setting border to light
// red (12) and emphasis to 9 gives 1, 1, 12, 9, 7, 11, 12, 10.
std::vector<uint8_t> Colored(std::initializer_list<uint8_t> colors) {
  return test_support::ColoredTarget(20000, colors);
}

TEST(WinScript, GetAndSetThroughPipesWithCrLfLines) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  Piped got = RunExe(dir, "--get");
  EXPECT_EQ(got.status, 0u);
  EXPECT_EQ(got.out, kScheme);
  EXPECT_EQ(got.err, "");

  Piped set = RunExe(dir, "--set border=light-red,emphasis=9 --keep");
  EXPECT_EQ(set.status, 0u) << set.err;
  EXPECT_EQ(set.out, "Saved VORLUND.EXE; the original is kept as VORLUND.OLD.\r\n");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Colored({1, 1, 12, 9, 7, 11, 12, 10}));
  EXPECT_EQ(dir.Read("VORLUND.OLD"), kTarget);
  EXPECT_EQ(RunExe(dir, "--get=emphasis").out, "Light blue\r\n");

  // The scheme --get wrote, CR LF and all, copies the colours back.
  Piped copied = RunExe(dir, "--set-from -", kScheme);
  EXPECT_EQ(copied.status, 0u) << copied.err;
  EXPECT_EQ(copied.out, "Saved VORLUND.EXE.\r\n");
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  Piped again = RunExe(dir, "--set-from -", kScheme);
  EXPECT_EQ(again.status, 0u);
  EXPECT_EQ(again.out, "VORLUND.EXE already has these colors.\r\n");
}

// A 1.44 MB FAT12 floppy holding file in \GAMES\VORLUND\VORLUND.EXE, laid
// out here byte by byte as a formatter would (contiguous clusters).
std::vector<uint8_t> Floppy(const std::vector<uint8_t>& file) {
  // Zeros mark what isn't laid out below: free clusters in the FATs and the end of each
  // directory's entries.
  std::vector<uint8_t> disk(2880 * 512, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    disk[at] = uint8_t(v);
    disk[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'T', 'E', 'S', 'T', ' ', ' ', ' ', ' '};
  std::memcpy(disk.data(), boot, sizeof boot);
  // These numbers fix where the rest goes: 1 reserved sector and 2 FATs of 9 put the root
  // directory at sector 19, and its 224 entries of 32 bytes take 14 sectors, so cluster 2 is at
  // sector 33. The constants root and data repeat those results and must follow any change here.
  put16(11, 512);
  disk[13] = 1;  // sectors per cluster
  put16(14, 1);  // reserved
  disk[16] = 2;  // FATs
  put16(17, 224);
  put16(19, 2880);
  disk[21] = 0xF0;
  put16(22, 9);
  put16(24, 18);
  put16(26, 2);
  disk[38] = 0x29;
  std::memcpy(&disk[54], "FAT12   ", 8);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  // Clusters: 2 GAMES, 3 VORLUND, 4.. the file.
  uint32_t fileClusters = uint32_t((file.size() + 511) / 512);
  // 20,000 bytes round up to 40 clusters, so the file runs from cluster 4 to 43.
  uint32_t last = 3 + fileClusters;
  auto setFat = [&](uint32_t cluster, uint32_t value) {
    for (size_t copy = 0; copy < 2; ++copy) {
      // Entries are 12 bits, two in three bytes, so each write keeps the 4 bits that belong to its
      // neighbor. Cluster 4 has the low 12 bits at offset 6 and cluster 5 the high 12 at offset 7,
      // so they share byte 7.
      size_t at = 512 + copy * 9 * 512 + cluster * 3 / 2;
      uint32_t pair = disk[at] | disk[at + 1] << 8;
      pair = (cluster & 1) != 0 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | value;
      put16(at, pair);
    }
  };
  // Entries 0 and 1 stand for no cluster; the low byte of the first repeats the 0xF0 at byte 21 of
  // the boot sector. The two directories take one cluster each, so their entries end the chain at
  // once.
  setFat(0, 0xFF0);
  setFat(1, 0xFFF);
  setFat(2, 0xFFF);
  setFat(3, 0xFFF);
  for (uint32_t c = 4; c <= last; ++c) setFat(c, c == last ? 0xFFF : c + 1);
  const size_t root = 19 * 512;
  const size_t data = 33 * 512;  // cluster 2
  // Fills one 32-byte directory entry. The name must be exactly 11 characters, 8 + 3 padded with
  // spaces and without the dot; directories give their size as 0.
  auto entry = [&](size_t at, const char* name, uint8_t attributes, uint32_t first, uint32_t size) {
    std::memcpy(&disk[at], name, 11);
    disk[at + 11] = attributes;
    put16(at + 24, 0x5A21);  // a date in 2025
    put16(at + 26, first);
    put32(at + 28, size);
  };
  entry(root, "GAMES      ", 0x10, 2, 0);
  entry(data, ".          ", 0x10, 2, 0);
  // A parent that is the root is written as cluster 0; VORLUND's own ".." names cluster 2, GAMES.
  entry(data + 32, "..         ", 0x10, 0, 0);
  entry(data + 64, "VORLUND    ", 0x10, 3, 0);
  entry(data + 512, ".          ", 0x10, 3, 0);
  entry(data + 512 + 32, "..         ", 0x10, 2, 0);
  entry(data + 512 + 64, "VORLUND EXE", 0x20, 4, uint32_t(file.size()));
  // Cluster n lies at data + (n - 2) * 512, so cluster 4 is two sectors in.
  std::memcpy(&disk[data + 2 * 512], file.data(), file.size());
  return disk;
}

TEST(WinScript, GetAndSetInsideADiskImage) {
  TempDir dir;
  dir.Write("floppy.img", Floppy(kTarget));
  Piped got = RunExe(dir, "--image floppy.img -C \\games\\vorlund --get");
  EXPECT_EQ(got.status, 0u) << got.err;
  EXPECT_EQ(got.out, kScheme);

  Piped set = RunExe(dir, "--image floppy.img -C /GAMES/VORLUND --set border=red --keep");
  EXPECT_EQ(set.status, 0u) << set.err;
  EXPECT_EQ(set.out,
            "Saved floppy.img:/GAMES/VORLUND/VORLUND.EXE; the original is kept as "
            "VORLUND.OLD.\r\n");
  EXPECT_EQ(RunExe(dir, "--image floppy.img -C games/vorlund --get border").out, "Red\r\n");
  // The new file is a new entry over new clusters; the original stays.
  std::vector<uint8_t> image = dir.Read("floppy.img");
  const std::vector<uint8_t> changed = Colored({1, 1, 4, 14, 7, 11, 12, 10});
  // Searching for a file as one run of bytes works only if its clusters are contiguous, as Floppy
  // lays them and as is expected of the new file.
  EXPECT_NE(std::search(image.begin(), image.end(), changed.begin(), changed.end()), image.end());
  EXPECT_NE(std::search(image.begin(), image.end(), kTarget.begin(), kTarget.end()), image.end());

  Piped refused = RunExe(dir, "--image floppy.img -C /GAMES/ELSEWHERE --get");
  EXPECT_EQ(refused.status, 2u);
  EXPECT_EQ(refused.err,
            "tintwell: floppy.img: /GAMES/ELSEWHERE: no such directory in the image.\r\n");
}

// Another program holding the image until the object ends: what it said
// once it had opened it ("held", or "refused N").
class HeldImage {
 public:
  // Returns once the holder has said its line, so the file is by then open or refused. If a pipe
  // or the process fails, said stays empty and the test's check for "held" stops it.
  HeldImage(const TempDir& dir, const std::string& name, const char* mode) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead, outWrite;
    if (CreatePipe(&inRead, &input_, &inherit, 0) == 0 ||
        CreatePipe(&output_, &outWrite, &inherit, 0) == 0) {
      return;
    }
    // Neither the holder nor a tintwell.exe that RunExe starts meanwhile may inherit input_: with
    // another copy open, closing this one would not end the holder's input.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"win_hold_open.exe " + WideText(name) + L" " + WideText(mode);
    const BOOL started =
        CreateProcessW(WideText(TINTWELL_HOLDER).c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, WideText(dir.path()).c_str(), &startup, &process_);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (started == 0) return;
    char byte = 0;
    DWORD got = 0;
    // Only one line is read, since the holder keeps its output open until it is released and
    // waiting for the end would hang. The CR that text output adds is dropped.
    while (ReadFile(output_, &byte, 1, &got, nullptr) != 0 && got == 1 && byte != '\n') {
      if (byte != '\r') said += byte;
    }
  }
  // Input closes first and the wait comes after, so the holder has normally exited and freed the
  // file before the code after the block runs. hProcess is null when nothing was started.
  ~HeldImage() {
    CloseHandle(input_);  // its end of input lets go of the file
    if (process_.hProcess != nullptr) {
      WaitForSingleObject(process_.hProcess, 10000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(output_);
  }
  HeldImage(const HeldImage&) = delete;
  HeldImage& operator=(const HeldImage&) = delete;
  std::string said;

 private:
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  PROCESS_INFORMATION process_{};
};

// An emulator that takes no lock but opens the image for writing, sharing
// it: the share modes keep this program and it apart, whichever came
// first. A reader keeps nobody out.
TEST(WinScript, AnotherProgramWritingTheImageAndThisOneKeepEachOtherOut) {
  TempDir dir;
  dir.Write("floppy.img", Floppy(kTarget));
  const std::vector<uint8_t> before = dir.Read("floppy.img");
  const std::string inUse = "tintwell: floppy.img is in use by another program.\r\n";
  {
    HeldImage writer(dir, "floppy.img", "write");
    ASSERT_EQ(writer.said, "held");
    // The holder shares writing, but its write access clashes with this program's refusal to share
    // it, so both attempts end before any byte changes.
    Piped set = RunExe(dir, "--image floppy.img -C /GAMES/VORLUND --set border=red");
    EXPECT_EQ(set.status, 2u);
    EXPECT_EQ(set.err, inUse);
    Piped kept = RunExe(dir, "--image floppy.img -C /GAMES/VORLUND --keep --set border=red");
    EXPECT_EQ(kept.status, 2u);
    EXPECT_EQ(kept.err, inUse);
    EXPECT_EQ(dir.Read("floppy.img"), before);
  }
  {
    HeldImage reader(dir, "floppy.img", "read");
    ASSERT_EQ(reader.said, "held");
    Piped got = RunExe(dir, "--image floppy.img -C /GAMES/VORLUND --get border");
    EXPECT_EQ(got.status, 0u) << got.err;
    EXPECT_EQ(got.out, "White\r\n");
    Piped set = RunExe(dir, "--image floppy.img -C /GAMES/VORLUND --set border=red");
    EXPECT_EQ(set.status, 0u) << set.err;
  }
  EXPECT_EQ(RunExe(dir, "--image floppy.img -C /GAMES/VORLUND --get border").out, "Red\r\n");
}

TEST(WinScript, UsageErrorsAre2AndFileProblems1WithCrLfLines) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kTarget);
  const std::string tryHelp = "Try 'tintwell --help' for more information.\r\n";
  Piped usage = RunExe(dir, "--set bw-background=whit");
  EXPECT_EQ(usage.status, 2u);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "tintwell: unknown color 'whit'; did you mean 'White'?\r\n" + tryHelp);

  Piped badLine = RunExe(dir, "--set-from -", "border=White\r\nreports=mauve\r\n");
  EXPECT_EQ(badLine.status, 2u);
  EXPECT_EQ(badLine.err, "tintwell: -:2: unknown color 'mauve'.\r\n" + tryHelp);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);

  // A missing file is no usage error, so the hint about --help is left out.
  TempDir empty;
  Piped missing = RunExe(empty, "--get");
  EXPECT_EQ(missing.status, 1u);
  EXPECT_EQ(missing.err, "tintwell: VORLUND.EXE: not found.\r\n");
}

// Reading alone takes a read-only target; hidden and system ones stay
// unfound, and each refusal says which it is.
TEST(WinScript, GetReadsAReadOnlyTargetButNoHiddenOrSystemOne) {
  // The status is what --get gives; --set exits with 1 in all three cases, and setLine is its
  // message.
  struct Case {
    DWORD attributes;
    DWORD status;
    std::string setLine;
  } cases[] = {
      {FILE_ATTRIBUTE_READONLY, 0, "tintwell: VORLUND.EXE: read-only (marked read-only).\r\n"},
      {FILE_ATTRIBUTE_HIDDEN, 1, "tintwell: VORLUND.EXE: hidden or system file.\r\n"},
      {FILE_ATTRIBUTE_SYSTEM, 1, "tintwell: VORLUND.EXE: hidden or system file.\r\n"}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kTarget);
    std::wstring path = WideText(dir.path() + "\\VORLUND.EXE");
    ASSERT_NE(SetFileAttributesW(path.c_str(), c.attributes), 0);
    Piped got = RunExe(dir, "--get border");
    EXPECT_EQ(got.status, c.status) << c.attributes << got.err;
    EXPECT_EQ(got.out, c.status == 0 ? "White\r\n" : "") << c.attributes;
    Piped set = RunExe(dir, "--set border=red");
    EXPECT_EQ(set.status, 1u) << c.attributes;
    EXPECT_EQ(set.err, c.setLine);
    // DeleteFile refuses a read-only file, so the attribute is cleared before the directory goes
    // away.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kTarget);
  }
}

}  // namespace
}  // namespace tintwell
