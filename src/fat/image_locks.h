// What the POSIX image file asks of the system beyond POSIX: one version
// uses what Linux offers (locks that belong to the open file, the size of a
// block device, the mount table and loop devices), the other sticks to
// POSIX.
#pragma once

#include <cstdint>

namespace fat::image_locks {

enum class LockResult : uint8_t { kLocked, kHeld, kFailed };

// A record lock over the whole file: a write lock, or when opened for
// reading only a read lock and a probe for anyone else's lock of either
// kind. kHeld when another holds one that conflicts.
LockResult LockRecords(int fd, bool write);

// The size of a block device; false where it can't be told.
bool DeviceSize(int fd, uint64_t& size);

// Whether the system itself has the file: mounted, or behind a loop device.
bool UsedBySystem(int fd);

}  // namespace fat::image_locks
