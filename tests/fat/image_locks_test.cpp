// Images in use: qemu-io holding one, another process holding flock, and
// what others see while an image is open here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "fat/image.h"
#include "image_tools.h"
#include "support/image_words.h"

namespace {

using fat_test::Scratch;
using fat_test::Shell;

std::string Floppy(const Scratch& scratch) {
  std::string output;
  EXPECT_TRUE(Shell("mkfs.fat -C '" + (scratch / "disk.img") + "' 1440", &output)) << output;
  return scratch / "disk.img";
}

// The line, or for a mounted or attached image the place it names.
fat::ImageStatus TryOpen(const std::string& path, std::string& line) {
  fat::Image image;
  char text[tintwell::kImageLineSize] = {};
  const fat::ImageStatus status =
      tintwell::test_support::OpenImage(path.c_str(), 0, image, text, sizeof text);
  if (status == fat::ImageStatus::kOpened) fat::CloseImage(image);
  line = text;
  if (status == fat::ImageStatus::kMounted || status == fat::ImageStatus::kAttached) {
    line = image.file.place;
  }
  return status;
}

// qemu-io with the image open, waiting on its input for commands; ended by
// closing that input.
class QemuIo {
 public:
  explicit QemuIo(const std::string& arguments) {
    pipe_ = popen(("exec qemu-io " + arguments + " >/dev/null 2>&1").c_str(), "w");
    // It has the image once it answers a command; "open" is not needed for
    // that, a harmless one is.
    if (pipe_ != nullptr) {
      std::fputs("help\n", pipe_);
      std::fflush(pipe_);
    }
  }
  ~QemuIo() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  QemuIo(const QemuIo&) = delete;
  QemuIo& operator=(const QemuIo&) = delete;
  bool started() const { return pipe_ != nullptr; }

 private:
  FILE* pipe_ = nullptr;
};

// Waits until qemu-io holds its locks: another whole-file write lock fails.
bool HeldByOther(const std::string& path) {
  for (int tries = 0; tries < 200; ++tries) {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    if (held) return true;
    usleep(20000);
  }
  return false;
}

// Waits until qemu-io holds its locks, even those for reading alone, which
// leave a whole-file lock for reading be: QEMU's own bytes from 100 on.
bool HeldByQemu(const std::string& path) {
  for (int tries = 0; tries < 200; ++tries) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 100;
    lock.l_len = 1;
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    if (held) return true;
    usleep(20000);
  }
  return false;
}

TEST(ImageLocks, AnImageQemuHoldsIsInUse) {
  Scratch scratch;
  const std::string path = Floppy(scratch);
  std::string line;
  {
    QemuIo qemu("-f raw '" + path + "'");
    ASSERT_TRUE(qemu.started());
    ASSERT_TRUE(HeldByOther(path)) << "qemu-io took no lock";
    EXPECT_EQ(TryOpen(path, line), fat::ImageStatus::kInUse);
    EXPECT_EQ(line, path + " is in use by another program.");
  }
  // Let go of once it ends.
  EXPECT_EQ(TryOpen(path, line), fat::ImageStatus::kOpened) << line;
}

TEST(ImageLocks, AnImageAnotherProcessHoldsWithFlockIsInUse) {
  Scratch scratch;
  const std::string path = Floppy(scratch);
  for (const int kind : {LOCK_EX, LOCK_SH}) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(release[1]);
      const int fd = open(path.c_str(), O_RDONLY);
      char byte = flock(fd, kind) == 0 ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0) _exit(1);
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    std::string line;
    // A shared flock is another reader: only a writer must wait for it.
    EXPECT_EQ(TryOpen(path, line), fat::ImageStatus::kInUse) << kind;
#ifdef TINTWELL_PORTABLE_FILES
    EXPECT_EQ(line, path + " is in use by another program.");
#else
    // The lock's owner, as /proc/locks tells.
    const std::string named = path + " is in use by another program (";
    const std::string pid = ", process " + std::to_string(child) + "); close it, then try again.";
    EXPECT_EQ(line.compare(0, named.size(), named), 0) << line;
    EXPECT_TRUE(line.size() > pid.size() &&
                line.compare(line.size() - pid.size(), pid.size(), pid) == 0)
        << line;
#endif
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0]}) close(fd);
    EXPECT_EQ(TryOpen(path, line), fat::ImageStatus::kOpened) << line;
  }
}

