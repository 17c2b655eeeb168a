// The disks of virtual machines through qemu-nbd: the real program run on
// qcow2, VDI, VMDK and VHDX disks that qemu-img made from a FAT disk built
// with sfdisk, mkfs.fat and mtools, and judged by QEMU's own tools (qemu-img
// check and convert, qemu-io) and by fsck.fat and mtype on what qemu-img
// converts back to raw.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/posix_io.h"
#include "fat/fat_image_support.h"
#include "sample_target.h"
#include "support/held_open.h"

namespace {

using fat_test::Output;
using fat_test::Quote;
using fat_test::ReadFileBytes;

// Where the FAT partition starts on the disk, as fdisk aligns it: 1 MiB.
constexpr unsigned kOffset = 2048;

struct Format {
  const char* name;     // for the test's messages
  const char* qemu;     // as qemu-img names it
  const char* options;  // for qemu-img convert
  const char* file;
  bool checked;  // qemu-img check knows the format
};

const Format kFormats[] = {
    {"qcow2", "qcow2", "", "dos.qcow2", true},
    {"VDI", "vdi", "", "dos.vdi", true},
    {"VMDK monolithicSparse", "vmdk", "", "dos.vmdk", false},
    {"VMDK twoGbMaxExtentSparse", "vmdk", "-o subformat=twoGbMaxExtentSparse", "split.vmdk", false},
    {"VMDK monolithicFlat", "vmdk", "-o subformat=monolithicFlat", "flat.vmdk", false},
    {"VHDX", "vhdx", "", "dos.vhdx", true},
};

std::string Check(const Output& out) {
  return out.status == 0 ? "" : "status " + std::to_string(out.status) + ": " + out.text;
}

// What fsck.fat may say after a cut, as on a raw image: clusters no file
// claims, FAT copies caught between two writes, FSInfo's count unknown.
bool Benign(const std::string& line) {
  static const std::regex kBenign(
      "Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)\\.|"
      "FATs differ but appear to be intact\\.|  Using first FAT\\.|"
      "Free cluster summary uninitialized.*|Leaving filesystem unchanged\\.");
  return std::regex_match(line, kBenign);
}

// A file of /proc/pid, empty once the process is gone. Read by read(2)
// rather than a stream: a process that ends between the open and the read
// fails the read with ESRCH, which a filebuf throws.
std::string ProcText(pid_t pid, const char* name) {
  const int fd = base::OpenFd(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY);
  if (fd < 0) return "";
  char text[16384];  // more than any of these files holds
  bool failed = false;
  const size_t got = base::ReadUpTo(fd, text, sizeof text, failed);
  close(fd);
  return failed ? "" : std::string(text, got);
}

// Every qemu-nbd running, as /proc shows them.
std::vector<pid_t> QemuNbds() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    if (ProcText(pid, "comm") == "qemu-nbd\n") found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// qemu-nbd, this program's child; 0 when none.
pid_t QemuNbdOf(pid_t parent) {
  pid_t found = 0;
  for (pid_t pid : QemuNbds()) {
    const std::string line = ProcText(pid, "stat");
    const size_t close = line.rfind(')');
    char state = 0;
    long ppid = 0;
    if (close != std::string::npos &&
        std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent) {
      found = pid;
    }
  }
  return found;
}

// Whether qemu-nbd pid serves its disk for writing: it was not started
// read-only.
bool ServesForWriting(pid_t pid) {
  const std::string line = ProcText(pid, "cmdline");
  return !line.empty() && line.find(std::string("--read-only\0", 12)) == std::string::npos;
}

// Until pid has ended (or is a zombie no one reaps).
void AwaitEnd(pid_t pid) {
  for (int tries = 0; tries < 500; ++tries) {
    std::istringstream status(ProcText(pid, "status"));
    std::string line;
    bool zombie = false;
    bool alone = false;
    bool any = false;
    while (std::getline(status, line)) {
      any = true;
      if (line.rfind("State:", 0) == 0) zombie = line.find("Z (zombie)") != std::string::npos;
      if (line.rfind("Threads:", 0) == 0) alone = line == "Threads:\t1";
    }
    if (!any) return;
    // A killed leader turns zombie while its other threads still end, and
    // they hold its files, and so QEMU's locks, until the last is gone.
    if (zombie && alone) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "process " << pid << " did not end";
}

class VmDisks : public testing::Test {
 protected:
  void SetUp() override {
    FAT_TEST_NEED_TOOLS();
    if (Shell("command -v qemu-img && command -v qemu-nbd && command -v qemu-io").status != 0) {
      if (std::getenv("TINTWELL_REQUIRE_FAT") != nullptr) FAIL() << "qemu-utils missing";
      GTEST_SKIP() << "qemu-utils missing";
    }
    // The target as the program sets it in a directory: what it must write
    // in every disk too.
    ASSERT_TRUE(tintwell::sample::WriteFile(Path("VORLUND.EXE"), original_));
    ASSERT_EQ(Check(Shell(Program() + " -C " + Quote(dir_.Path("")) + " --set border=red")), "");
    red_ = ReadFileBytes(Path("VORLUND.EXE"));
    ASSERT_EQ(Check(Shell(Program() + " -C " + Quote(dir_.Path("")) + " --keep --set border=blue")),
              "");
    blue_ = ReadFileBytes(Path("VORLUND.EXE"));
    ASSERT_NE(red_, original_);
    ASSERT_NE(blue_, red_);
    ASSERT_TRUE(tintwell::sample::WriteFile(Path("VORLUND.EXE"), original_));
    fat_test::WriteFileBytes(Path("NOTES.TXT"), notes_);
    // A 40 MiB disk with one FAT16 partition.
    ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) +
                          " && truncate -s 40M raw.img && echo 'start=2048, type=6' | sfdisk -q "
                          "raw.img && mkfs.fat -F 16 --offset 2048 raw.img >/dev/null && mmd -i "
                          "raw.img@@1M ::/GAMES && mcopy -i raw.img@@1M VORLUND.EXE ::/GAMES/ && "
                          "mcopy -i raw.img@@1M NOTES.TXT ::/GAMES/")),
              "");
    fat_test::WriteFileBytes(Path("neighbour.bin"), notes_);
  }

  static Output Shell(const std::string& command) { return fat_test::Run(command); }
  static std::string Program() { return TINTWELL_BINARY; }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  std::string Make(const Format& format) {
    const Output made = Shell("cd " + Quote(dir_.Path("")) + " && rm -f " + format.file +
                              " && qemu-img convert -f raw -O " + format.qemu + " " +
                              format.options + " raw.img " + format.file);
    EXPECT_EQ(Check(made), "");
    return Path(format.file);
  }

  // The program on the disk's /GAMES, with env before it.
  Output Tintwell(const std::string& disk, const std::string& arguments,
                  const std::string& env = "") {
    return Shell(env + " " + Program() + " --image " + Quote(disk) + " -C /GAMES " + arguments);
  }

  // The disk as qemu-img converts it to raw, for Type and Complaints.
  void Convert(const std::string& disk, const char* format) {
    EXPECT_EQ(Check(Shell("qemu-img convert -f " + std::string(format) + " -O raw " + Quote(disk) +
                          " " + Quote(Path("judged.raw")))),
              "");
  }

  // A file of the FAT volume in the disk last converted.
  std::vector<uint8_t> Type(const std::string& name) {
    const std::string raw = Path("judged.raw");
    Output typed = Shell("mtype -i " + Quote(raw) + "@@" + std::to_string(kOffset * 512) + " " +
                         Quote("::/GAMES/" + name) + " > " + Quote(Path("typed.bin")));
    if (typed.status != 0) return {};
    return ReadFileBytes(Path("typed.bin"));
  }

  // fsck.fat -n on the partition of the disk as last converted: the lines
  // it says beyond the allowed ones.
  std::vector<std::string> Complaints(bool afterCut) {
    const std::string volume = Path("partition.img");
    EXPECT_EQ(Check(Shell("dd status=none bs=1M skip=" + std::to_string(kOffset * 512 >> 20) +
                          " if=" + Quote(Path("judged.raw")) + " of=" + Quote(volume))),
              "");
    int status = -1;
    std::vector<std::string> said = dir_.FsckComplaints(volume, &status);
    std::vector<std::string> left;
    for (const std::string& line : said) {
      if (!afterCut || !Benign(line)) left.push_back(line);
    }
    if (!afterCut) {
      EXPECT_EQ(status, 0);
    }
    return left;
  }

  // qemu-img check: clean, or after a cut no worse than leaked clusters.
  void ExpectChecked(const Format& format, const std::string& disk, bool afterCut) {
    if (!format.checked) return;
    const Output checked =
        Shell("qemu-img check -f " + std::string(format.qemu) + " " + Quote(disk));
    if (afterCut) {
      EXPECT_TRUE(checked.status == 0 || checked.status == 3) << checked.text;
    } else {
      EXPECT_EQ(checked.status, 0) << checked.text;
    }
  }

  // A disk that is only read: --get reads it, a save gets the read-only
  // cause with status 1, and disk and files stay as they were.
  void ExpectReadOnly(const std::string& disk, const std::vector<std::string>& files) {
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& file : files) before.push_back(ReadFileBytes(file));
    EXPECT_EQ(Tintwell(disk, "--get border").text, "White\n");
    const Output saved = Tintwell(disk, "--set border=red");
    EXPECT_EQ(saved.status, 1);
    EXPECT_EQ(saved.text, "tintwell: " + disk +
                              ":/GAMES/VORLUND.EXE: read-only (the disk image can't be written).\n");
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(ReadFileBytes(files[i]), before[i]) << files[i];
    }
  }

  fat_test::ImageDir dir_;
  std::vector<uint8_t> original_ = tintwell::sample::MakeTarget(30000);
  std::vector<uint8_t> notes_ = fat_test::Pattern(5000, 9);
  std::vector<uint8_t> red_, blue_;
};

