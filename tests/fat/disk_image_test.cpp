// Windows over a disk, and images opened whole: what each kind of file is
// taken for and which volume in it is chosen, judged by the tools that made
// them (mkfs.fat, sfdisk, qemu-img).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fat/detect.h"
#include "fat/image.h"
#include "fat/partitions.h"
#include "image_tools.h"
#include "support/image_words.h"

namespace {

using fat_test::MemoryDisk;
using fat_test::Pattern;
using fat_test::ReadWhole;
using fat_test::Scratch;
using fat_test::Shell;
using fat_test::WriteWhole;

// Each case writes through the window and then reads the same sectors back, so both directions
// must agree on what is allowed. The disk has 100 sectors of 512 bytes.
TEST(DiskImage, WindowKeepsEveryTransferInside) {
  MemoryDisk memory(100);
  struct Case {
    // first and count place the window on the disk; sector is counted from the window's start, so
    // sector 19 of a window at 10 is disk sector 29.
    uint64_t first, count, sector;
    uint32_t sectors;
    bool allowed;
  };
  // For {10, 20, 19, 2} the transfer would end at 21, one past the window's 20 sectors. UINT64_MAX
  // + 2 wraps to 1, which a plain comparison of the sum with 20 would let through.
  const Case cases[] = {
      {10, 20, 0, 20, true},           // the whole window
      {10, 20, 19, 1, true},           // its last sector
      {10, 20, 20, 1, false},          // one past it
      {10, 20, 19, 2, false},          // across its end
      {10, 20, UINT64_MAX, 2, false},  // a sum that wraps
      {90, 20, 0, 1, false},           // a window past the disk's end
      {10, 20, 0, 0, true},            // nothing to move
  };
  for (const Case& c : cases) {
    const fat::Window window{&memory.disk, c.first, c.count};
    // In the wrapping case first + sector comes to 9, since unsigned sums wrap. That does no harm
    // here: the copy below, which uses the same sum as an offset, runs only for allowed cases.
    std::vector<uint8_t> data = Pattern(c.first + c.sector, c.sectors, 5);
    std::vector<uint8_t> before = memory.bytes;
    EXPECT_EQ(fat::WriteSectors(window, c.sector, c.sectors, data.data()), c.allowed)
        << c.first << "+" << c.sector << " x" << c.sectors;
    std::vector<uint8_t> expected = before;
    // With no sectors there is nothing to copy, and an empty vector's data() may be null, which
    // memcpy doesn't accept even for a length of 0.
    if (c.allowed && c.sectors > 0) {
      std::memcpy(expected.data() + (c.first + c.sector) * 512, data.data(), data.size());
    }
    // The whole disk is compared, not just the window, so a write that lands elsewhere or a
    // refused one that writes part of its data fails the case.
    EXPECT_EQ(memory.bytes, expected);
    // One sector more than the read needs, filled with 0xEE, so that a read running on too far
    // changes the byte checked below instead of leaving the buffer.
    std::vector<uint8_t> back(data.size() + 512, 0xEE);
    EXPECT_EQ(fat::ReadSectors(window, c.sector, c.sectors, back.data()), c.allowed);
    if (c.allowed) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
      EXPECT_EQ(back[data.size()], 0xEE);  // nothing past the sectors asked for
    }
  }
  // The switch belongs to the disk, not the window: a transfer that fits is now refused for
  // writing and still allowed for reading.
  memory.disk.writable = false;
  const fat::Window window{&memory.disk, 0, 100};
  uint8_t sector[512] = {};
  EXPECT_FALSE(fat::WriteSectors(window, 0, 1, sector));
  EXPECT_TRUE(fat::ReadSectors(window, 0, 1, sector));
}

// Runs the commands inside the scratch directory and returns the full path of name, which the
// commands themselves must create. A failed command is recorded with EXPECT_TRUE because the
// ASSERT macros can't be used in a function that returns a value; the path is returned all the
// same. Callers that only want the commands run pass an empty name and ignore the result.
std::string Make(const Scratch& scratch, const std::string& name, const std::string& commands) {
  std::string output;
  const std::string path = scratch / name;
  EXPECT_TRUE(Shell("cd '" + scratch.path() + "' && " + commands, &output)) << output;
  return path;
}

