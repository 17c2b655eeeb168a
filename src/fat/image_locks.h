// What the POSIX image file asks of the system beyond POSIX: one version
// uses what Linux offers (locks that belong to the open file, the size of a
// block device, the mount table and loop devices), the other sticks to
// POSIX.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fat::image_locks {

enum class LockResult : uint8_t { kLocked, kHeld, kFailed };

// A record lock over the whole file: a write lock, or when opened for
// reading only a read lock, which other readers share. kHeld when another
// holds one that conflicts, or, reading, when QEMU holds the image with
// its permission to write; asWriter, reading, when another holds any lock
// at all, as a write lock would meet it.
LockResult LockRecords(int fd, bool write, bool asWriter = false);

// The size of a block device; false where it can't be told.
bool DeviceSize(int fd, uint64_t& size);

// Whether a block device is write-protected (a card's switch, a device set
// read-only): Linux opens one for writing and then refuses every write.
bool DeviceReadOnly(int fd);

// Whether the system itself has the file: mounted, or behind a loop device.
// where gets the mount point or the loop device's path.
enum class SystemUse : uint8_t { kNone, kMounted, kAttached };
SystemUse UsedBySystem(int fd, char* where, size_t size);

}  // namespace fat::image_locks
