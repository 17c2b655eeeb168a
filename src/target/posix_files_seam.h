// What the POSIX file layer asks of the system beyond POSIX: one version
// uses what Linux offers, the other sticks to POSIX (macOS, the BSDs).
#pragma once

#include <cstdint>

#include "target/dos_files.h"

namespace tintwell::posix {

// The descriptor every *at call takes for the working directory.
int DirectoryFd(const DosDirectory& directory);

// Sets aside what listing the directory needs, so that a listing later
// allocates nothing; and gives it back.
bool OpenListing(DosDirectory& directory);
void CloseListing(DosDirectory& directory);

// Calls visit for every name in the directory; false when it can't be read.
bool ForEachName(DosDirectory& directory, void (*visit)(const char* name, void* context),
                 void* context);

// The attribute byte a FAT volume keeps for an open file; false where the
// volume keeps none or it can't be read.
bool VolumeAttributes(int fd, uint8_t& attributes);

// Whether an open file carries extended attributes (access control lists
// among them), which a new file in its place would lack; true where that
// can't be told.
bool HasExtendedAttributes(int fd);

// Whether an open file's inode flags forbid writing it (immutable,
// append-only); false where the file system keeps no such flags.
bool FlagsForbidWriting(int fd);
// Whether a new file carries every inode flag that target carries; true
// where the file system keeps none.
bool FlagsKeptBy(int targetFd, int newFd);

// An unnamed regular file in the directory, open for writing; -1 with errno
// EOPNOTSUPP where the file system or the system has none.
int OpenUnnamed(int directoryFd);
// Gives an unnamed file a name; fails when the name exists.
bool LinkUnnamed(int fd, int directoryFd, const char* name);

// Renames without ever replacing; -1 with errno ENOSYS where the system has
// no such rename, EEXIST when to exists.
int RenameNoReplace(int directoryFd, const char* from, const char* to);

}  // namespace tintwell::posix
