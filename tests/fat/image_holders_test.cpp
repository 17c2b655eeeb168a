// Who else holds an image open for writing, as an emulator without locks
// does: found by device and inode, or for a disk by the disk it lies on.
#include "fat/image_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_tools.h"
#include "support/held_open.h"

namespace {

using fat_test::Scratch;
using fat_test::Shell;
using tintwell::test_support::HeldOpen;

bool Writer(const std::string& path, fat::Holder& holder) {
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  const bool found = fat::FindOtherWriter(fd, holder);
  close(fd);
  return found;
}

TEST(ImageHolders, AnotherProcessWritingTheFileIsFoundReadersAndDescendantsAreNot) {
#ifdef TINTWELL_PORTABLE_FILES
  GTEST_SKIP() << "who holds a file is told only by Linux's own files";
#endif
  Scratch scratch;
  fat_test::WriteWhole(scratch / "disk.img", std::vector<uint8_t>(4096, 0xf6));
  fat_test::WriteWhole(scratch / "other.img", std::vector<uint8_t>(4096, 0xf6));
  ASSERT_EQ(link((scratch / "disk.img").c_str(), (scratch / "second-name.img").c_str()), 0);
  struct Case {
    const char* held;
    int flags;
    bool detached;
    bool found;
  } const cases[] = {
      {"disk.img", O_RDWR, true, true},
      {"disk.img", O_WRONLY, true, true},
      {"second-name.img", O_RDWR | O_APPEND, true, true},
      {"disk.img", O_RDONLY, true, false},
      // This process's own child: the program's own helpers are not others.
      {"disk.img", O_RDWR, false, false},
      {"other.img", O_RDWR, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " flags " + std::to_string(c.flags) +
                 (c.detached ? " detached" : " child"));
    HeldOpen holder(scratch / c.held, c.flags, c.detached);
    ASSERT_NE(holder.pid(), 0);
    fat::Holder found;
    EXPECT_EQ(Writer(scratch / "disk.img", found), c.found);
    if (c.found) {
      EXPECT_EQ(found.pid, holder.pid());
      EXPECT_STREQ(found.name, "sleep");
    }
  }
  // No one else.
  fat::Holder none;
  EXPECT_FALSE(Writer(scratch / "disk.img", none));
  EXPECT_EQ(none.pid, 0);
}

// A disk is the same disk under any name. (Partitions of a loop device,
// the other half of the rule, are not made by every kernel: not by the one
// these tests were written on.)
TEST(ImageHolders, AWriterOfADiskUnderAnotherNameIsFound) {
#ifdef TINTWELL_PORTABLE_FILES
  GTEST_SKIP() << "who holds a file is told only by Linux's own files";
#endif
  Scratch scratch;
  const std::string path = scratch / "disk.img";
  std::string device;
  if (geteuid() != 0 ||
      !Shell("truncate -s 8M '" + path + "' && losetup -f --show '" + path + "'", &device)) {
    GTEST_SKIP() << "no loop device here: " << device;
  }
  device.erase(device.find_last_not_of('\n') + 1);
  const std::string name = device.substr(device.rfind('/') + 1);
  const std::string alias = scratch / "alias";
  std::string output;
  EXPECT_TRUE(Shell("mknod '" + alias + "' b $(tr : ' ' </sys/block/" + name + "/dev)", &output))
      << output;
  for (const int flags : {O_RDWR, O_RDONLY}) {
    SCOPED_TRACE(flags);
    HeldOpen holder(device, flags, true);
    EXPECT_NE(holder.pid(), 0);
    fat::Holder found;
    EXPECT_EQ(Writer(alias, found), flags == O_RDWR);
    if (flags == O_RDWR) {
      EXPECT_EQ(found.pid, holder.pid());
    }
  }
  // The file behind the device is not the device.
  HeldOpen holder(device, O_RDWR, true);
  fat::Holder found;
  EXPECT_FALSE(Writer(path, found));
  EXPECT_TRUE(Shell("losetup -d '" + device + "'", &output)) << output;
}

// A writer of a partition holds the whole disk: opened whole, the disk is
// found held. This kernel makes no partitions of loop devices, so two loop
// devices stand for a disk and its partition, and a copy of the shape of
// /sys/dev/block says which is which.
TEST(ImageHolders, AWriterOfAPartitionHoldsTheWholeDisk) {
#ifdef TINTWELL_PORTABLE_FILES
  GTEST_SKIP() << "who holds a file is told only by Linux's own files";
#endif
  Scratch scratch;
  std::string disk;
  std::string part;
  if (geteuid() != 0 ||
      !Shell("truncate -s 4M '" + scratch / "disk.img" + "' '" + scratch / "part.img" +
                 "' && losetup -f --show '" + scratch / "disk.img" + "'",
             &disk) ||
      !Shell("losetup -f --show '" + scratch / "part.img" + "'", &part)) {
    if (!disk.empty() && disk[0] == '/') Shell("losetup -d " + disk);
    GTEST_SKIP() << "no loop devices here: " << disk << part;
  }
  disk.erase(disk.find_last_not_of('\n') + 1);
  part.erase(part.find_last_not_of('\n') + 1);
  // Detached however the test ends.
  struct Attached {
    std::string devices;
    ~Attached() { Shell("losetup -d " + devices); }
  } const attached{"'" + disk + "' '" + part + "'"};
  const auto number = [](const std::string& device) {
    std::string text;
    Shell("cat /sys/block/" + device.substr(device.rfind('/') + 1) + "/dev", &text);
    return text.substr(0, text.find('\n'));
  };
  // As the kernel links a partition: its directory inside its disk's.
  const std::string sys = scratch / "block";
  std::string output;
  ASSERT_TRUE(Shell("mkdir -p '" + scratch / "disk/part" + "' '" + sys + "' && echo " +
                        number(disk) + " >'" + scratch / "disk/dev" + "' && echo 1 >'" +
                        scratch / "disk/part/partition" + "' && ln -s ../disk/part '" + sys + "/" +
                        number(part) + "'",
                    &output))
      << output;
  struct Case {
    std::string held;
    std::string looked;
    bool found;
  } const cases[] = {
      {part, disk, true},
      {disk, part, true},
      {part, part, true},
      {disk, scratch / "part.img", false},
  };
  for (const Case& c : cases) {
    for (const int flags : {O_RDWR, O_RDONLY}) {
      SCOPED_TRACE(c.held + " held, " + c.looked + " opened, flags " + std::to_string(flags));
      HeldOpen holder(c.held, flags, true);
      ASSERT_NE(holder.pid(), 0);
      const int fd = open(c.looked.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      fat::Holder found;
      EXPECT_EQ(fat::FindOtherWriter(fd, sys.c_str(), found), c.found && flags == O_RDWR);
      close(fd);
      if (c.found && flags == O_RDWR) {
        EXPECT_EQ(found.pid, holder.pid());
      }
    }
  }
}

}  // namespace