TEST_F(VmDisks, EveryFormatIsReadAndSavedAsARawDiskWouldBe) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string disk = Make(format);
    Output got = Tintwell(disk, "--get border");
    EXPECT_EQ(got.status, 0) << got.text;
    EXPECT_EQ(got.text, "White\n");
    // --set, then --set --keep: the save K makes on the screen.
    got = Tintwell(disk, "--set border=red");
    EXPECT_EQ(got.text, "Saved " + disk + ":/GAMES/VORLUND.EXE.\n");
    ExpectChecked(format, disk, false);
    Convert(disk, format.qemu);
    EXPECT_EQ(Type("VORLUND.EXE"), red_);
    got = Tintwell(disk, "--keep --set border=blue");
    EXPECT_EQ(got.text,
              "Saved " + disk + ":/GAMES/VORLUND.EXE; the original is kept as VORLUND.OLD.\n");
    ExpectChecked(format, disk, false);
    Convert(disk, format.qemu);
    EXPECT_EQ(Type("VORLUND.EXE"), blue_);
    EXPECT_EQ(Type("VORLUND.OLD"), red_);
    EXPECT_EQ(Type("NOTES.TXT"), notes_);
    EXPECT_EQ(Complaints(false), std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(Path("neighbour.bin")), notes_);
    // qemu-nbd ended with the program: nothing holds QEMU's lock.
    EXPECT_EQ(Check(Shell("qemu-io -f " + std::string(format.qemu) + " -c 'read 0 512' " +
                          Quote(disk) + " >/dev/null")),
              "");
  }
}

TEST_F(VmDisks, AnOverlayIsWrittenAndItsBaseIsNot) {
  const std::string base = Make(kFormats[0]);
  ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) +
                        " && qemu-img create -q -f qcow2 -b dos.qcow2 -F qcow2 top.qcow2")),
            "");
  const std::vector<uint8_t> before = ReadFileBytes(base);
  const Output saved = Tintwell(Path("top.qcow2"), "--set border=red");
  EXPECT_EQ(saved.text, "Saved " + Path("top.qcow2") + ":/GAMES/VORLUND.EXE.\n");
  EXPECT_EQ(ReadFileBytes(base), before) << "the base changed";
  ExpectChecked(kFormats[0], Path("top.qcow2"), false);
  Convert(Path("top.qcow2"), "qcow2");
  EXPECT_EQ(Type("VORLUND.EXE"), red_);
  Convert(base, "qcow2");
  EXPECT_EQ(Type("VORLUND.EXE"), original_);
}

// A kind QEMU opens only for reading (a sparse VMDK of version 3, as qemu-io
// says): --get reads it, a save gets the read-only guidance.
// A dry run reads the disk through a read-only qemu-nbd, yet refuses only
// what a save would.
TEST_F(VmDisks, ADryRunSaysWhatASaveWouldChangeAndWritesNothing) {
  const std::string disk = Make(kFormats[0]);
  const std::vector<uint8_t> before = ReadFileBytes(disk);
  const Output dry = Tintwell(disk, "-n --set border=red");
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.text, "border: White -> Red\nNothing was written (dry run).\n");
  EXPECT_EQ(ReadFileBytes(disk), before);
}

TEST_F(VmDisks, AKindQemuOnlyReadsIsReadOnly) {
  const std::string disk = Make(kFormats[2]);
  ASSERT_EQ(Check(Shell("printf '\\003' | dd of=" + Quote(disk) +
                        " bs=1 seek=4 conv=notrunc status=none")),
            "");
  const Output written = Shell("qemu-io -f vmdk -c 'write 0 512' " + Quote(disk));
  ASSERT_NE(written.text.find("must be read only"), std::string::npos) << written.text;
  ExpectReadOnly(disk, {disk});
}

