// Who else has an image open for writing: emulators that take no lock keep
// the image open read-write while they run and write from what they cached,
// so a save under one loses files.
#pragma once

namespace fat {

struct Holder {
  long pid = 0;
  char name[64] = {};  // as /proc/PID/comm gives it
};

// Another process, not this one nor one of its descendants, that holds the
// file open for writing: for a regular file the same device and inode, for
// a block device the whole disk or any partition on it. Processes that
// can't be looked into are passed over. False when none is seen, or where
// the platform can't look (non-Linux).
bool FindOtherWriter(int fd, Holder& holder);
// The same, the disks and their partitions told by sysBlock, the system's
// /sys/dev/block (a copy of its shape, for a test).
bool FindOtherWriter(int fd, const char* sysBlock, Holder& holder);

// The same, for a process that holds the file open in any mode: the one
// that holds a lock /proc/locks doesn't name (an open file's own lock, or
// QEMU's).
bool FindOtherOpener(int fd, Holder& holder);

// Another process that holds a lock on the file (flock or a record lock
// that belongs to a process), as /proc/locks tells: the first such one.
// False when none is seen, or where the platform can't look.
bool FindLockHolder(int fd, Holder& holder);

}  // namespace fat
