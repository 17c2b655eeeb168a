/*
 * Carries out DOS-like file operations through Linux calls. Most names are looked up in
 * fs.directory without regard to case, by way of Resolve. Fail keeps the first error in fs.status
 * until DosTakeStatus clears it, so a caller can run several steps and test once. To replace a
 * file whole, a caller takes DosCreateTemp, writes, syncs and closes the handle, then calls
 * DosReplace and DosSyncDirectory; DosDiscard removes a temporary file that is not wanted.
 */
#include "target/dos_files.h"

#include <dirent.h>
#include <linux/msdos_fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tintwell {
namespace {

constexpr long kFatMagic = 0x4d44;  // what statfs reports for a FAT mount

bool Fail(DosFs& fs, int error) {
  // Later errors are often consequences of the first, so they don't overwrite it; a code of 0
  // becomes EIO, as 0 would read as success.
  if (fs.status == 0) fs.status = error != 0 ? error : EIO;
  return false;
}

bool Trip(DosFs& fs, FileOp op) {
  if (fs.faults == nullptr || fs.faults->op != op) return false;
  // Counts matching calls only. With nth 2 the first passes, the second fails and the third passes
  // again.
  return ++fs.faults->seen == fs.faults->nth;
}

void CopyName(char (&to)[kNameCapacity], const char* from) {
  std::snprintf(to, kNameCapacity, "%s", from);
}

// Calls visit(name) for every entry of the directory. Reads the directory
// with a fixed buffer so that a lookup never allocates.
template <typename Visit>
bool ForEachEntry(int directory, Visit visit) {
  // A fresh open starts at the first entry and leaves the read offset of the caller's descriptor
  // alone.
  int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buffer[8192];
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) {
      close(fd);
      return got == 0;
    }
    for (long at = 0; at < got;) {
      // Mirrors the kernel's getdents64 record. Records vary in length and the name runs on past
      // its one declared byte, so the name is passed as a pointer into the buffer and the step is
      // the record's own length.
      struct Record {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* record = reinterpret_cast<const Record*>(buffer + at);
      visit(buffer + at + offsetof(Record, name));
      at += record->length;
    }
  }
}

// The spelling under which name exists, an exact one first; name itself
// when no entry matches.
bool Resolve(int directory, const char* name, char (&actual)[kNameCapacity]) {
  struct stat facts {};
  CopyName(actual, name);
  // The link itself is examined, so a dangling link still counts as an existing name.
  if (fstatat(directory, name, &facts, AT_SYMLINK_NOFOLLOW) == 0) return true;
  bool found = false;
  ForEachEntry(directory, [&](const char* entry) {
    if (strcasecmp(entry, name) != 0) return;
    // Among several spellings the lowest in byte order wins, whatever order the directory lists
    // them in: "DATA" comes before "data".
    if (!found || std::strcmp(entry, actual) < 0) CopyName(actual, entry);
    found = true;
  });
  return found;
}

// Only the owner's write bit stands for the DOS read-only mark; group and other bits don't count.
bool IsReadOnly(const struct stat& facts) {
  return (facts.st_mode & S_IWUSR) == 0;
}

}  // namespace

uint8_t DosAttributes(int directory, const char* name, const struct stat& facts) {
  struct statfs volume {};
  // The kind is checked first so that pipes and devices are never opened here. If the open or the
  // ioctl fails, the attributes are derived from the mode as on any other volume.
  if ((S_ISREG(facts.st_mode) || S_ISDIR(facts.st_mode)) && fstatfs(directory, &volume) == 0 &&
      volume.f_type == kFatMagic) {
    int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      uint32_t bits = 0;
      bool read = ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &bits) == 0;
      close(fd);
      if (read) return static_cast<uint8_t>(bits);
    }
  }
  if (S_ISDIR(facts.st_mode)) return kAttrDirectory;
  // Links, devices, pipes and sockets are never ordinary files.
  if (!S_ISREG(facts.st_mode)) return kAttrSystem;
  return static_cast<uint8_t>(kAttrArchive | (IsReadOnly(facts) ? kAttrReadOnly : 0));
}