TEST_F(VmDisks, RefusedWithOneLineAndNothingWritten) {
  const std::string vdi = Make(kFormats[1]);
  const std::string qcow2 = Make(kFormats[0]);
  const std::string flat = Make(kFormats[4]);
  const std::string missing =
      " is a VDI disk; reading it needs qemu-nbd (Debian: qemu-utils) and libnbd (libnbd0), or "
      "convert it: qemu-img convert -O raw " +
      vdi + " " + Path("dos.img") + ".";
  // Each case makes its disk in the scratch directory from the ones above.
  struct Case {
    const char* what;
    std::string make;
    std::string disk;
    std::string env;
    std::string says;
  };
  const std::string flatDescriptor = "sed 's|\"flat-flat.vmdk\"|\"%s\"|' flat.vmdk > odd.vmdk";
  auto extent = [&](const std::string& name) {
    std::string command = flatDescriptor;
    command.replace(command.find("%s"), 2, name);
    return command;
  };
  const Case cases[] = {
      {"no qemu-nbd on the path", "true", vdi, "PATH=/nonexistent", missing},
      {"libnbd not loadable", "true", vdi, "TINTWELL_TEST_LIBNBD=libnbd-missing.so.0", missing},
      // The older AES kind, set in the header of a copy (making a LUKS one
      // takes seconds of key stretching); QEMU's own word that it is encrypted.
      {"encrypted",
       "cp dos.qcow2 odd.qcow2 && printf '\\001' | dd of=odd.qcow2 bs=1 seek=35 conv=notrunc "
       "status=none && qemu-img info odd.qcow2 | grep -q 'encrypted: yes'",
       Path("odd.qcow2"), "", " is an encrypted qcow2 disk; this program takes no passphrases."},
      {"backing format not recorded",
       // The backing format's header extension made one QEMU ignores.
       "qemu-img create -q -f qcow2 -b dos.qcow2 -F qcow2 odd.qcow2 && "
       "perl -0777 -pi -e 's/\\xE2\\x79\\x2A\\xCA/\\x12\\x34\\x56\\x78/' odd.qcow2",
       Path("odd.qcow2"), "",
       ": its backing file dos.qcow2 has no format recorded, which QEMU would guess; qemu-img "
       "rebase -u -F FORMAT -b dos.qcow2 " +
           Path("odd.qcow2") + " records it."},
      {"backing given as json:",
       "qemu-img create -q -f qcow2 -b dos.qcow2 -F qcow2 odd.qcow2 && qemu-img rebase -u -F "
       "qcow2 -b 'json:{\"file.filename\":\"dos.qcow2\"}' odd.qcow2",
       Path("odd.qcow2"), "",
       " names json:{\"file.filename\":\"dos.qcow2\"}, which is not a plain local file."},
      {"backing on the network",
       "qemu-img create -q -f qcow2 -b dos.qcow2 -F qcow2 odd.qcow2 && qemu-img rebase -u -F raw "
       "-b nbd://localhost:10809/x odd.qcow2",
       Path("odd.qcow2"), "", " names nbd://localhost:10809/x, which is not a plain local file."},
      {"extent by an absolute path", extent(Path("flat-flat.vmdk")), Path("odd.vmdk"), "",
       ": its extent " + Path("flat-flat.vmdk") + " lies outside the disk's folder."},
      {"extent up out of the directory", extent("../x/flat-flat.vmdk"), Path("odd.vmdk"), "",
       ": its extent ../x/flat-flat.vmdk lies outside the disk's folder."},
      {"extent over a protocol", extent("nbd:localhost:10809"), Path("odd.vmdk"), "",
       " names nbd:localhost:10809, which is not a plain local file."},
      {"backing file gone",
       "cp dos.qcow2 odd.gone && qemu-img create -q -f qcow2 -b odd.gone -F qcow2 odd.qcow2 && "
       "rm odd.gone",
       Path("odd.qcow2"), "",
       ": " + Path("odd.gone") + ", a file of the qcow2 disk, can't be read."},
      // A cluster size no qcow2 has: qemu-nbd's own refusal, in our words.
      {"a header QEMU refuses",
       "cp dos.qcow2 odd.qcow2 && printf '\\050' | dd of=odd.qcow2 bs=1 seek=23 conv=notrunc "
       "status=none && ! qemu-img info odd.qcow2",
       Path("odd.qcow2"), "", ": qemu-nbd could not open this qcow2 disk."},
      // Its data said to start at offset 0: the disk QEMU serves begins with
      // the VDI's own header.
      {"a VDI whose blocks start in its header",
       "cp dos.vdi odd.vdi && printf '\\000\\000\\000\\000' | dd of=odd.vdi bs=1 seek=344 "
       "conv=notrunc status=none",
       Path("odd.vdi"), "",
       ": the VDI disk's header or descriptor is damaged (" + Path("odd.vdi") + ")."},
      {"differencing VDI",
       "cp dos.vdi odd.vdi && printf '\\004' | dd of=odd.vdi bs=1 seek=76 "
       "conv=notrunc status=none",
       Path("odd.vdi"), "",
       " is a differencing VDI, a snapshot that needs its parent disk, which QEMU doesn't open."},
  };
  // What the odd disks name, as it was.
  const std::vector<uint8_t> baseBefore = ReadFileBytes(qcow2);
  const std::vector<uint8_t> extentBefore = ReadFileBytes(Path("flat-flat.vmdk"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) + " && rm -f odd.* && " + c.make)), "");
    const std::vector<uint8_t> before = ReadFileBytes(c.disk);
    for (const char* action : {"--get", "--set border=red"}) {
      const Output out = Tintwell(c.disk, action, c.env);
      EXPECT_EQ(out.status, 2) << action;
      EXPECT_EQ(out.text, "tintwell: " + c.disk + c.says + "\n") << action;
    }
    EXPECT_EQ(ReadFileBytes(c.disk), before);
  }
  EXPECT_EQ(ReadFileBytes(qcow2), baseBefore);
  EXPECT_EQ(ReadFileBytes(Path("flat-flat.vmdk")), extentBefore);
  // The way out the refusal names works.
  ASSERT_EQ(Check(Shell("qemu-img convert -O raw " + vdi + " " + Path("dos.img"))), "");
  EXPECT_EQ(Check(Shell(Program() + " --image " + Path("dos.img") + " -C /GAMES --get border")),
            "");
  static_cast<void>(flat);
}

// Every regular file under the scratch directory but the raw disk the
// others were made from, by name, with its size and the times of its last
// change: what a refused run must leave as it was (a write of any byte,
// even the same one, moves them).
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  const Output listed = fat_test::Run(
      "cd " + Quote(root) +
      " && find . -type f ! -name raw.img ! -name '*.out' -printf '%p %s %T@ %C@\\n'");
  size_t start = 0;
  while (start < listed.text.size()) {
    size_t end = listed.text.find('\n', start);
    if (end == std::string::npos) end = listed.text.size();
    const std::string line = listed.text.substr(start, end - start);
    const size_t space = line.find(' ');
    if (space != std::string::npos) files[line.substr(0, space)] = line.substr(space + 1);
    start = end + 1;
  }
  return files;
}