TEST(ImageLocks, OthersSeeAnOpenImageAsLocked) {
  Scratch scratch;
  const std::string path = Floppy(scratch);
  fat::Image image;
  char line[tintwell::kImageLineSize];
  ASSERT_EQ(tintwell::test_support::OpenImage(path.c_str(), 0, image, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  // qemu refuses to open it for writing.
  std::string output;
  EXPECT_FALSE(Shell("qemu-io -f raw -c 'read 0 512' '" + path + "'", &output));
  EXPECT_NE(output.find("lock"), std::string::npos) << output;
  // A flock from another open file fails in either form.
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_NE(flock(fd, LOCK_SH | LOCK_NB), 0);
  close(fd);
  // A second open here is another program as far as the locks know.
  std::string second;
  EXPECT_EQ(TryOpen(path, second), fat::ImageStatus::kInUse);
  fat::CloseImage(image);
  EXPECT_TRUE(Shell("qemu-io -f raw -c 'read 0 512' '" + path + "'", &output)) << output;
}

// A loop device over the image: the kernel would write over what is written
// here, so the file is refused, naming the device; the device itself opens
// as a disk.
TEST(ImageLocks, AnImageBehindALoopDeviceIsRefusedNamingTheDevice) {
#ifdef TINTWELL_PORTABLE_FILES
  GTEST_SKIP() << "loop devices are asked about through Linux's own files";
#endif
  Scratch scratch;
  const std::string path = Floppy(scratch);
  std::string device;
  if (geteuid() != 0 || !Shell("losetup -f --show '" + path + "'", &device)) {
    GTEST_SKIP() << "no loop device here: " << device;
  }
  device.erase(device.find_last_not_of('\n') + 1);
  std::string line;
  EXPECT_EQ(TryOpen(path, line), fat::ImageStatus::kAttached);
  EXPECT_EQ(line, device);

  fat::Image image;
  char text[tintwell::kImageLineSize];
  EXPECT_EQ(tintwell::test_support::OpenImage(device.c_str(), 0, image, text, sizeof text),
            fat::ImageStatus::kOpened)
      << text;
  EXPECT_TRUE(image.file.blockDevice);
  EXPECT_EQ(image.found.window.count, 2880u);
  EXPECT_TRUE(image.found.disk.writable);
  fat::CloseImage(image);

  std::string output;
  EXPECT_TRUE(Shell("losetup -d '" + device + "'", &output)) << output;
  EXPECT_EQ(TryOpen(path, line), fat::ImageStatus::kOpened) << line;
}

// Opened for reading only, by a user who may not write the image: the read
// forms of the locks, which another reader's leave be, and a probe that
// finds qemu-io's when it may write.
TEST(ImageLocks, AReaderFindsOthersLocksToo) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot switch to another user";
  Scratch scratch;
  const std::string path = Floppy(scratch);
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  // What a child running as another user finds: 0 opened read-only, 1 in
  // use, 2 anything else.
  auto openAsUser = [&path]() {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(4242) != 0 || setuid(4242) != 0) _exit(77);
      fat::Image image;
      char line[tintwell::kImageLineSize];
      const fat::ImageStatus status =
          tintwell::test_support::OpenImage(path.c_str(), 0, image, line, sizeof line);
      if (status == fat::ImageStatus::kOpened) _exit(image.found.disk.writable ? 2 : 0);
      _exit(status == fat::ImageStatus::kInUse ? 1 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  };
  const int alone = openAsUser();
  if (alone == 77) GTEST_SKIP() << "cannot switch user here";
  EXPECT_EQ(alone, 0);
  // Another reader is no danger to a reader; a writer is.
  for (const char* mode : {"-r ", ""}) {
    QemuIo qemu(std::string("-f raw ") + mode + "'" + path + "'");
    ASSERT_TRUE(HeldByQemu(path)) << "qemu-io took no lock";
    EXPECT_EQ(openAsUser(), mode[0] == '\0' ? 1 : 0) << mode;
  }
  EXPECT_EQ(openAsUser(), 0);
}

// A mounted image and the device it is mounted from: the kernel's own file
// system has them, and where is said. (ext2, as the kernel here may have no
// vfat.)
TEST(ImageLocks, AMountedImageAndItsDeviceAreInUseSayingWhere) {
#ifdef TINTWELL_PORTABLE_FILES
  GTEST_SKIP() << "mounts are asked about through Linux's own files";
#endif
  Scratch scratch;
  const std::string path = scratch / "ext2.img";
  const std::string mountPoint = scratch / "mnt";
  std::string device;
  if (geteuid() != 0 ||
      !Shell("truncate -s 8M '" + path + "' && mkfs.ext2 -q '" + path + "' && mkdir '" +
                 mountPoint + "' && mount -o loop '" + path + "' '" + mountPoint +
                 "' && findmnt -n -o SOURCE '" + mountPoint + "'",
             &device)) {
    GTEST_SKIP() << "cannot mount an image here: " << device;
  }
  device.erase(device.find_last_not_of('\n') + 1);
  std::string line;
  EXPECT_EQ(TryOpen(path, line), fat::ImageStatus::kMounted);
  EXPECT_EQ(line, mountPoint);
  EXPECT_EQ(TryOpen(device, line), fat::ImageStatus::kMounted);
  EXPECT_EQ(line, mountPoint);
  std::string output;
  EXPECT_TRUE(Shell("umount '" + mountPoint + "'", &output)) << output;
  // The loop device goes a moment after the mount.
  fat::ImageStatus after = fat::ImageStatus::kInUse;
  for (int tries = 0; tries < 100 && after == fat::ImageStatus::kInUse; ++tries) {
    if (tries > 0) usleep(20000);
    after = TryOpen(path, line);
  }
  EXPECT_EQ(after, fat::ImageStatus::kRefused) << line;
}

}  // namespace