bool DosFindFirst(DosFs& fs, const char* name, uint8_t searchAttributes, DirEntry& entry) {
  const uint8_t filtered = kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory;
  auto reported = [&](const char* candidate, DirEntry& out) {
    struct stat facts {};
    if (fstatat(fs.directory, candidate, &facts, AT_SYMLINK_NOFOLLOW) != 0) return false;
    uint8_t attributes = DosAttributes(fs.directory, candidate, facts);
    // Read-only and archive bits never exclude an entry. A directory (0x10) is skipped when
    // searchAttributes is 0 and reported when it has 0x10.
    if ((attributes & filtered & ~searchAttributes) != 0) return false;
    CopyName(out.name, candidate);
    out.attributes = attributes;
    out.size = static_cast<uint64_t>(facts.st_size);
    return true;
  };
  // An exact spelling that the filter rejects doesn't end the search; other spellings may still
  // qualify.
  if (reported(name, entry)) return true;
  bool found = false;
  DirEntry candidate;
  bool listed = ForEachEntry(fs.directory, [&](const char* other) {
    if (std::strcmp(other, name) == 0 || strcasecmp(other, name) != 0) return;
    if (found && std::strcmp(other, entry.name) >= 0) return;
    // Filled apart from entry, which so keeps the best match found until a better one is accepted.
    if (reported(other, candidate)) {
      entry = candidate;
      found = true;
    }
  });
  if (!listed) return Fail(fs, errno);
  return found || Fail(fs, ENOENT);
}

int DosOpen(DosFs& fs, const char* name) {
  if (Trip(fs, FileOp::Open)) return Fail(fs, EIO), -1;
  char actual[kNameCapacity];
  struct stat facts {};
  if (!Resolve(fs.directory, name, actual) ||
      fstatat(fs.directory, actual, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(fs, ENOENT), -1;
  }
  if (!S_ISREG(facts.st_mode)) return Fail(fs, EACCES), -1;
  // As on DOS, a read-only file cannot be opened for writing, even by root.
  if (IsReadOnly(facts)) return Fail(fs, EACCES), -1;
  int fd = openat(fs.directory, actual, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(fs, errno), -1;
  struct stat opened {};
  // The name may have come to mean another file since it was checked, so the opened file must be
  // regular and have the same inode number.
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != facts.st_ino) {
    close(fd);
    return Fail(fs, EACCES), -1;
  }
  return fd;
}

bool DosClose(DosFs& fs, int handle) {
  if (handle < 0) return true;
  bool tripped = Trip(fs, FileOp::Close);
  // The handle is really closed even when a fault is due, so a simulated failure leaks no
  // descriptor.
  if (close(handle) != 0) return Fail(fs, errno);
  return tripped ? Fail(fs, EIO) : true;
}

bool DosDelete(DosFs& fs, const char* name) {
  if (Trip(fs, FileOp::Delete)) return Fail(fs, EIO);
  char actual[kNameCapacity];
  struct stat facts {};
  if (!Resolve(fs.directory, name, actual) ||
      fstatat(fs.directory, actual, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(fs, ENOENT);
  }
  // unlink asks for write permission on the directory, not on the file, so the read-only rule has
  // to be applied here.
  if (S_ISREG(facts.st_mode) && IsReadOnly(facts)) return Fail(fs, EACCES);
  if (unlinkat(fs.directory, actual, 0) != 0) return Fail(fs, errno);
  return true;
}

bool DosRename(DosFs& fs, const char* from, const char* to) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, EIO);
  char source[kNameCapacity];
  char existing[kNameCapacity];
  if (!Resolve(fs.directory, from, source)) return Fail(fs, ENOENT);
  // Catches names that differ only in case, which the kernel's own check would miss. Changing just
  // the case of a file's name is refused too, as the file matches itself.
  if (Resolve(fs.directory, to, existing)) return Fail(fs, EEXIST);
  // RENAME_NOREPLACE covers the moment between the lookup above and the rename.
  if (syscall(SYS_renameat2, fs.directory, source, fs.directory, to, RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return Fail(fs, errno);
  // File systems without a no-replace rename: a hard link cannot replace either.
  if (linkat(fs.directory, source, fs.directory, to, 0) != 0) return Fail(fs, errno);
  if (unlinkat(fs.directory, source, 0) != 0) {
    int error = errno;
    // The file has both names at this point; dropping the new one restores the state before the
    // call.
    unlinkat(fs.directory, to, 0);
    return Fail(fs, error);
  }
  return true;
}

int DosCreate(DosFs& fs, const char* name, mode_t permissions) {
  if (Trip(fs, FileOp::Create)) return Fail(fs, EIO), -1;
  char actual[kNameCapacity];
  struct stat facts {};
  bool existed = Resolve(fs.directory, name, actual) &&
                 fstatat(fs.directory, actual, &facts, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && (!S_ISREG(facts.st_mode) || IsReadOnly(facts))) return Fail(fs, EACCES), -1;
  // An existing file keeps its spelling and is emptied at once, so its old content is gone even if
  // the writing fails later. With no match, actual is the name as given.
  int fd = openat(fs.directory, actual, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  permissions & 0777);
  if (fd < 0) return Fail(fs, errno), -1;
  // A new file takes exactly the permissions asked for, whatever the umask.
  if (!existed) fchmod(fd, permissions & 0777);
  return fd;
}

uint32_t DosRead(DosFs& fs, int handle, uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Read)) return Fail(fs, EIO), 0;
  uint32_t done = 0;
  // read may return less than was asked, so it is repeated until count bytes have arrived.
  while (done < count) {
    ssize_t got = read(handle, buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(fs, errno), done;
    if (got == 0) return Fail(fs, EIO), done;  // the file ended early
    done += static_cast<uint32_t>(got);
  }
  return done;
}

uint32_t DosWrite(DosFs& fs, int handle, const uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Write)) return Fail(fs, EIO), 0;
  uint32_t limit = count;
  // Half the data really reaches the file before the failure is reported below: of 9 bytes, 4 are
  // written.
  if (Trip(fs, FileOp::ShortWrite)) limit = count / 2;
  uint32_t done = 0;
  while (done < limit) {
    ssize_t put = write(handle, buffer + done, limit - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Fail(fs, put < 0 ? errno : ENOSPC), done;
    done += static_cast<uint32_t>(put);
  }
  if (done < count) Fail(fs, ENOSPC);
  return done;
}