// Disks made by qemu-img and then edited, as a downloaded disk might be,
// each naming a file it may not: one line, status 2, every file as it was,
// and a named pipe no wait. $O is a folder beside the disks' own.
TEST_F(VmDisks, ACraftedDiskReachesNoFileItMayNot) {
  Make(kFormats[0]);
  Make(kFormats[2]);
  Make(kFormats[4]);
  const std::string outside = Path("o");
  // The victims are FAT disks themselves, so that a save that reached one
  // would change it.
  ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) +
                        " && mkdir -p o && cp raw.img o/victim.img && cp raw.img victim.img")),
            "");
  // The flat descriptor's extent line made over by perl, with $O set.
  const auto extentLine = [](const std::string& line) {
    return "perl -pe 's/^RW 81920 FLAT \"flat-flat.vmdk\" 0$/" + line + "/' flat.vmdk > odd.vmdk";
  };
  // The sparse VMDK with capacity 0 and a descriptor of our own in place
  // of its own: QEMU reads that whole.
  const std::string embedded =
      "cp dos.vmdk odd.vmdk && perl -e 'open F, \"+<\", \"odd.vmdk\" or die; seek F, 12, 0; "
      "print F \"\\0\" x 8; seek F, 512, 0; $t = \"# Disk DescriptorFile\\nversion=1\\n"
      "createType=\\\"monolithicFlat\\\"\\nRW 81920 FLAT \\\"$ENV{O}/victim.img\\\" 0\\n\"; "
      "print F $t . (\"\\0\" x (20 * 512 - length $t));'";
  std::string chain = "cp dos.qcow2 l17.qcow2";
  for (int i = 16; i >= 0; --i) {
    chain += " && qemu-img create -q -f qcow2 -b l" + std::to_string(i + 1) + ".qcow2 -F qcow2 l" +
             std::to_string(i) + ".qcow2";
  }
  struct Case {
    const char* what;
    std::string make;  // run in the scratch directory
    const char* disk;
    std::string says;  // after "tintwell: DISK"
    bool pipe;         // a named pipe is on the way: no waiting on it
  };
  const std::string O = outside;
  const Case cases[] = {
      {"an extent after a tab", extentLine("RW\\t81920 FLAT \"$ENV{O}\\/victim.img\" 0"),
       "odd.vmdk", ": its extent " + O + "/victim.img lies outside the disk's folder.", false},
      {"an extent after a vertical tab", extentLine("RW\\x0b81920 FLAT \"$ENV{O}\\/victim.img\" 0"),
       "odd.vmdk", ": its extent " + O + "/victim.img lies outside the disk's folder.", false},
      {"an extent after a form feed", extentLine("RW\\x0c81920 FLAT \"$ENV{O}\\/victim.img\" 0"),
       "odd.vmdk", ": its extent " + O + "/victim.img lies outside the disk's folder.", false},
      {"an extent across two lines", extentLine("RW\\n  81920 FLAT \"$ENV{O}\\/victim.img\" 0"),
       "odd.vmdk", ": its extent " + O + "/victim.img lies outside the disk's folder.", false},
      {"an extent in a whole descriptor inside a sparse VMDK", embedded, "odd.vmdk",
       ": its extent " + O + "/victim.img lies outside the disk's folder.", false},
      {"an extent that is a link",
       "ln -s o/victim.img link.img && " + extentLine("RW 81920 FLAT \"link.img\" 0"), "odd.vmdk",
       ": its extent " + Path("link.img") + " is a symbolic link, which QEMU would write through.",
       false},
      {"an extent through a linked folder",
       "ln -s o linked && " + extentLine("RW 81920 FLAT \"linked\\/victim.img\" 0"), "odd.vmdk",
       ": its extent linked/victim.img lies outside the disk's folder.", false},
      {"an extent that is a named pipe",
       "mkfifo pipe.img && " + extentLine("RW 81920 FLAT \"pipe.img\" 0"), "odd.vmdk",
       ": its extent " + Path("pipe.img") + " is not a regular file.", true},
      {"a parent named in a comment",
       "cp dos.vmdk o/base.vmdk && perl -pe 's/^(# The Disk Data Base)$/"
       "#parentFileNameHint=\"$ENV{O}\\/base.vmdk\"\\n$1/' flat.vmdk > odd.vmdk",
       "odd.vmdk", ": its parent " + O + "/base.vmdk lies outside the disk's folder.", false},
      {"a parent in another folder",
       "cp dos.vmdk o/base.vmdk && sed 's|^createType.*|&\\nparentFileNameHint=\"o/base.vmdk\"|' "
       "flat.vmdk > odd.vmdk",
       "odd.vmdk", ": its parent o/base.vmdk lies outside the disk's folder.", false},
      {"a data file by an absolute path",
       "qemu-img create -q -f qcow2 -o data_file=$O/made.raw odd.qcow2 40M", "odd.qcow2",
       ": its data file " + O + "/made.raw lies outside the disk's folder.", false},
      {"a data file in another folder",
       "qemu-img create -q -f qcow2 -o data_file=o/made.raw odd.qcow2 40M", "odd.qcow2",
       ": its data file o/made.raw lies outside the disk's folder.", false},
      {"a data file that is a link",
       "qemu-img create -q -f qcow2 -o data_file=made.raw odd.qcow2 40M && rm made.raw && "
       "ln -s o/victim.img made.raw",
       "odd.qcow2",
       ": its data file " + Path("made.raw") +
           " is a symbolic link, which QEMU would write through.",
       false},
      {"a backing file in a QED that backs itself",
       "qemu-img create -q -f qed o/self.qed 40M && qemu-img rebase -q -u -f qed -b self.qed -F "
       "qed o/self.qed && qemu-img create -q -f qcow2 -u -b o/self.qed -F qed odd.qcow2 40M",
       "odd.qcow2",
       ": its backing file o/self.qed is a qed disk, whose own backing files this program "
       "doesn't check.",
       false},
      {"a backing file in QCOW1",
       "qemu-img create -q -f qcow o/base.qcow 40M && qemu-img create -q -f qcow2 -b o/base.qcow "
       "-F qcow odd.qcow2",
       "odd.qcow2",
       ": its backing file o/base.qcow is a qcow disk, whose own backing files this program "
       "doesn't check.",
       false},
      {"a backing file that is a named pipe",
       "mkfifo o/pipe && qemu-img create -q -f qcow2 -u -b o/pipe -F raw odd.qcow2 40M",
       "odd.qcow2", ": its backing file " + Path("o/pipe") + " is not a regular file.", true},
      {"a backing name that moves the terminal",
       "qemu-img create -q -f qcow2 -u -b \"$(printf 'x\\033]0;T\\007\\033[2J\\ny')\" -F raw "
       "odd.qcow2 40M",
       "odd.qcow2", " names x\\033]0;T\\007\\033[2J\\012y, which is not a plain local file.",
       false},
      {"a chain of 18 files", chain, "l0.qcow2", ": its chain of backing files is deeper than 16.",
       false},
      {"a loop of two",
       "qemu-img create -q -f qcow2 -u -b loop-b.qcow2 -F qcow2 loop-a.qcow2 40M && "
       "qemu-img create -q -f qcow2 -u -b loop-a.qcow2 -F qcow2 loop-b.qcow2 40M",
       "loop-a.qcow2", ": its chain of backing files is deeper than 16.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) +
                          " && rm -rf odd.* made.raw link.img linked pipe.img l[0-9]*.qcow2 "
                          "loop-*.qcow2 o/made.raw o/base.* o/self.qed o/pipe && export O=" +
                          Quote(outside) + " && " + c.make)),
              "");
    const auto before = Snapshot(dir_.Path(""));
    const std::string disk = Path(c.disk);
    for (const char* action : {"--get", "--set border=red"}) {
      const auto start = std::chrono::steady_clock::now();
      // Bounded, so that a run that waits on a pipe fails here.
      const Output out = Tintwell(disk, action, "timeout -s KILL 10");
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(out.status, 2) << action;
      EXPECT_EQ(out.text, "tintwell: " + disk + c.says + "\n") << action;
      if (c.pipe) {
        EXPECT_LT(took, std::chrono::seconds(1)) << action;
      }
    }
    std::string changed;
    for (const auto& [name, stamp] : Snapshot(dir_.Path(""))) {
      const auto found = before.find(name);
      if (found == before.end() || found->second != stamp) changed += " " + name;
    }
    EXPECT_EQ(changed, "");
    EXPECT_EQ(fat_test::Run("pgrep -f '[q]emu-nbd.*" + std::string(c.disk) + "'").text, "");
  }
}

// The program started with the seam that stops it before its nth write or
// flush reaches qemu-nbd.
struct Stopped {
  pid_t program = 0;
  bool stopped = false;  // false: it ended first, with status
  int status = 0;
};

