// Block devices, loop devices and mounts, in the guest that run-on-fat boots
// with the cards attached (see card_layout.h): the FAT volume code opens a
// card as a disk and writes into it, the kernel's own vfat then mounts it
// and reads what was written, and a card or image the kernel has is
// refused. The host judges the cards again with its tools after power-off.
//
//   fat_card_guest_tests FLOPPY_IMAGE PROGRAM EXPECTED
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fat/card_layout.h"
#include "fat/image.h"
#include "fat/image_holders.h"
#include "support/held_open.h"
#include "support/image_words.h"

namespace {

using fat_card::Card;
using fat_card::kFolder;

// Read through the guest's root: the host's floppy, the real program, and
// what it leaves in a directory on the host for the same change.
std::string g_floppy;
std::string g_program;
std::string g_expected;

struct Opened {
  fat::ImageStatus status;
  std::string line;
  std::string place;  // for a refusal the caller words
  bool blockDevice = false;
  uint32_t partition = 0;
};

Opened TryOpen(const std::string& path) {
  auto image = std::make_unique<fat::Image>();
  char line[tintwell::kImageLineSize] = {};
  Opened opened{tintwell::test_support::OpenImage(path.c_str(), 0, *image, line, sizeof line), line,
                image->file.place};
  if (opened.status == fat::ImageStatus::kOpened) {
    opened.blockDevice = image->file.blockDevice;
    opened.partition = image->found.partition;
    fat::CloseImage(*image);
  }
  return opened;
}

void ExpectInUse(const std::string& path) {
  const Opened opened = TryOpen(path);
  EXPECT_EQ(opened.status, fat::ImageStatus::kInUse) << path << ": " << opened.line;
  EXPECT_EQ(opened.line, path + " is in use by another program.");
}

void ExpectAttached(const std::string& path, const std::string& device) {
  const Opened opened = TryOpen(path);
  EXPECT_EQ(opened.status, fat::ImageStatus::kAttached) << path << ": " << opened.line;
  EXPECT_EQ(opened.line, path + " is attached to " + device + "; use --image " + device +
                             ", or detach it (losetup -d " + device + ").");
  EXPECT_EQ(opened.place, device);
}

void ExpectMounted(const std::string& path, const std::string& point) {
  const Opened opened = TryOpen(path);
  EXPECT_EQ(opened.status, fat::ImageStatus::kMounted) << path << ": " << opened.line;
  EXPECT_EQ(opened.line, path + " is mounted on " + point + "; unmount it (umount " + point +
                             "), then try again.");
  EXPECT_EQ(opened.place, point);
}

// Everything read through the kernel afterwards comes from the device.
void ForgetCaches() {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "3", 1), 1);
  close(fd);
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Attributes(const std::string& path) {
  uint32_t bits = 0xFFFFFFFF;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &bits) != 0) bits = 0xFFFFFFFE;
  if (fd >= 0) close(fd);
  return bits;
}

time_t Seconds(const fat::DateTime& when) {
  struct tm parts {};
  parts.tm_year = when.year - 1900;
  parts.tm_mon = when.month - 1;
  parts.tm_mday = when.day;
  parts.tm_hour = when.hour;
  parts.tm_min = when.minute;
  parts.tm_sec = when.second;
  return timegm(&parts);
}

time_t ModifiedAt(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mtime : -1;
}

// A directory as vfat reads it: each entry's short name and its long name
// ("" without one), sorted.
using Listing = std::vector<std::pair<std::string, std::string>>;
Listing ListDirectory(const std::string& path) {
  Listing listing;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return listing;
  struct __fat_dirent entries[2];
  while (ioctl(fd, VFAT_IOCTL_READDIR_BOTH, entries) > 0) {
    std::string shortName(entries[0].d_name);
    std::string longName(entries[1].d_reclen > 0 ? entries[1].d_name : "");
    if (shortName != "." && shortName != "..") listing.emplace_back(shortName, longName);
  }
  close(fd);
  std::sort(listing.begin(), listing.end());
  return listing;
}