// What the tests compare, copied out of the image so that it outlives CloseImage. Unless status is
// kOpened, only status and line are filled in and the rest keep their defaults; when it is
// kOpened, line stays empty.
struct Opened {
  fat::ImageStatus status;
  std::string line;
  uint32_t partition = 0;
  uint64_t first = 0;
  uint64_t count = 0;
  bool writable = false;
  fat::ImageFormat format = fat::ImageFormat::kRaw;
  std::string label;  // the FAT12/16 volume label in the chosen volume's boot sector
};

// Partition 0 leaves the choice of volume to OpenImage; any other number asks for that partition
// alone.
Opened Open(const std::string& path, uint32_t partition = 0) {
  fat::Image image;
  char line[tintwell::kImageLineSize];
  Opened opened;
  opened.status =
      tintwell::test_support::OpenImage(path.c_str(), partition, image, line, sizeof line);
  if (opened.status != fat::ImageStatus::kOpened) {
    opened.line = line;
    return opened;
  }
  opened.partition = image.found.partition;
  opened.first = image.found.window.first;
  opened.count = image.found.window.count;
  opened.writable = image.found.disk.writable;
  opened.format = image.found.format;
  uint8_t sector[512];
  // The label must be read while the image is still open. It is 11 bytes at offset 43, padded with
  // spaces and without a terminator, hence the explicit length. If the read fails the label stays
  // empty and the comparison in the test fails.
  if (fat::ReadSectors(image.found.window, 0, 1, sector)) {
    opened.label.assign(reinterpret_cast<const char*>(sector + 43), 11);
  }
  fat::CloseImage(image);
  return opened;
}

TEST(DiskImage, UnpartitionedVolumesAreTheWholeDisk) {
  Scratch scratch;
  for (const char* command : {"mkfs.fat -C -n FLOPPY disk.img 1440",            // FAT12 floppy
                              "mkfs.fat -C -F 16 -n FLOPPY disk.img 32768"}) {  // a card
    // Both passes use the same file name and mkfs.fat -C creates the file itself, so the one from
    // the pass before is removed first.
    Make(scratch, "", std::string("rm -f disk.img && ") + command + " >/dev/null");
    const std::string path = scratch / "disk.img";
    const Opened opened = Open(path);
    ASSERT_EQ(opened.status, fat::ImageStatus::kOpened) << opened.line;
    EXPECT_EQ(opened.partition, 0u);
    EXPECT_EQ(opened.first, 0u);
    // mkfs.fat takes its size in blocks of 1,024 bytes: 1440 makes 1,474,560 bytes, so the window
    // must count 2,880 sectors.
    EXPECT_EQ(opened.count * 512, ReadWhole(path).size());
    EXPECT_EQ(opened.label, "FLOPPY     ");
    EXPECT_TRUE(opened.writable);
    // Asking for a partition by number on a disk without a table must be refused, not answered
    // with the whole disk.
    const Opened numbered = Open(path, 1);
    EXPECT_EQ(numbered.status, fat::ImageStatus::kRefused);
    EXPECT_NE(numbered.line.find("has no partition 1"), std::string::npos) << numbered.line;
  }
}