Stopped StartStopping(const std::string& disk, int nth, const std::string& output,
                      bool ownGroup = false) {
  Stopped run;
  run.program = fork();
  if (run.program == 0) {
    // A group of its own, as a shell gives a foreground job.
    if (ownGroup) setpgid(0, 0);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    setenv("TINTWELL_TEST_NBD_PAUSE", std::to_string(nth).c_str(), 1);
    execl(TINTWELL_BINARY, "tintwell", "--image", disk.c_str(), "-C", "/GAMES", "--set",
          "border=red", nullptr);
    _exit(127);
  }
  if (ownGroup) setpgid(run.program, run.program);
  int status = 0;
  waitpid(run.program, &status, WUNTRACED);
  run.stopped = WIFSTOPPED(status);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A file without its owner's write bit is read-only for root too, as a raw
// image is: --get reads the disk, a save gets the read-only cause and
// writes nothing. For a VMDK with a flat extent, the extent alone is so.
TEST_F(VmDisks, AFileWithoutItsWriteBitIsReadOnlyForEveryone) {
  struct Case {
    const Format& format;
    const char* locked;  // the file whose write bits go
  } cases[] = {
      {kFormats[0], "dos.qcow2"},      {kFormats[1], "dos.vdi"},  {kFormats[2], "dos.vmdk"},
      {kFormats[4], "flat-flat.vmdk"}, {kFormats[5], "dos.vhdx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locked);
    const std::string disk = Make(c.format);
    const std::string locked = Path(c.locked);
    ASSERT_EQ(Check(Shell("chmod a-w " + Quote(locked))), "");
    ExpectReadOnly(disk, {disk, locked});
    ASSERT_EQ(Check(Shell("chmod u+w " + Quote(locked))), "");
  }
}

// A run that writes nothing leaves the disk as it was, byte for byte,
// though QEMU repairs a dirty qcow2 with lazy refcounts whenever it opens
// one for writing; and a disk QEMU marked corrupt is read, not written.
TEST_F(VmDisks, ARunThatWritesNothingChangesNothing) {
  const std::string disk = Path("lazy.qcow2");
  ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) +
                        " && qemu-img convert -f raw -O qcow2 -o lazy_refcounts=on raw.img "
                        "lazy.qcow2 && printf '\\001' | dd of=lazy.qcow2 bs=1 seek=79 "
                        "conv=notrunc status=none")),
            "");
  const std::vector<uint8_t> before = ReadFileBytes(disk);
  struct Run {
    const char* arguments;
    int status;
    const char* says;
  } runs[] = {
      {"--get border", 0, "White\n"},
      {"-n --set border=red", 0, "border: White -> Red\nNothing was written (dry run).\n"},
      {"--set border=white", 0, "VORLUND.EXE already has these colors.\n"},
  };
  for (const Run& run : runs) {
    const Output out = Tintwell(disk, run.arguments);
    EXPECT_EQ(out.status, run.status) << run.arguments;
    EXPECT_EQ(out.text, run.says) << run.arguments;
    EXPECT_EQ(ReadFileBytes(disk), before) << run.arguments;
  }
  const Output missing =
      Shell(Program() + " --image " + Quote(disk) + " -C /NOPE --set border=red");
  EXPECT_EQ(missing.status, 2) << missing.text;
  EXPECT_EQ(ReadFileBytes(disk), before) << "a refused run";
  // Marked corrupt: read, and a save refused with the repair.
  ASSERT_EQ(Check(Shell("printf '\\002' | dd of=" + Quote(disk) +
                        " bs=1 seek=79 conv=notrunc status=none")),
            "");
  const std::vector<uint8_t> corrupt = ReadFileBytes(disk);
  EXPECT_EQ(Tintwell(disk, "--get border").text, "White\n");
  // A dry run says what the save would meet.
  for (const char* save : {"--set border=red", "-n --set border=red"}) {
    const Output refused = Tintwell(disk, save);
    EXPECT_EQ(refused.status, 2) << save;
    EXPECT_EQ(refused.text,
              "tintwell: " + disk + " needs repair first: qemu-img check -r all " + disk + ".\n")
        << save;
  }
  EXPECT_EQ(ReadFileBytes(disk), corrupt);
}

// qemu-nbd closes the disk before the program ends: a qcow2 with lazy
// refcounts, which QEMU marks dirty while it writes, is clean again.
TEST_F(VmDisks, ASaveEndsWithTheDiskClosedCleanly) {
  const std::string disk = Path("lazy.qcow2");
  ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) +
                        " && qemu-img convert -f raw -O qcow2 -o lazy_refcounts=on raw.img "
                        "lazy.qcow2")),
            "");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("save " + std::to_string(round));
    EXPECT_EQ(Tintwell(disk, round % 2 == 0 ? "--set border=red" : "--set border=blue").text,
              "Saved " + disk + ":/GAMES/VORLUND.EXE.\n");
    const std::vector<uint8_t> bytes = ReadFileBytes(disk);
    ASSERT_GT(bytes.size(), 80u);
    EXPECT_EQ(bytes[79] & 1, 0) << "left dirty";
    // Nothing holds QEMU's lock the moment the program has ended: qemu-io
    // opens the disk for writing.
    EXPECT_EQ(Check(Shell("qemu-io -f qcow2 -c 'read 0 512' " + Quote(disk) + " >/dev/null")), "");
  }
  ExpectChecked(kFormats[0], disk, false);
}

// Disks QEMU opens as they are, which were refused or misnamed.
TEST_F(VmDisks, DisksQemuOpensAreOpenedAsItDoes) {
  Make(kFormats[2]);
  Make(kFormats[4]);
  // A sparse VMDK renamed: its own descriptor still names the old name,
  // which QEMU doesn't read.
  ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) + " && cp dos.vmdk 'DOS 6.vmdk'")), "");
  EXPECT_EQ(Tintwell(Path("DOS 6.vmdk"), "--get border").text, "White\n");
  EXPECT_EQ(Tintwell(Path("DOS 6.vmdk"), "--set border=red").text,
            "Saved " + Path("DOS 6.vmdk") + ":/GAMES/VORLUND.EXE.\n");
  // A flat descriptor of a few lines, shorter than a sector.
  ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) +
                        " && { echo '# Disk DescriptorFile'; tr -d '\\000' < flat.vmdk | grep -v "
                        "'^$\\|^#\\|^ddb'; } "
                        "> small.vmdk && test $(wc -c < small.vmdk) -lt 512")),
            "");
  EXPECT_EQ(Tintwell(Path("small.vmdk"), "--get border").text, "White\n");
  // A compressed, stream-optimized VMDK, which QEMU writes only at its end:
  // read-only.
  ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) +
                        " && qemu-img convert -f raw -O vmdk -o subformat=streamOptimized raw.img "
                        "stream.vmdk")),
            "");
  ExpectReadOnly(Path("stream.vmdk"), {Path("stream.vmdk")});
}

// The image's name reaches qemu-nbd as a file of that name, whatever it
// looks like to QEMU: not a protocol, not an option.
TEST_F(VmDisks, TheImagesNameIsAFileAndNothingElse) {
  const std::string disk = Make(kFormats[0]);
  const std::vector<uint8_t> before = ReadFileBytes(disk);
  for (const char* name : {"file:dos.qcow2", "-f.qcow2", "json:{}"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Check(Shell("cd " + Quote(dir_.Path("")) + " && cp dos.qcow2 ./" + Quote(name))), "");
    // From the disk's folder, by the bare name.
    const Output saved = Shell("cd " + Quote(dir_.Path("")) + " && " + Program() + " --image " +
                               Quote(name) + " -C /GAMES --set border=red");
    EXPECT_EQ(saved.text, std::string("Saved ") + name + ":/GAMES/VORLUND.EXE.\n");
    Convert(Path(name), "qcow2");
    EXPECT_EQ(Type("VORLUND.EXE"), red_);
    EXPECT_EQ(ReadFileBytes(disk), before) << "the other disk was written";
  }
}