// A vfat mount for as long as it is in scope; read-only, so that what the
// host judges afterwards is what the FAT volume code wrote, and the times
// read as stored.
class VfatMount {
 public:
  VfatMount(const std::string& device, const std::string& point, bool readOnly = true)
      : point_(point) {
    std::filesystem::create_directories(point_);
    mounted_ = mount(device.c_str(), point_.c_str(), "vfat", readOnly ? MS_RDONLY : 0,
                     "tz=UTC,shortname=mixed") == 0;
    error_ = errno;
  }
  ~VfatMount() { Unmount(); }
  VfatMount(const VfatMount&) = delete;
  VfatMount& operator=(const VfatMount&) = delete;
  bool mounted() const { return mounted_; }
  std::string why() const { return std::strerror(error_); }
  std::string operator/(const std::string& name) const { return point_ + name; }
  bool Unmount() {
    if (mounted_ && umount(point_.c_str()) == 0) mounted_ = false;
    return !mounted_;
  }

 private:
  std::string point_;
  bool mounted_ = false;
  int error_ = 0;
};

class CardInReader : public testing::TestWithParam<Card> {};

// The card opened by its device as the program opens an image: the first
// FAT partition found, S and K done through the FAT volume code, then the
// kernel's vfat reads back names, attributes, times and bytes, and while it
// has the card mounted the card is in use.
TEST_P(CardInReader, WrittenAsADiskThenReadByTheKernel) {
  const Card& card = GetParam();
  struct stat status {};
  ASSERT_EQ(stat(card.device, &status), 0) << card.device << ": " << std::strerror(errno);
  ASSERT_TRUE(S_ISBLK(status.st_mode));

  auto image = std::make_unique<fat::Image>();
  char line[tintwell::kImageLineSize] = {};
  ASSERT_EQ(tintwell::test_support::OpenImage(card.device, 0, *image, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  EXPECT_TRUE(image->file.blockDevice);
  EXPECT_EQ(image->found.partition, card.partition);
  ASSERT_TRUE(image->found.window.disk->writable);
  auto volume = std::make_unique<fat::Volume>();
  ASSERT_EQ(fat::Open(*volume, image->found.window), fat::OpenResult::kOk);

  // S: the root's file replaced by content of another length.
  fat::Entry file;
  ASSERT_EQ(fat::FindPath(*volume, "/VORLUND.EXE", file), fat::Result::kOk);
  const std::vector<uint8_t> replaced = fat_card::Replaced();
  ASSERT_EQ(fat::WriteFile(*volume, file, replaced.data(), replaced.size(), fat_card::kWhen),
            fat::Result::kOk);

  // K in a folder with a long name beside a file with one: the new file
  // whole beside the original, the older backup deleted, then both names
  // changed in one write.
  const std::string folder = kFolder;
  fat::Entry directory;
  ASSERT_EQ(fat::FindPath(*volume, kFolder, directory), fat::Result::kOk);
  fat::Entry original;
  ASSERT_EQ(fat::FindPath(*volume, (folder + "/vorlund.exe").c_str(), original), fat::Result::kOk);
  const uint8_t originalAttributes = original.attributes;
  const time_t originalTime = Seconds(fat::EntryDateTime(original));
  const std::vector<uint8_t> kept = fat_card::Kept();
  fat::Entry created;
  ASSERT_EQ(fat::CreateFileBeside(*volume, directory, original, "VORLUND.$$$", kept.data(),
                                  kept.size(), fat_card::kWhen, created),
            fat::Result::kOk);
  EXPECT_EQ(created.sector, original.sector);
  fat::Entry older;
  ASSERT_EQ(fat::FindPath(*volume, (folder + "/VORLUND.OLD").c_str(), older), fat::Result::kOk);
  ASSERT_EQ(fat::DeleteFile(*volume, older), fat::Result::kOk);
  ASSERT_EQ(fat::ReplaceKeepingOld(*volume, original, created, "VORLUND.OLD"), fat::Result::kOk);
  fat::Entry other;
  ASSERT_EQ(fat::FindPath(*volume, (folder + "/" + fat_card::kOtherName).c_str(), other),
            fat::Result::kOk);
  const std::string otherShort = other.name;
  fat::CloseImage(*image);

  ForgetCaches();
  const std::string point = std::string("/mnt/") + (card.device + 5);
  VfatMount mounted(card.mounted, point);
  ASSERT_TRUE(mounted.mounted()) << card.mounted << ": " << mounted.why();

  // Mounted: the kernel would write over what is written here. The device
  // it is mounted from says where; the disk a partition of it lies on, only
  // that it is in use.
  if (std::strcmp(card.device, card.mounted) != 0) ExpectInUse(card.device);
  ExpectMounted(card.mounted, point);

  EXPECT_EQ(ReadWhole(mounted / "/VORLUND.EXE"), replaced);
  EXPECT_EQ(ReadWhole(mounted / (folder + "/VORLUND.EXE")), kept);
  EXPECT_EQ(ReadWhole(mounted / (folder + "/VORLUND.OLD")), fat_card::FolderOriginal());
  EXPECT_EQ(ReadWhole(mounted / (folder + "/" + fat_card::kOtherName)), fat_card::Other());

  // DOS's way: 8.3 upper-case names alone, the archive bit on what was
  // written, the time of the write; the renamed file keeps its own.
  // (The root may also hold what the kernel wrote in the other test.)
  const Listing root = ListDirectory(mounted / "/");
  EXPECT_NE(std::find(root.begin(), root.end(), Listing::value_type{"VORLUND.EXE", ""}),
            root.end());
  EXPECT_NE(std::find(root.begin(), root.end(), Listing::value_type{"GAMES", "Games"}), root.end());
  EXPECT_EQ(
      ListDirectory(mounted / folder),
      (Listing{{otherShort, fat_card::kOtherName}, {"VORLUND.EXE", ""}, {"VORLUND.OLD", ""}}));
  EXPECT_EQ(Attributes(mounted / "/VORLUND.EXE"), fat::kArchiveAttribute);
  EXPECT_EQ(Attributes(mounted / (folder + "/VORLUND.EXE")), fat::kArchiveAttribute);
  EXPECT_EQ(Attributes(mounted / (folder + "/VORLUND.OLD")), originalAttributes);
  EXPECT_EQ(ModifiedAt(mounted / "/VORLUND.EXE"), Seconds(fat_card::kWhen));
  EXPECT_EQ(ModifiedAt(mounted / (folder + "/VORLUND.EXE")), Seconds(fat_card::kWhen));
  EXPECT_EQ(ModifiedAt(mounted / (folder + "/VORLUND.OLD")), originalTime);

  ASSERT_TRUE(mounted.Unmount()) << std::strerror(errno);
  const Opened after = TryOpen(card.device);
  EXPECT_EQ(after.status, fat::ImageStatus::kOpened) << after.line;
  EXPECT_TRUE(after.blockDevice);
  // The partition's own device is a volume without a partition table.
  const Opened partition = TryOpen(card.mounted);
  EXPECT_EQ(partition.status, fat::ImageStatus::kOpened) << partition.line;
  EXPECT_EQ(partition.partition, 0u);
}

// The other way round: what the kernel's vfat wrote, a folder it made with
// a long name and a name it keeps in lower case, read here.
TEST_P(CardInReader, FilesTheKernelWroteAreReadHere) {
  const Card& card = GetParam();
  const std::vector<uint8_t> large = fat_test::Pattern(50000, 18);
  const std::vector<uint8_t> small = fat_test::Pattern(700, 19);
  {
    VfatMount mounted(card.mounted, std::string("/mnt/rw-") + (card.device + 5), false);
    ASSERT_TRUE(mounted.mounted()) << card.mounted << ": " << mounted.why();
    std::filesystem::create_directories(mounted / "/Kernel made");
    fat_test::WriteFileBytes(mounted / "/Kernel made/Written by the kernel.bin", large);
    fat_test::WriteFileBytes(mounted / "/lower.txt", small);
    ASSERT_TRUE(mounted.Unmount()) << std::strerror(errno);
  }
  ForgetCaches();
  auto image = std::make_unique<fat::Image>();
  char line[tintwell::kImageLineSize] = {};
  ASSERT_EQ(tintwell::test_support::OpenImage(card.device, 0, *image, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  auto volume = std::make_unique<fat::Volume>();
  ASSERT_EQ(fat::Open(*volume, image->found.window), fat::OpenResult::kOk);
  for (const auto& [path, bytes] : {std::make_pair("/KERNEL MADE/written BY the kernel.BIN", large),
                                    std::make_pair("/LOWER.TXT", small)}) {
    SCOPED_TRACE(path);
    fat::Entry file;
    ASSERT_EQ(fat::FindPath(*volume, path, file), fat::Result::kOk);
    std::vector<uint8_t> read(file.size);
    ASSERT_EQ(fat::ReadFile(*volume, file, read.data(), file.size), fat::Result::kOk);
    EXPECT_EQ(read, bytes);
  }
  fat::CloseImage(*image);
}

// Another program writing the card, as an emulator given the disk does:
// through the disk or any partition on it, it holds the whole card.
TEST_P(CardInReader, AWriterOfTheDiskOrOfAPartitionHoldsTheWholeCard) {
  const Card& card = GetParam();
  for (const char* held : {card.device, card.mounted}) {
    for (const char* looked : {card.device, card.mounted}) {
      SCOPED_TRACE(std::string(held) + " held, " + looked + " looked at");
      for (const int flags : {O_RDWR, O_RDONLY}) {
        tintwell::test_support::HeldOpen holder(held, flags, true);
        ASSERT_NE(holder.pid(), 0);
        const int fd = open(looked, O_RDONLY);
        ASSERT_GE(fd, 0);
        fat::Holder found;
        EXPECT_EQ(fat::FindOtherWriter(fd, found), flags == O_RDWR) << flags;
        close(fd);
        if (flags == O_RDWR) {
          EXPECT_EQ(found.pid, holder.pid());
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, CardInReader, testing::ValuesIn(fat_card::kCards),
                         [](const testing::TestParamInfo<Card>& info) {
                           return std::string(info.param.device + 5);
                         });

// A loop device over an image file, attached as losetup does; detached
// when the object goes.
class Loop {
 public:
  explicit Loop(const std::string& file) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int number = control >= 0 ? ioctl(control, LOOP_CTL_GET_FREE) : -1;
    if (control >= 0) close(control);
    if (number < 0) return;
    device_ = "/dev/loop" + std::to_string(number);
    fd_ = open(device_.c_str(), O_RDWR | O_CLOEXEC);
    const int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ >= 0 && backing >= 0) attached_ = ioctl(fd_, LOOP_SET_FD, backing) == 0;
    if (backing >= 0) close(backing);
  }
  ~Loop() { Detach(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  bool attached() const { return attached_; }
  const std::string& device() const { return device_; }
  void Detach() {
    if (attached_) ioctl(fd_, LOOP_CLR_FD, 0);
    attached_ = false;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::string device_;
  int fd_ = -1;
  bool attached_ = false;
};

// A loop device lets go of its file a moment after it is told to.
Opened OpenOnceFree(const std::string& path) {
  Opened opened = TryOpen(path);
  for (int tries = 0; tries < 100 && opened.status == fat::ImageStatus::kInUse; ++tries) {
    usleep(20000);
    opened = TryOpen(path);
  }
  return opened;
}

// An image file written here, then attached to a loop device, then mounted
// through one as users do: refused each time, saying which device or where
// it is mounted, its loop device a disk of its own until mounted, and vfat
// reads what was written.
TEST(ImageFile, AttachedOrMountedThroughALoopDeviceIsRefusedSayingWhere) {
  ASSERT_FALSE(g_floppy.empty()) << "no floppy image given";
  std::filesystem::create_directories("/mnt/loop");
  const std::string path = "/mnt/loop/floppy.img";
  std::filesystem::copy_file(g_floppy, path, std::filesystem::copy_options::overwrite_existing);

  auto image = std::make_unique<fat::Image>();
  char line[tintwell::kImageLineSize] = {};
  ASSERT_EQ(tintwell::test_support::OpenImage(path.c_str(), 0, *image, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  EXPECT_FALSE(image->file.blockDevice);
  auto volume = std::make_unique<fat::Volume>();
  ASSERT_EQ(fat::Open(*volume, image->found.window), fat::OpenResult::kOk);
  EXPECT_EQ(volume->type, fat::FatType::kFat12);
  fat::Entry file;
  ASSERT_EQ(fat::FindPath(*volume, "/VORLUND.EXE", file), fat::Result::kOk);
  const std::vector<uint8_t> replaced = fat_card::FloppyReplaced();
  ASSERT_EQ(fat::WriteFile(*volume, file, replaced.data(), replaced.size(), fat_card::kWhen),
            fat::Result::kOk);
  fat::CloseImage(*image);

  {
    Loop loop(path);
    ASSERT_TRUE(loop.attached()) << loop.device() << ": " << std::strerror(errno);
    ExpectAttached(path, loop.device());
    const Opened device = TryOpen(loop.device());
    EXPECT_EQ(device.status, fat::ImageStatus::kOpened) << device.line;
    EXPECT_TRUE(device.blockDevice);

    ForgetCaches();
    VfatMount mounted(loop.device(), "/mnt/loop/mounted");
    ASSERT_TRUE(mounted.mounted()) << mounted.why();
    ExpectMounted(path, "/mnt/loop/mounted");
    ExpectMounted(loop.device(), "/mnt/loop/mounted");
    EXPECT_EQ(ReadWhole(mounted / "/VORLUND.EXE"), replaced);
    EXPECT_EQ(Attributes(mounted / "/VORLUND.EXE"), fat::kArchiveAttribute);
    EXPECT_EQ(ListDirectory(mounted / "/"), (Listing{{"VORLUND.EXE", ""}}));
    EXPECT_TRUE(mounted.Unmount());
    ExpectAttached(path, loop.device());
  }
  Opened detached = OpenOnceFree(path);
  EXPECT_EQ(detached.status, fat::ImageStatus::kOpened) << "after the loop device let go";

  // mount -o loop: the loop device comes and goes with the mount.
  std::filesystem::create_directories("/mnt/loop/by-mount");
  const std::string mountCommand = "mount -o loop " + path + " /mnt/loop/by-mount 2>&1";
  ASSERT_EQ(std::system(mountCommand.c_str()), 0);
  ExpectMounted(path, "/mnt/loop/by-mount");
  EXPECT_EQ(ReadWhole("/mnt/loop/by-mount/VORLUND.EXE"), replaced);
  ASSERT_EQ(std::system("umount /mnt/loop/by-mount 2>&1"), 0);
  detached = OpenOnceFree(path);
  EXPECT_EQ(detached.status, fat::ImageStatus::kOpened) << detached.line;
}

// A device the guest may only read, as a write-protected card: it opens,
// its files read, and VORLUND.EXE in it counts as read-only.
TEST(LockedCard, OpensForReadingOnly) {
  auto image = std::make_unique<fat::Image>();
  char line[tintwell::kImageLineSize] = {};
  ASSERT_EQ(
      tintwell::test_support::OpenImage(fat_card::kLockedDevice, 0, *image, line, sizeof line),
      fat::ImageStatus::kOpened)
      << line;
  EXPECT_TRUE(image->file.blockDevice);
  EXPECT_FALSE(image->file.storage.writable);
  EXPECT_FALSE(image->found.window.disk->writable);
  auto volume = std::make_unique<fat::Volume>();
  ASSERT_EQ(fat::Open(*volume, image->found.window), fat::OpenResult::kOk);
  fat::Entry file;
  ASSERT_EQ(fat::FindPath(*volume, "/VORLUND.EXE", file), fat::Result::kOk);
  std::vector<uint8_t> bytes(file.size);
  ASSERT_EQ(fat::ReadFile(*volume, file, bytes.data(), file.size), fat::Result::kOk);
  EXPECT_EQ(bytes, fat_card::Original());
  const std::vector<uint8_t> replaced = fat_card::FloppyReplaced();
  EXPECT_EQ(fat::WriteFile(*volume, file, replaced.data(), replaced.size(), fat_card::kWhen),
            fat::Result::kReadOnly);
  fat::CloseImage(*image);
}

// A command's exit status and both its streams.
std::pair<int, std::string> Command(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The program itself edits the card in the reader as a user would, the
// kernel's vfat reads what it saved, and while mounted the card is refused.
TEST(RealProgram, SetsColoursOnACardTheKernelThenReads) {
  const Card& card = fat_card::kCards[0];
  const std::string image = g_program + " --image " + card.device + " -C games/vorlund ";
  const auto [status, output] = Command(image + "--set " + fat_card::kProgramChange);
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "Saved " + std::string(card.device) + ":/games/vorlund/VORLUND.EXE.\n");

  ForgetCaches();
  VfatMount mounted(card.mounted, "/mnt/program");
  ASSERT_TRUE(mounted.mounted()) << card.mounted << ": " << mounted.why();
  const std::vector<uint8_t> expected = ReadWhole(g_expected);
  ASSERT_EQ(expected.size(), 30000u);
  EXPECT_EQ(ReadWhole(mounted / fat_card::kProgramFile), expected);
  EXPECT_EQ(Attributes(mounted / fat_card::kProgramFile), fat::kArchiveAttribute);
  // The local time of the write, read as it is stored.
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  EXPECT_LE(std::abs(ModifiedAt(mounted / fat_card::kProgramFile) - timegm(&local)), 10);
  EXPECT_EQ(ListDirectory(mounted / "/Games/VORLUND"), (Listing{{"VORLUND.EXE", ""}}));

  const auto [refused, line] = Command(image + "--get");
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(line, "tintwell: " + std::string(card.device) + " is in use by another program.\n");
}

// A write-protected card: read, and nothing written.
TEST(RealProgram, ReadsAWriteProtectedCard) {
  const std::string image = g_program + " --image " + fat_card::kLockedDevice + " -C target ";
  const auto [status, output] = Command(image + "--get");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("\nborder=White\n"), std::string::npos) << output;
  const auto [refused, line] = Command(image + "--set border=red");
  // One line naming the file in the card and why it can't be written.
  EXPECT_EQ(refused, 1) << line;
  EXPECT_EQ(line, "tintwell: " + std::string(fat_card::kLockedDevice) +
                      ":/target/VORLUND.EXE: read-only (the disk image can't be written).\n");
}

}  // namespace

// Only ever in the guest: the tests write into its block devices.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (std::getenv("TINTWELL_RUN") == nullptr || argc != 4) {
    std::fprintf(stderr, "%s: runs in the guest that run-on-fat boots with --card\n", argv[0]);
    return 2;
  }
  g_floppy = argv[1];
  g_program = argv[2];
  g_expected = argv[3];
  return RUN_ALL_TESTS();
}