TEST(DiskImage, AFileTheUserMayNotWriteOpensReadOnly) {
  // Root may write a file whatever its mode, so the case needs a process that gives root up, and
  // only root can switch to another user.
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot switch to another user";
  Scratch scratch;
  // The other user needs to pass through the directory to reach the file, and mode 644 then lets
  // it read but not write.
  Make(scratch, "", "mkfs.fat -C disk.img 1440 >/dev/null && chmod 755 . && chmod 644 disk.img");
  const std::string path = scratch / "disk.img";
  const std::vector<uint8_t> before = ReadWhole(path);
  // The switch of user can't be taken back, so it happens in a child. Checks that fail in the
  // child wouldn't reach the parent's test result, so the outcome travels in the exit status: 0 as
  // expected, 1 not, 77 when the user couldn't be switched.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user is changed, the process no longer has the right to
    // change its group. _exit leaves without running destructors or exit handlers, which belong to
    // the parent's copy of the test.
    if (setgid(4242) != 0 || setuid(4242) != 0) _exit(77);
    const Opened opened = Open(path);
    _exit(opened.status == fat::ImageStatus::kOpened && !opened.writable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot switch user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not opened, or opened for writing";
  EXPECT_EQ(ReadWhole(path), before);
}

// Primary and logical partitions as sfdisk lays them out, each FAT one
// formatted with its number in its label.
const char* kLayout =
    "label: dos\n"
    "start=2048, size=8192, type=83\n"
    "start=10240, size=20480, type=6\n"
    "start=30720, size=40960, type=5\n"
    "start=32768, size=16384, type=e\n"
    "start=51200, size=4096, type=82\n"
    "start=57344, size=8192, type=1\n";

// The offsets are in sectors but the sizes in blocks of 1,024 bytes, so 10240 blocks fill the
// 20480 sectors of partition 2, and likewise 8192 and 4096 for partitions 5 and 7. One sector per
// cluster keeps partition 5, with its 16384 sectors, well above the 4,085 clusters FAT16 needs.
std::string PartitionedImage(const Scratch& scratch) {
  return Make(scratch, "disk.img",
              "truncate -s 40M disk.img && printf '" + std::string(kLayout) +
                  "' | sfdisk -q disk.img && "
                  "mkfs.fat -F 16 -n PART2 --offset 10240 disk.img 10240 >/dev/null && "
                  "mkfs.fat -F 16 -s 1 -n PART5 --offset 32768 disk.img 8192 >/dev/null && "
                  "mkfs.fat -F 12 -n PART7 --offset 57344 disk.img 4096 >/dev/null");
}

// The expected table comes from sfdisk's own dump, not from kLayout, so the numbers and the
// absolute starts of logical partitions are judged by another reader.
TEST(Partitions, NumberedAndPlacedAsSfdiskReadsThem) {
  Scratch scratch;
  const std::string path = PartitionedImage(scratch);
  std::string dump;
  ASSERT_TRUE(Shell("sfdisk -d '" + path + "'", &dump)) << dump;
  // "…disk.img5 : start=       32768, size=       16384, type=e"
  std::vector<fat::Partition> expected;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(" : start=");
    // Header lines of the dump have no start field and are passed over.
    if (colon == std::string::npos) continue;
    // The number is read backwards from the colon, because the path before it may hold digits of
    // its own: "disk.img5" gives 5.
    size_t digits = colon;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
    fat::Partition partition;
    partition.number = std::stoul(line.substr(digits, colon - digits));
    unsigned long long start = 0, size = 0;
    unsigned type = 0;
    // A space in the format matches any run of blanks, which takes up sfdisk's padding. The type
    // is hexadecimal without a prefix, so "e" becomes 14.
    ASSERT_EQ(std::sscanf(line.c_str() + colon, " : start= %llu, size= %llu, type=%x", &start,
                          &size, &type),
              3)
        << line;
    partition.first = start;
    partition.count = size;
    partition.type = static_cast<uint8_t>(type);
    expected.push_back(partition);
  }
  // Three primary entries, 1 to 3, and three logical ones, 5 to 7. Number 4 stays unused because
  // logical partitions are numbered from 5.
  ASSERT_EQ(expected.size(), 6u) << dump;

  fat::Image image;
  char line[tintwell::kImageLineSize];
  // OpenImage is called directly because Open above closes the image and doesn't keep its table.
  ASSERT_EQ(tintwell::test_support::OpenImage(path.c_str(), 0, image, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  // A reference into the image, so CloseImage has to wait until the comparisons are done.
  const fat::PartitionTable& table = image.found.partitions;
  ASSERT_EQ(table.count, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table.entries[i].number, expected[i].number);
    EXPECT_EQ(table.entries[i].first, expected[i].first) << expected[i].number;
    EXPECT_EQ(table.entries[i].count, expected[i].count) << expected[i].number;
    EXPECT_EQ(table.entries[i].type, expected[i].type) << expected[i].number;
  }
  fat::CloseImage(image);

  // The first FAT partition by default, any other by its number.
  struct Pick {
    uint32_t asked, got;
    uint64_t first;
    const char* label;
  };
  // Asking for 0 gives partition 2, not 1, because partition 1 is of type 83. The labels show that
  // the window really starts at the volume formatted there.
  for (const Pick& pick : {Pick{0, 2, 10240, "PART2      "}, Pick{2, 2, 10240, "PART2      "},
                           Pick{5, 5, 32768, "PART5      "}, Pick{7, 7, 57344, "PART7      "}}) {
    const Opened opened = Open(path, pick.asked);
    ASSERT_EQ(opened.status, fat::ImageStatus::kOpened) << opened.line;
    EXPECT_EQ(opened.partition, pick.got);
    EXPECT_EQ(opened.first, pick.first);
    EXPECT_EQ(opened.label, pick.label);
  }
}

TEST(Partitions, NoSuchOrNotFatListsThePartitions) {
  Scratch scratch;
  const std::string path = PartitionedImage(scratch);
  // The list names every entry of the table, the extended one included, with types as two
  // hexadecimal digits: sfdisk's "e" appears as 0E.
  const std::string list =
      "its partitions: 1 Linux (83), 2 FAT16 (06), 3 Extended (05), 5 FAT16 LBA (0E), "
      "6 Linux swap (82), 7 FAT12 (01).";
  const Opened linux = Open(path, 1);
  EXPECT_EQ(linux.status, fat::ImageStatus::kRefused);
  EXPECT_EQ(linux.line, path + ": partition 1 is Linux (83), not FAT; " + list);
  const Opened extended = Open(path, 3);
  EXPECT_EQ(extended.line, path + ": partition 3 is Extended (05), not FAT; " + list);
  // 4 lies between the last primary number and the first logical one, so it tests a gap in the
  // numbering and not just a number past the end.
  const Opened missing = Open(path, 4);
  EXPECT_EQ(missing.status, fat::ImageStatus::kRefused);
  EXPECT_EQ(missing.line, path + " has no partition 4; " + list);

  const std::string linuxOnly =
      Make(scratch, "linux.img",
           "truncate -s 8M linux.img && printf 'label: dos\\nstart=2048, type=83\\n' | "
           "sfdisk -q linux.img");
  // No number is asked for here, so the refusal speaks of the whole disk instead of one partition.
  const Opened none = Open(linuxOnly);
  EXPECT_EQ(none.status, fat::ImageStatus::kRefused);
  EXPECT_EQ(none.line, linuxOnly + " has no FAT partition; its partitions: 1 Linux (83).");
}

// A sector with an MBR signature and the given entries.
void PutEntry(std::vector<uint8_t>& bytes, uint64_t sector, int slot, uint8_t type, uint32_t start,
              uint32_t length) {
  // The four entries of an MBR start at byte 446 and take 16 bytes each, so slot 1 is at 462. Type
  // is at byte 4, start at 8 and length at 12, the last two little-endian. Other bytes are left
  // alone, and a second call for the same slot replaces the first, which the chain test below
  // relies on.
  uint8_t* entry = bytes.data() + sector * 512 + 446 + slot * 16;
  entry[4] = type;
  for (int i = 0; i < 4; ++i) {
    entry[8 + i] = static_cast<uint8_t>(start >> (8 * i));
    entry[12 + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  bytes[sector * 512 + 510] = 0x55;
  bytes[sector * 512 + 511] = 0xAA;
}

TEST(Partitions, ChainsThatLoopOrLeaveEndThere) {
  MemoryDisk memory(1000);
  // The extended partition covers sectors 100 to 899. Inside it, a logical partition's start
  // counts from the record that holds it, but a link counts from the start of the extended
  // partition.
  PutEntry(memory.bytes, 0, 0, 0x05, 100, 800);
  // The first record: a logical partition and a link back to itself (0
  // from the extended partition's start).
  PutEntry(memory.bytes, 100, 0, 0x06, 10, 50);
  PutEntry(memory.bytes, 100, 1, 0x05, 0, 400);
  fat::PartitionTable table;
  // The disk's first sector is passed in beside the disk, which is needed to follow the chain to
  // records further in.
  ASSERT_EQ(fat::ReadPartitions(memory.disk, memory.bytes.data(), table), fat::TableStatus::kRead);
  ASSERT_EQ(table.count, 2u);  // the extended partition, and its one logical
  EXPECT_EQ(table.entries[1].number, 5u);
  // 100, the sector of the record, plus 10.
  EXPECT_EQ(table.entries[1].first, 110u);

  // Two records that link to each other: each read once.
  PutEntry(memory.bytes, 100, 1, 0x05, 200, 100);
  // The link of 200 leads to sector 100 + 200 = 300, so this logical partition starts at 300 + 5 =
  // 305.
  PutEntry(memory.bytes, 300, 0, 0x0B, 5, 20);
  PutEntry(memory.bytes, 300, 1, 0x05, 0, 100);  // back to the first record
  ASSERT_EQ(fat::ReadPartitions(memory.disk, memory.bytes.data(), table), fat::TableStatus::kRead);
  // The same table is used for each reading, so a count of 3 also shows that the entries of the
  // reading before were dropped, not added to.
  ASSERT_EQ(table.count, 3u);
  EXPECT_EQ(table.entries[2].first, 305u);
  PutEntry(memory.bytes, 300, 1, 0x05, 200, 100);  // back to the record at 300 itself
  ASSERT_EQ(fat::ReadPartitions(memory.disk, memory.bytes.data(), table), fat::TableStatus::kRead);
  EXPECT_EQ(table.count, 3u);
  // This would lead to sector 5100, past the extended partition and the disk. The status is still
  // kRead: a bad link ends the chain but keeps the partitions found before it.
  PutEntry(memory.bytes, 300, 1, 0x05, 5000, 100);  // a link past the extended partition
  ASSERT_EQ(fat::ReadPartitions(memory.disk, memory.bytes.data(), table), fat::TableStatus::kRead);
  EXPECT_EQ(table.count, 3u);

  // A partition past the disk's end is left out, one across it cut there.
  MemoryDisk small(100);
  // 50 + 100 would end at sector 150 of a disk of 100, so 50 sectors are left.
  PutEntry(small.bytes, 0, 0, 0x06, 50, 100);
  PutEntry(small.bytes, 0, 1, 0x06, 200, 10);
  ASSERT_EQ(fat::ReadPartitions(small.disk, small.bytes.data(), table), fat::TableStatus::kRead);
  ASSERT_EQ(table.count, 1u);
  EXPECT_EQ(table.entries[0].first, 50u);
  EXPECT_EQ(table.entries[0].count, 50u);
}

TEST(DiskImage, OtherFormatsAreNamed) {
  Scratch scratch;
#if TINTWELL_NBD
  // Served by qemu-nbd: the empty disk inside is what is refused.
  const std::string empty = " holds no FAT volume or MBR partition table.";
  // In this build the four formats get as far as their contents, which are blank, so all share one
  // message.
  const std::string qcow2 = empty, vdi = empty, vmdk = empty, vhdx = empty;
#else
  // The command that makes a raw copy, naming the disk and the copy.
  auto refused = [&](const std::string& kind, const std::string& name) {
    // The expected text includes the full command with both paths, so it has to be put together
    // after the scratch directory exists.
    return " is a " + kind + " image, which this program doesn't read; convert it: qemu-img " +
           "convert -O raw " + scratch / name + " " + scratch / "disk.img" + ".";
  };
  const std::string qcow2 = refused("qcow2", "disk.qcow2");
  const std::string vdi = refused("VDI", "disk.vdi");
  const std::string vmdk = refused("VMDK", "disk.vmdk");
  const std::string vhdx = refused("VHDX", "disk.vhdx");
#endif
  struct Case {
    const char* name;
    std::string make;
    std::string says;
  };
  // exFAT and NTFS boot sectors: only their names matter here.
  std::vector<uint8_t> exfat(1 << 20);
  // Both systems put their name at byte 3 of the boot sector, where FAT volumes have the
  // formatter's name.
  std::memcpy(exfat.data() + 3, "EXFAT   ", 8);
  exfat[510] = 0x55;
  exfat[511] = 0xAA;
  WriteWhole(scratch / "exfat.img", exfat);
  std::vector<uint8_t> ntfs = exfat;
  std::memcpy(ntfs.data() + 3, "NTFS    ", 8);
  WriteWhole(scratch / "ntfs.img", ntfs);
  // DOS 1.x: a boot sector without a BPB, FAT[0] holding the media byte.
  std::vector<uint8_t> dos1(160 * 1024);
  // No 55 AA signature is set, so the jump byte and the three bytes opening the FAT in the second
  // sector are all there is to recognise.
  dos1[0] = 0xEB;
  dos1[512] = 0xFE;
  dos1[513] = dos1[514] = 0xFF;
  WriteWhole(scratch / "dos1.img", dos1);
  std::vector<uint8_t> noise(1 << 16);
  // Byte 510 comes out as 0xC1, not 0x55, so the noise can't pass for a sector with a boot
  // signature.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  WriteWhole(scratch / "noise.img", noise);
  // Files written above have "true" as their command, which does nothing, so that every case can
  // go through Make.
  const Case cases[] = {
      {"gpt.img", "truncate -s 8M gpt.img && printf 'label: gpt\\n,,L\\n' | sfdisk -q gpt.img",
       " is a GPT disk; only MBR partition tables are read."},
      {"disk.qcow2", "qemu-img create -q -f qcow2 disk.qcow2 8M", qcow2},
      {"disk.vdi", "qemu-img create -q -f vdi disk.vdi 8M", vdi},
      {"disk.vmdk", "qemu-img create -q -f vmdk disk.vmdk 8M", vmdk},
      {"disk.vhdx", "qemu-img create -q -f vhdx disk.vhdx 8M", vhdx},
      {"exfat.img", "true", " holds exFAT, not FAT."},
      {"ntfs.img", "true", " holds NTFS, not FAT."},
      {"dos1.img", "true", " is a DOS 1.x floppy without a BPB, which this program doesn't read."},
      {"noise.img", "true", " holds no FAT volume or MBR partition table."},
      {"tiny.img", "printf 'x' > tiny.img", " is too small to be a disk image."},
  };
  for (const Case& c : cases) {
    const std::string path = Make(scratch, c.name, c.make);
    // Kept to show that a refusal leaves the file byte for byte as it was.
    const std::vector<uint8_t> before = ReadWhole(path);
    const Opened opened = Open(path);
    EXPECT_EQ(opened.status, fat::ImageStatus::kRefused) << c.name;
    EXPECT_EQ(opened.line, path + c.says);
    EXPECT_EQ(ReadWhole(path), before) << c.name << " changed";
  }

  // exFAT in a partition of the type it shares with NTFS is named in the list.
  std::vector<uint8_t> disk(4 << 20);
  // Type 07 alone doesn't tell the two apart, so the name has to come from the partition's own
  // boot sector, at sector 2048.
  PutEntry(disk, 0, 0, 0x07, 2048, 4096);
  std::memcpy(disk.data() + 2048 * 512 + 3, "EXFAT   ", 8);
  WriteWhole(scratch / "shared.img", disk);
  const Opened shared = Open(scratch / "shared.img");
  EXPECT_EQ(shared.line,
            scratch / "shared.img" + " has no FAT partition; its partitions: 1 exFAT (07).");
}

TEST(DiskImage, AFileThatCantBeOpenedSaysWhy) {
  Scratch scratch;
  // A file that can't be opened has a status of its own, apart from kRefused, and the line carries
  // the system's reason.
  const Opened missing = Open(scratch / "none.img");
  EXPECT_EQ(missing.status, fat::ImageStatus::kCannotOpen);
  EXPECT_EQ(missing.line, scratch / "none.img" + ": No such file or directory.");
  const Opened directory = Open(scratch.path());
  EXPECT_EQ(directory.status, fat::ImageStatus::kCannotOpen);
}

}  // namespace
