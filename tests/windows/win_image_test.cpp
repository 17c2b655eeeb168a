// Images under Windows: opened through the Win32 file calls, kept from other
// writers and locked for the run, read and written through the disk.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fat/image.h"
#include "support/image_words.h"

namespace {

// Keeps a disk image as a file in the temporary directory while the object lives. The constructor
// closes its handle, so a test starts with the file free; the destructor can delete it only after
// the test has closed its own handles, since none of them share deletion.
struct TempImage {
  std::string path;
  explicit TempImage(const std::vector<uint8_t>& bytes) {
    char directory[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(MAX_PATH, directory);
    // With 0 as the number, Windows picks an unused name and creates an empty file to reserve it;
    // CREATE_ALWAYS below then reopens and fills that same file.
    GetTempFileNameA(directory, "img", 0, name);
    path = name;
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
  }
  ~TempImage() { DeleteFileA(path.c_str()); }
  std::vector<uint8_t> Read() const {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint8_t> bytes(GetFileSize(handle, nullptr));
    DWORD got = 0;
    ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(handle);
    return bytes;
  }
};

// A disk of 4,096 sectors: an MBR with one FAT16 partition at 64 whose
// boot sector carries a BPB.
std::vector<uint8_t> PartitionedDisk() {
  // All 2,097,152 bytes start as zero, so the other three partition entries stay empty and high
  // bytes not set below count as zero.
  std::vector<uint8_t> disk(4096 * 512);
  // The partition table starts at byte 446. Its first entry has the start sector at 8 and the
  // count at 12, both little-endian: byte 12 stays 0 and byte 13 is 0x0F, giving 0x0F00 or 3,840.
  // The partition ends before sector 3,904, inside the disk's 4,096.
  uint8_t* entry = disk.data() + 446;
  entry[4] = 0x06;
  entry[8] = 64;
  entry[13] = 0x0F;  // 3,840 sectors
  disk[510] = 0x55;
  disk[511] = 0xAA;
  // The boot sector is the partition's first, disk sector 64. Its own total at bytes 19 and 20 is
  // again 3,840, so a change of size has to be made in both places.
  uint8_t* boot = disk.data() + 64 * 512;
  boot[0] = 0xEB;
  boot[11] = 0x00;
  boot[12] = 0x02;  // 512 bytes a sector
  boot[13] = 4;
  boot[14] = 1;
  boot[16] = 2;
  boot[19] = 0x00;
  boot[20] = 0x0F;
  boot[21] = 0xF8;
  return disk;
}

TEST(WinImage, OpensLocksReadsAndWrites) {
  TempImage image(PartitionedDisk());
  fat::Image opened;
  char line[tintwell::kImageLineSize];
  ASSERT_EQ(tintwell::test_support::OpenImage(image.path.c_str(), 0, opened, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  EXPECT_EQ(opened.found.partition, 1u);
  EXPECT_EQ(opened.found.window.first, 64u);
  EXPECT_EQ(opened.found.window.count, 3840u);
  EXPECT_TRUE(opened.found.disk.writable);

  // Other writers are kept out, and a second open here is refused as in use.
  HANDLE writer =
      CreateFileA(image.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // The writer shares everything, but share modes are checked in both directions: the image's open
  // handle doesn't share writing, and that refuses it.
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  fat::Image second;
  char secondLine[tintwell::kImageLineSize];
  // The check goes by handle and not by process, so a second open from this same test is turned
  // away too.
  EXPECT_EQ(tintwell::test_support::OpenImage(image.path.c_str(), 0, second, secondLine,
                                              sizeof secondLine),
            fat::ImageStatus::kInUse);
  EXPECT_EQ(std::string(secondLine), image.path + " is in use by another program.");

  uint8_t sector[512];
  // Bytes wrap at 256, so byte 86, 258, is stored as 2. The pattern can't be mistaken for the
  // zeros the disk was filled with.
  for (int i = 0; i < 512; ++i) sector[i] = static_cast<uint8_t>(i * 3);
  // The window holds sectors 0 to 3,839. Sector 3,840 would be disk sector 3,904, which exists, so
  // the refusal below comes from the window's end and not the disk's.
  ASSERT_TRUE(fat::WriteSectors(opened.found.window, 3839, 1, sector));
  EXPECT_FALSE(fat::WriteSectors(opened.found.window, 3840, 1, sector));
  ASSERT_TRUE(fat::Flush(opened.found.window));
  fat::CloseImage(opened);

  const std::vector<uint8_t> bytes = image.Read();
  // The window's last sector is disk sector 64 + 3,839 = 3,903, at byte 1,998,336 of the file.
  EXPECT_EQ(std::memcmp(bytes.data() + (64 + 3839) * 512, sector, 512), 0);
  ASSERT_EQ(tintwell::test_support::OpenImage(image.path.c_str(), 0, opened, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  fat::CloseImage(opened);
}

// Opened here, the image refuses a program that would open it for writing
// even sharing everything, as emulators do; a reader may look.
TEST(WinImage, AnOpenImageRefusesAnotherWriterWhateverItShares) {
  TempImage image(PartitionedDisk());
  fat::Image opened;
  char line[tintwell::kImageLineSize];
  ASSERT_EQ(tintwell::test_support::OpenImage(image.path.c_str(), 0, opened, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE writer = CreateFileA(image.path.c_str(), GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                              0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // The reader has to share writing as well, because the image is already open with write access;
  // sharing only reading would fail here.
  HANDLE reader = CreateFileA(image.path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                              0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  fat::CloseImage(opened);
}

// Opened only to read, the image lets other readers be, and not a writer.
TEST(WinImage, OpenedToReadItLetsReadersBeButNotAWriter) {
  TempImage image(PartitionedDisk());
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_READ | GENERIC_WRITE}}) {
    HANDLE other =
        CreateFileA(image.path.c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    fat::Image opened;
    char line[tintwell::kImageLineSize];
    const fat::ImageStatus status = tintwell::test_support::OpenImage(
        image.path.c_str(), 0, opened, line, sizeof line, fat::ImageUse::kReading);
    if (status == fat::ImageStatus::kOpened) {
      EXPECT_FALSE(opened.found.disk.writable);
      fat::CloseImage(opened);
    }
    // Asking only to read doesn't get past a writer, even one that shares everything and takes no
    // lock.
    EXPECT_EQ(status, access == GENERIC_READ ? fat::ImageStatus::kOpened
                                             : fat::ImageStatus::kInUse);
    CloseHandle(other);
  }
}

TEST(WinImage, AFileHeldWithoutSharingIsInUse) {
  TempImage image(PartitionedDisk());
  // A share mode of 0 turns away even readers, and OpenImage has to report that as in use.
  HANDLE holder =
      CreateFileA(image.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  fat::Image opened;
  char line[tintwell::kImageLineSize];
  EXPECT_EQ(tintwell::test_support::OpenImage(image.path.c_str(), 0, opened, line, sizeof line),
            fat::ImageStatus::kInUse);
  EXPECT_EQ(std::string(line), image.path + " is in use by another program.");
  CloseHandle(holder);
}

TEST(WinImage, AFileAnotherHandleLocksIsInUse) {
  TempImage image(PartitionedDisk());
  HANDLE holder = CreateFileA(image.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The zeroed OVERLAPPED puts the lock at offset 0, and its length is 1 byte. Without
  // LOCKFILE_EXCLUSIVE_LOCK it is a shared lock, yet it keeps the image from being opened. The
  // holder shares reading and writing, so the lock is the only thing in the way.
  OVERLAPPED whole{};
  ASSERT_TRUE(LockFileEx(holder, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole));
  fat::Image opened;
  char line[tintwell::kImageLineSize];
  EXPECT_EQ(tintwell::test_support::OpenImage(image.path.c_str(), 0, opened, line, sizeof line),
            fat::ImageStatus::kInUse);
  // The range has to match the locked one exactly. The holder stays open through the next call,
  // which shows that the lock alone caused the refusal.
  UnlockFileEx(holder, 0, 1, 0, &whole);
  EXPECT_EQ(tintwell::test_support::OpenImage(image.path.c_str(), 0, opened, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  fat::CloseImage(opened);
  CloseHandle(holder);
}

// A virtual machine's disk is refused with the command that makes a raw
// copy, its paths quoted as the console takes them: in double quotes.
TEST(WinImage, AVirtualMachinesDiskIsRefusedWithTheConsolesQuotes) {
  char directory[MAX_PATH];
  GetTempPathA(MAX_PATH, directory);
  // The space in the name makes a path left unquoted in the suggested command show up.
  // GetTempPathA's result already ends in a backslash.
  const std::string stem = std::string(directory) + "tintwell disk";
  const std::string path = stem + ".qcow2";
  std::vector<uint8_t> header(512);
  std::memcpy(header.data(), "QFI\xfb", 4);
  header[7] = 3;  // version 3
  HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(handle, header.data(), static_cast<DWORD>(header.size()), &written, nullptr);
  CloseHandle(handle);
  fat::Image opened;
  char line[tintwell::kImageLineSize];
  EXPECT_EQ(tintwell::test_support::OpenImage(path.c_str(), 0, opened, line, sizeof line),
            fat::ImageStatus::kRefused);
  EXPECT_EQ(std::string(line), path +
                                   " is a qcow2 image, which this program doesn't read; convert "
                                   "it: qemu-img convert -O raw \"" +
                                   path + "\" \"" + stem + ".img\".");
  // No TempImage owns this file, so the test deletes it itself.
  DeleteFileA(path.c_str());
}

}  // namespace