bool DosSync(DosFs& fs, int handle) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, EIO);
  if (handle < 0) return Fail(fs, EBADF);
  return fsync(handle) == 0 || Fail(fs, errno);
}

int DosTakeStatus(DosFs& fs) {
  int status = fs.status;
  fs.status = 0;
  return status;
}

// Sets no status, so a caller can ask whether a file exists without leaving an error behind.
bool DosLookup(DosFs& fs, const char* name, FileFacts& facts) {
  char actual[kNameCapacity];
  struct stat found {};
  if (!Resolve(fs.directory, name, actual) ||
      fstatat(fs.directory, actual, &found, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  facts.mode = found.st_mode;
  facts.owner = found.st_uid;
  facts.group = found.st_gid;
  return true;
}

int DosCreateTemp(DosFs& fs, const char* near, const FileFacts& facts,
                  char (&name)[kNameCapacity]) {
  if (Trip(fs, FileOp::Create)) return Fail(fs, EIO), -1;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // For "A.EXE" and process 42 the first try is ".A.EXE.42-0.tmp"; a name already taken moves on
    // to the next number.
    std::snprintf(name, kNameCapacity, ".%s.%ld-%u.tmp", near, static_cast<long>(getpid()),
                  attempt);
    // O_EXCL ensures that the file is new. It stays private to its owner until the final mode is
    // set below.
    int fd = openat(fs.directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Fail(fs, errno), -1;
    // Keep the owner where the process may set it; a plain user cannot.
    if (fchown(fd, facts.owner, facts.group) != 0) {
      // not fatal: the file stays the user's own
    }
    // Set explicitly because the mode given to openat is subject to the umask. On failure the file
    // is removed, so no stray is left.
    if (fchmod(fd, facts.mode & 0777) != 0) {
      int error = errno;
      close(fd);
      unlinkat(fs.directory, name, 0);
      return Fail(fs, error), -1;
    }
    return fd;
  }
  return Fail(fs, EEXIST), -1;
}

bool DosReplace(DosFs& fs, const char* from, const char* to) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, EIO);
  char target[kNameCapacity];
  // Finds the existing spelling, so that the rename replaces that file instead of adding a second
  // one in another case. With no match, target holds the name as given.
  Resolve(fs.directory, to, target);
  return renameat(fs.directory, from, fs.directory, target) == 0 || Fail(fs, errno);
}

// Syncing a file doesn't make its directory entry durable, so this belongs after DosReplace.
bool DosSyncDirectory(DosFs& fs) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, EIO);
  int fd = openat(fs.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(fs, errno);
  bool synced = fsync(fd) == 0;
  // Saved first, because close may change errno.
  int error = errno;
  close(fd);
  return synced || Fail(fs, error);
}

void DosDiscard(DosFs& fs, const char* name) {
  // The result is ignored so that cleaning up leaves no status of its own.
  unlinkat(fs.directory, name, 0);
}

}  // namespace tintwell