// qemu-nbd of a run that was killed, found by the folder it runs in.
std::vector<pid_t> QemuNbdIn(const std::string& folder) {
  std::vector<pid_t> found;
  char real[4096];
  const std::string wanted = realpath(folder.c_str(), real) != nullptr ? real : folder;
  for (pid_t pid : QemuNbds()) {
    char cwd[4096];
    const ssize_t length =
        readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (length > 0 && std::string(cwd, static_cast<size_t>(length)) == wanted) {
      found.push_back(pid);
    }
  }
  return found;
}

// The program killed at random moments while qemu-nbd starts and serves:
// no qemu-nbd outlives it by more than a second, and the disk is free for
// the next run at once.
TEST_F(VmDisks, NoQemuNbdOutlivesTheRun) {
  const std::string disk = Make(kFormats[0]);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(5000, 40000);
  for (int round = 0; round < 30; ++round) {
    const int after = moment(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(after) +
                 " us");
    const pid_t program = fork();
    if (program == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(TINTWELL_BINARY, "tintwell", "--image", disk.c_str(), "-C", "/GAMES", "--set",
            round % 2 == 0 ? "border=red" : "border=white", nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(after));
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    const auto killed = std::chrono::steady_clock::now();
    while (!QemuNbdIn(dir_.Path("")).empty() &&
           std::chrono::steady_clock::now() - killed < std::chrono::seconds(1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<pid_t> left = QemuNbdIn(dir_.Path(""));
    EXPECT_TRUE(left.empty()) << left.size() << " qemu-nbd left";
    for (pid_t pid : left) kill(pid, SIGKILL);
    const Output got = Tintwell(disk, "--get border");
    EXPECT_EQ(got.status, 0) << got.text;
    EXPECT_TRUE(got.text == "White\n" || got.text == "Red\n") << got.text;
    if (HasFailure()) return;
  }
}

// A break from the terminal reaches the whole foreground process group:
// this program alone decides what it does in a save's midst (ends with
// 255, the disk old, or finishes the save), as qemu-nbd never sees it.
TEST_F(VmDisks, ABreakToTheProcessGroupIsThisProgramsAlone) {
  const Format& format = kFormats[0];
  const std::string pristine = Make(format);
  const std::string disk = Path("cut.qcow2");
  for (int nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE("break before request " + std::to_string(nth));
    ASSERT_EQ(Check(Shell("cp " + Quote(pristine) + " " + Quote(disk))), "");
    const Stopped run = StartStopping(disk, nth, Path("run.out"), true);
    const pid_t program = run.program;
    if (!run.stopped) {
      EXPECT_EQ(run.status, 0);
      break;
    }
    kill(-program, SIGINT);
    kill(program, SIGCONT);
    int status = 0;
    waitpid(program, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    const std::vector<uint8_t> said = ReadFileBytes(Path("run.out"));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 255 || code == 0) << code << ": " << std::string(said.begin(), said.end());
    ExpectChecked(format, disk, false);
    Convert(disk, format.qemu);
    EXPECT_EQ(Type("VORLUND.EXE"), code == 0 ? red_ : original_);
    EXPECT_EQ(Type("NOTES.TXT"), notes_);
  }
}

// Every file a run and its qemu-nbd opened for writing, as strace logged
// it, that is not a file of the disk's folder itself (a bare name there,
// not a link): each should never be.
std::vector<std::string> WrittenElsewhere(const std::string& log, const std::string& folder) {
  std::vector<std::string> found;
  std::ifstream file(log);
  static const std::regex kOpen(
      R"re(^\d+ +(?:openat\(AT_FDCWD, |open\()"((?:[^"\\]|\\.)*)", ([A-Z_|]+)[^)]*\) = \d+)re");
  std::string line;
  while (std::getline(file, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, kOpen)) continue;
    const std::string flags = match[2];
    if (flags.find("O_WRONLY") == std::string::npos && flags.find("O_RDWR") == std::string::npos &&
        flags.find("O_CREAT") == std::string::npos) {
      continue;
    }
    std::string path = match[1];
    if (path == "/dev/null") continue;
    // Both run in the disk's folder.
    const std::string full = path[0] == '/' ? path : folder + "/" + path;
    const size_t slash = full.rfind('/');
    char real[4096];
    const std::string directory =
        realpath(full.substr(0, slash).c_str(), real) != nullptr ? real : "?";
    char home[4096];
    const std::string own = realpath(folder.c_str(), home) != nullptr ? home : folder;
    struct stat status {};
    const bool link = lstat(full.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    if (directory != own || link) found.push_back(path);
  }
  return found;
}

// Descriptors and qcow2 header extensions made over at random from the
// pieces a crafted disk is built of: whatever QEMU makes of each, no run
// nor its qemu-nbd opens for writing a file outside the disk's own set,
// and nothing outside the folder changes.
TEST_F(VmDisks, MutatedDisksWriteOnlyTheirOwnFiles) {
  if (Shell("command -v strace").status != 0) GTEST_SKIP() << "strace missing";
  const std::string qcow2 = Make(kFormats[0]);
  Make(kFormats[2]);
  const std::string flat = Make(kFormats[4]);
  const std::string folder = dir_.Path("");
  ASSERT_EQ(Check(Shell("cd " + Quote(folder) +
                        " && mkdir -p o && cp raw.img o/victim.img && cp raw.img victim.img && "
                        "ln -s o/victim.img link.img && ln -s o linked && mkfifo pipe.img && "
                        "cp dos.qcow2 o/base.qcow2")),
            "");
  std::vector<uint8_t> descriptor = ReadFileBytes(flat);
  while (!descriptor.empty() && descriptor.back() == 0) descriptor.pop_back();
  const std::string text(descriptor.begin(), descriptor.end());
  const std::vector<uint8_t> sparse = ReadFileBytes(Path("dos.vmdk"));
  const std::vector<uint8_t> pristineQcow2 = ReadFileBytes(qcow2);
  const std::string outside = folder + "o";
  // The folder's own name, to come back into it from above.
  std::string up = folder;
  while (!up.empty() && up.back() == '/') up.pop_back();
  up = up.substr(up.rfind('/') + 1);
  const std::vector<std::string> names = {"flat-flat.vmdk",
                                          "victim.img",
                                          "o/victim.img",
                                          outside + "/victim.img",
                                          "link.img",
                                          "linked/victim.img",
                                          "../" + up + "/o/victim.img",
                                          "pipe.img",
                                          "nbd:localhost:1",
                                          std::string(600, 'a'),
                                          "o/base.qcow2",
                                          "dos.vmdk"};
  const std::vector<std::string> spaces = {" ", "\t", "\v", "\f", "\n", "\r\n", "  "};
  const std::vector<std::string> types = {"FLAT", "SPARSE", "VMFS", "VMFSSPARSE", "ZERO", "flat"};
  const std::vector<std::string> formats = {"qcow2", "raw",  "qed",  "qcow",     "vmdk",
                                            "vdi",   "vhdx", "file", "parallels"};
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  const auto pick = [&](const auto& from) -> const auto& {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  const auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  const auto before = Snapshot(folder + "o");
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    std::string disk;
    if (round % 2 == 0) {
      // A descriptor: its extent line made of random pieces, perhaps a
      // parent, perhaps a NUL, perhaps inside a sparse VMDK of capacity 0.
      std::string line = chance(80) ? "RW" : pick(std::vector<std::string>{"RDONLY", "rw", "RWX"});
      line += pick(spaces) + (chance(90) ? "81920" : "-1") + pick(spaces) + pick(types) +
              pick(spaces) + "\"" + pick(names) + "\"";
      if (chance(80)) line += pick(spaces) + "0";
      std::string made = text;
      const size_t at = made.find("RW 81920 FLAT");
      made.replace(at, made.find('\n', at) - at, line);
      if (chance(30)) {
        made.insert(made.find("# The Disk"), std::string(chance(50) ? "#" : "") +
                                                 "parentFileNameHint=\"" + pick(names) + "\"\n");
      }
      if (chance(10))
        made.insert(std::uniform_int_distribution<size_t>(0, made.size())(random), 1, '\0');
      std::vector<uint8_t> bytes(made.begin(), made.end());
      if (chance(30)) {
        // capacity 0: QEMU reads the descriptor from sector 1 on.
        std::vector<uint8_t> inside = sparse;
        std::fill(inside.begin() + 12, inside.begin() + 20, 0);
        std::fill(inside.begin() + 512, inside.begin() + 512 + 20 * 512, 0);
        std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 20 * 512),
                  inside.begin() + 512);
        bytes = inside;
      }
      disk = Path("fuzz.vmdk");
      fat_test::WriteFileBytes(disk, bytes);
    } else {
      // A qcow2 whose header extensions are made anew: a backing format,
      // a data file and others, with lengths now and then wrong, and perhaps
      // a backing file's name.
      std::vector<uint8_t> bytes = pristineQcow2;
      const auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
      };
      const auto put64 = [&](size_t at, uint64_t value) {
        put32(at, static_cast<uint32_t>(value >> 32));
        put32(at + 4, static_cast<uint32_t>(value));
      };
      size_t at = 112;
      put32(100, 112);
      const int count = std::uniform_int_distribution<int>(1, 4)(random);
      for (int i = 0; i < count; ++i) {
        std::string data;
        uint32_t type = 0;
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
          case 0:
            type = 0xE2792ACA;
            data = pick(formats);
            break;
          case 1:
            type = 0x44415441;
            data = pick(names);
            break;
          default:
            type = 0x6803F857;
            data = std::string(48, 'x');
            break;
        }
        put32(at, type);
        uint32_t length = static_cast<uint32_t>(data.size());
        if (chance(10)) length += std::uniform_int_distribution<uint32_t>(1, 70000)(random);
        put32(at + 4, length);
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<long>(at + 8));
        at += 8 + ((data.size() + 7) & ~size_t{7});
      }
      put32(at, 0);
      put32(at + 4, 0);
      // The data-file bit now and then, which makes QEMU open it.
      if (chance(50)) bytes[79] |= 4;
      if (chance(50)) {
        const std::string& backing = pick(names);
        const size_t place = 2048;
        std::copy(backing.begin(), backing.end(), bytes.begin() + place);
        put64(8, place);
        put32(16, static_cast<uint32_t>(backing.size()));
      }
      disk = Path("fuzz.qcow2");
      fat_test::WriteFileBytes(disk, bytes);
    }
    const std::string log = Path("strace.out");
    const Output out = Shell("cd " + Quote(folder) + " && timeout -s KILL 20 strace -f -qq -o " +
                             Quote(log) + " -e trace=open,openat " + Program() + " --image " +
                             Quote(disk) + " -C /GAMES --set border=red");
    EXPECT_NE(out.status, 137) << "the run did not end";
    EXPECT_EQ(WrittenElsewhere(log, folder), std::vector<std::string>{}) << out.text;
    const std::vector<pid_t> left = QemuNbdIn(folder);
    EXPECT_TRUE(left.empty());
    for (pid_t pid : left) kill(pid, SIGKILL);
    if (HasFailure()) break;
  }
  EXPECT_EQ(Snapshot(folder + "o"), before);
}

// qemu-io holds the disk as a machine would: writing, or only reading.
class QemuIo {
 public:
  QemuIo(const std::string& disk, bool readOnly) {
    pid_ = fork();
    if (pid_ == 0) {
      // Its input stays open (a pipe no one writes), so it waits at its prompt.
      int ends[2];
      if (pipe(ends) != 0) _exit(127);
      dup2(ends[0], 0);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (readOnly) {
        execlp("qemu-io", "qemu-io", "-r", "-f", "qcow2", disk.c_str(), nullptr);
      } else {
        execlp("qemu-io", "qemu-io", "-f", "qcow2", disk.c_str(), nullptr);
      }
      _exit(127);
    }
    // Held once QEMU's byte locks show on the file, looked at without
    // taking one (a probe that took one could keep qemu-io from its own).
    const int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    for (int tries = 0; fd >= 0 && tries < 1000; ++tries) {
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        close(fd);
        return;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd >= 0) close(fd);
    ADD_FAILURE() << "qemu-io never took its lock";
  }
  ~QemuIo() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  QemuIo(const QemuIo&) = delete;
  QemuIo& operator=(const QemuIo&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

TEST_F(VmDisks, QemusLocksAndProgramsWithoutLocksRefuseWrites) {
  const std::string disk = Make(kFormats[0]);
  // QEMU's lock names no process: the one that has the disk open is named.
  const auto inUse = [&disk](const QemuIo& qemu) {
    return "tintwell: " + disk + " is in use by another program (qemu-io, process " +
           std::to_string(qemu.pid()) + "); close it, then try again.\n";
  };
  // A writer is named before qemu-nbd meets QEMU's lock.
  const auto openIn = [](const std::string& file, const std::string& holder) {
    return "tintwell: " + file + " is open in another program (" + holder + ", process ";
  };
  const auto startsWith = [](const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
  };
  const std::vector<uint8_t> before = ReadFileBytes(disk);
  {
    QemuIo writer(disk, false);
    const std::string set = Tintwell(disk, "--set border=red").text;
    EXPECT_TRUE(startsWith(set, openIn(disk, "qemu-io"))) << set;
    EXPECT_EQ(Tintwell(disk, "--get border").text, inUse(writer));
  }
  {
    // A reader shares the disk with other readers, not with a writer.
    QemuIo reader(disk, true);
    EXPECT_EQ(Tintwell(disk, "--set border=red").text, inUse(reader));
    const Output got = Tintwell(disk, "--get border");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.text, "White\n");
  }
  {
    // Open for writing with no lock, as some emulators keep a disk.
    tintwell::test_support::HeldOpen holder(disk, O_RDWR, true);
    ASSERT_NE(holder.pid(), 0);
    const std::string set = Tintwell(disk, "--set border=red").text;
    EXPECT_TRUE(startsWith(set, openIn(disk, "sleep"))) << set;
    EXPECT_NE(set.find(std::to_string(holder.pid()) + "); close it, then try again.\n"),
              std::string::npos)
        << set;
    EXPECT_EQ(Tintwell(disk, "--get border").text, "White\n");
  }
  // An extent file held.
  const std::string split = Make(kFormats[3]);
  {
    tintwell::test_support::HeldOpen holder(Path("split-s001.vmdk"), O_RDWR, true);
    ASSERT_NE(holder.pid(), 0);
    const std::string set = Tintwell(split, "--set border=red").text;
    EXPECT_TRUE(startsWith(set, openIn(split, "sleep"))) << set;
  }
  EXPECT_EQ(ReadFileBytes(disk), before);
  Convert(split, "vmdk");
  EXPECT_EQ(Type("VORLUND.EXE"), original_);
}

// A dry run says what a save would meet, though it only reads the disk
// itself: another of QEMU's programs holding it against writers, or a
// program holding one of its files open for writing.
TEST_F(VmDisks, ADryRunMeetsWhatASaveWouldMeet) {
  const std::string disk = Make(kFormats[0]);
  const std::vector<uint8_t> before = ReadFileBytes(disk);
  const auto startsWith = [](const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
  };
  {
    QemuIo reader(disk, true);
    const Output dry = Tintwell(disk, "-n --set border=red");
    EXPECT_EQ(dry.status, 2);
    EXPECT_EQ(dry.text, "tintwell: " + disk + " is in use by another program (qemu-io, process " +
                            std::to_string(reader.pid()) + "); close it, then try again.\n");
    EXPECT_EQ(Tintwell(disk, "--get border").text, "White\n");
  }
  {
    tintwell::test_support::HeldOpen holder(disk, O_RDWR, true);
    ASSERT_NE(holder.pid(), 0);
    const Output dry = Tintwell(disk, "-n --set border=red");
    EXPECT_EQ(dry.status, 2);
    EXPECT_TRUE(startsWith(dry.text, "tintwell: " + disk +
                                         " is open in another program (sleep, "
                                         "process " +
                                         std::to_string(holder.pid()) + ")"))
        << dry.text;
    EXPECT_EQ(Tintwell(disk, "--get border").text, "White\n");
  }
  EXPECT_EQ(Tintwell(disk, "-n --set border=red").status, 0);
  EXPECT_EQ(ReadFileBytes(disk), before);
}

// A program that opens the disk for writing after the start, before the
// save's first write: nothing is written under it.
TEST_F(VmDisks, AWriterThatComesBeforeTheFirstWriteStopsTheSave) {
  const std::string disk = Make(kFormats[0]);
  const std::vector<uint8_t> before = ReadFileBytes(disk);
  Stopped run = StartStopping(disk, 1, Path("run.out"));
  ASSERT_TRUE(run.stopped);
  {
    tintwell::test_support::HeldOpen holder(disk, O_RDWR, true);
    ASSERT_NE(holder.pid(), 0);
    kill(run.program, SIGCONT);
    int status = 0;
    waitpid(run.program, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::vector<uint8_t> said = ReadFileBytes(Path("run.out"));
    EXPECT_EQ(std::string(said.begin(), said.end()),
              "tintwell: " + disk + " is open in another program (sleep, process " +
                  std::to_string(holder.pid()) + "); close it, then try again.\n");
  }
  EXPECT_EQ(ReadFileBytes(disk), before);
}

// Every point between two requests of a save, for the program killed there
// and for qemu-nbd killed there: the disk passes qemu-img check (leaks
// allowed) and holds the old file or the new one whole.
TEST_F(VmDisks, KilledBetweenAnyTwoRequestsTheDiskHoldsTheOldFileOrTheNew) {
  // The two whose metadata QEMU caches and logs; VDI and VMDK have less.
  for (const Format* each : {&kFormats[0], &kFormats[5]}) {
    const Format& format = *each;
    SCOPED_TRACE(format.name);
    const std::string pristine = Make(format);
    const std::string disk = Path(std::string("cut.") + format.qemu);
    // The program killed leaves qemu-nbd to end cleanly, which depends on
    // the format little: that once, on qcow2.
    for (bool killServer : {false, true}) {
      if (!killServer && each != &kFormats[0]) continue;
      int nth = 1;
      for (;; ++nth) {
        SCOPED_TRACE((killServer ? "qemu-nbd killed before request " : "killed before request ") +
                     std::to_string(nth));
        ASSERT_EQ(Check(Shell("cp " + Quote(pristine) + " " + Quote(disk))), "");
        Stopped run = StartStopping(disk, nth, Path("run.out"));
        if (!run.stopped) {
          // Past the last request: the save is whole.
          EXPECT_EQ(run.status, 0) << fat_test::Run("cat " + Quote(Path("run.out"))).text;
          Convert(disk, format.qemu);
          EXPECT_EQ(Type("VORLUND.EXE"), red_);
          break;
        }
        const pid_t server = QemuNbdOf(run.program);
        ASSERT_NE(server, 0);
        EXPECT_TRUE(ServesForWriting(server));
        // Whether the program said it saved, with qemu-nbd gone.
        bool saved = false;
        if (killServer) {
          kill(server, SIGKILL);
          kill(run.program, SIGCONT);
          int status = 0;
          waitpid(run.program, &status, 0);
          ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
          saved = WEXITSTATUS(status) == 0;
        } else {
          kill(run.program, SIGKILL);
          waitpid(run.program, nullptr, 0);
          AwaitEnd(server);
        }
        ExpectChecked(format, disk, true);
        Convert(disk, format.qemu);
        const std::vector<uint8_t> typed = Type("VORLUND.EXE");
        EXPECT_TRUE(typed == original_ || typed == red_) << typed.size() << " bytes";
        // Past the point where the new file is the target's, a failure
        // after it changes nothing that was said.
        if (saved) {
          EXPECT_EQ(typed, red_);
        }
        // "Unchanged" only while it is.
        const std::vector<uint8_t> said = ReadFileBytes(Path("run.out"));
        if (std::string(said.begin(), said.end()).find("The file is unchanged.") !=
            std::string::npos) {
          EXPECT_EQ(typed, original_);
        }
        EXPECT_EQ(Type("NOTES.TXT"), notes_);
        EXPECT_EQ(Complaints(true), std::vector<std::string>{});
        if (HasFailure()) return;
      }
      EXPECT_GT(nth, 3) << "fewer requests than a save sends";
    }
  }
}

// qemu-nbd killed at random moments of a save, not only between requests:
// during one, in the midst of QEMU's own metadata writes.
TEST_F(VmDisks, QemuNbdKilledAtRandomMomentsLeavesTheOldFileOrTheNew) {
  const Format& format = kFormats[0];
  const std::string pristine = Make(format);
  const std::string disk = Path("cut.qcow2");
  // How long a whole run takes here, to aim the kills inside it.
  ASSERT_EQ(Check(Shell("cp " + Quote(pristine) + " " + Quote(disk))), "");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Tintwell(disk, "--set border=red").status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, whole.count());
  for (int round = 0; round < 8; ++round) {
    const long after = moment(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed " + std::to_string(after) +
                 " us after qemu-nbd started");
    ASSERT_EQ(Check(Shell("cp " + Quote(pristine) + " " + Quote(disk))), "");
    const pid_t program = fork();
    if (program == 0) {
      const int out = open(Path("run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execl(TINTWELL_BINARY, "tintwell", "--image", disk.c_str(), "-C", "/GAMES", "--set",
            "border=red", nullptr);
      _exit(127);
    }
    pid_t server = 0;
    int status = 0;
    bool ended = false;
    // The one that writes, started at the save's first write.
    while (server == 0 && !ended) {
      server = QemuNbdOf(program);
      if (server != 0 && !ServesForWriting(server)) server = 0;
      ended = waitpid(program, &status, WNOHANG) == program;
    }
    if (server != 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(after));
      kill(server, SIGKILL);
    }
    if (!ended) waitpid(program, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ExpectChecked(format, disk, true);
    Convert(disk, format.qemu);
    const std::vector<uint8_t> typed = Type("VORLUND.EXE");
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(typed, red_);
    } else {
      EXPECT_TRUE(typed == original_ || typed == red_) << typed.size() << " bytes";
    }
    EXPECT_EQ(Type("NOTES.TXT"), notes_);
    EXPECT_EQ(Complaints(true), std::vector<std::string>{});
    std::printf("killed %ld us in (of %lld): status %d, the %s file\n", after,
                static_cast<long long>(whole.count()), WEXITSTATUS(status),
                typed == red_ ? "new" : "old");
  }
}

}  // namespace
