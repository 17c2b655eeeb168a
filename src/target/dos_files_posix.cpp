// The file layer on a POSIX system. What goes beyond POSIX sits behind the
// seam in posix_files_seam.h.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "target/dos_faults.h"
#include "target/dos_files.h"
#include "target/posix_files_seam.h"

namespace tintwell {

const int kUnknownFailure = EIO;

void KillProcessNow() {
  raise(SIGKILL);
}

namespace {

using posix::DirectoryFd;

int Fd(FileHandle handle) {
  return static_cast<int>(handle.native);
}

FileHandle Handle(int fd) {
  return FileHandle{fd};
}

void CopyName(char (&to)[kNameCapacity], const char* from) {
  std::snprintf(to, kNameCapacity, "%s", from);
}

int Dir(const DosFs& fs) {
  return DirectoryFd(fs.directory);
}

template <typename Visit>
bool ForEachEntry(DosFs& fs, Visit& visit) {
  return posix::ForEachName(
      fs.directory, [](const char* name, void* context) { (*static_cast<Visit*>(context))(name); },
      &visit);
}

// The spelling under which name exists, an exact one first; name itself
// when no entry matches.
bool Resolve(DosFs& fs, const char* name, char (&actual)[kNameCapacity]) {
  struct stat facts {};
  CopyName(actual, name);
  if (fstatat(Dir(fs), name, &facts, AT_SYMLINK_NOFOLLOW) == 0) return true;
  bool found = false;
  auto visit = [&](const char* entry) {
    if (strcasecmp(entry, name) != 0) return;
    if (!found || std::strcmp(entry, actual) < 0) CopyName(actual, entry);
    found = true;
  };
  ForEachEntry(fs, visit);
  return found;
}

// DOS could not write a file whose read-only bit is set, and neither may
// root here; anyone else may write only what the system lets them write.
bool UserMayWrite(int directory, const char* name, const struct stat& facts) {
  if ((facts.st_mode & S_IWUSR) == 0) return false;
  return faccessat(directory, name, W_OK, AT_EACCESS) == 0;
}

bool IsReadOnly(int directory, const char* name, const struct stat& facts) {
  return S_ISREG(facts.st_mode) && !UserMayWrite(directory, name, facts);
}

// The attribute byte of an entry, never following a symbolic link.
uint8_t Attributes(int directory, const char* name, const struct stat& facts) {
  // Links, devices, pipes and sockets are never ordinary files.
  if (!S_ISREG(facts.st_mode) && !S_ISDIR(facts.st_mode)) return kAttrSystem;
  uint8_t bits = S_ISDIR(facts.st_mode) ? kAttrDirectory : kAttrArchive;
  int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    posix::VolumeAttributes(fd, bits);
    close(fd);
  }
#if defined(UF_HIDDEN)
  // Systems that keep DOS's flags beside the mode.
  if ((facts.st_flags & UF_HIDDEN) != 0) bits |= kAttrHidden;
#endif
#if defined(UF_SYSTEM)
  if ((facts.st_flags & UF_SYSTEM) != 0) bits |= kAttrSystem;
#endif
  if (IsReadOnly(directory, name, facts)) bits |= kAttrReadOnly;
  return bits;
}

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void Describe(const struct stat& found, bool writable, FileFacts& facts) {
  facts.kind = S_ISREG(found.st_mode)   ? FileKind::Regular
               : S_ISDIR(found.st_mode) ? FileKind::Directory
               : S_ISLNK(found.st_mode) ? FileKind::Link
                                        : FileKind::Other;
  facts.volume = static_cast<uint64_t>(found.st_dev);
  facts.serial = static_cast<uint64_t>(found.st_ino);
  facts.size = static_cast<uint64_t>(found.st_size);
#if defined(__APPLE__)
  facts.modified = Nanoseconds(found.st_mtimespec);
  facts.changed = Nanoseconds(found.st_ctimespec);
#else
  facts.modified = Nanoseconds(found.st_mtim);
  facts.changed = Nanoseconds(found.st_ctim);
#endif
  facts.links = static_cast<uint32_t>(found.st_nlink);
  facts.permissions = static_cast<uint32_t>(found.st_mode & 07777);
  facts.owner = static_cast<uint32_t>(found.st_uid);
  facts.group = static_cast<uint32_t>(found.st_gid);
  facts.writable = writable;
}

void TemporaryName(const char* target, unsigned attempt, char (&name)[kNameCapacity]) {
  std::snprintf(name, kNameCapacity, ".%s.%ld-%u.tmp", target, static_cast<long>(getpid()),
                attempt);
}

// The process that named a leftover, or 0 when the name is none of ours.
long LeftoverOwner(const char* name, const char* target) {
  size_t length = std::strlen(target);
  if (name[0] != '.' || std::strncmp(name + 1, target, length) != 0 || name[length + 1] != '.') {
    return 0;
  }
  const char* digits = name + length + 2;
  char* end = nullptr;
  long pid = std::strtol(digits, &end, 10);
  if (end == digits || *end != '-') return 0;
  const char* attempt = end + 1;
  std::strtoul(attempt, &end, 10);
  if (end == attempt || std::strcmp(end, ".tmp") != 0) return 0;
  return pid > 0 ? pid : 0;
}

// Gives a new file the owner, group and permissions asked for; false when
// they can't all be had.
bool Adopt(int fd, const FileFacts& like) {
  struct stat made {};
  if (fstat(fd, &made) != 0) return false;
  if ((made.st_uid != like.owner || made.st_gid != like.group) &&
      fchown(fd, like.owner, like.group) != 0) {
    return false;
  }
  // After a change of owner, which clears the set-id bits.
  if (fstat(fd, &made) != 0) return false;
  if ((made.st_mode & 07777) != like.permissions && fchmod(fd, like.permissions) != 0) {
    return false;
  }
  return fstat(fd, &made) == 0 && (made.st_mode & 07777) == like.permissions;
}

// Whether a new file given the entry's facts would pass for this one: not
// where the file carries more than its entry, as extended attributes.
bool KeptByItsEntry(int directory, const char* name, const FileFacts& like) {
  int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat facts {};
  bool kept = fstat(fd, &facts) == 0 && static_cast<uint64_t>(facts.st_dev) == like.volume &&
              static_cast<uint64_t>(facts.st_ino) == like.serial &&
              !posix::HasExtendedAttributes(fd);
  close(fd);
  return kept;
}

// What link says on a file system that has no hard links.
bool WithoutHardLinks(int error) {
#if ENOTSUP != EOPNOTSUPP
  if (error == ENOTSUP) return true;
#endif
  return error == EPERM || error == EOPNOTSUPP;
}

}  // namespace

bool DosOpenDirectory(DosFs& fs, const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  fs.directory.native = fd;
  fs.directory.opened = true;
  if (posix::OpenListing(fs.directory)) return true;
  DosCloseDirectory(fs);
  return false;
}

void DosCloseDirectory(DosFs& fs) {
  posix::CloseListing(fs.directory);
  if (fs.directory.opened) close(static_cast<int>(fs.directory.native));
  fs.directory = {};
}

bool DosFindFirst(DosFs& fs, const char* name, uint8_t searchAttributes, DirEntry& entry) {
  const uint8_t filtered = kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory;
  auto reported = [&](const char* candidate, DirEntry& out) {
    struct stat facts {};
    if (fstatat(Dir(fs), candidate, &facts, AT_SYMLINK_NOFOLLOW) != 0) return false;
    uint8_t attributes = Attributes(Dir(fs), candidate, facts);
    if ((attributes & filtered & ~searchAttributes) != 0) return false;
    CopyName(out.name, candidate);
    out.attributes = attributes;
    out.size = static_cast<uint64_t>(facts.st_size);
    return true;
  };
  if (reported(name, entry)) return true;
  bool found = false;
  DirEntry candidate;
  auto visit = [&](const char* other) {
    if (std::strcmp(other, name) == 0 || strcasecmp(other, name) != 0) return;
    if (found && std::strcmp(other, entry.name) >= 0) return;
    if (reported(other, candidate)) {
      entry = candidate;
      found = true;
    }
  };
  if (!ForEachEntry(fs, visit)) return Fail(fs, errno);
  return found || Fail(fs, ENOENT);
}

FileHandle DosOpen(DosFs& fs, const char* name) {
  if (Trip(fs, FileOp::Open)) return Failed(fs, EIO);
  char actual[kNameCapacity];
  struct stat facts {};
  if (!Resolve(fs, name, actual) || fstatat(Dir(fs), actual, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return Failed(fs, ENOENT);
  }
  if (!S_ISREG(facts.st_mode)) return Failed(fs, EACCES);
  if (IsReadOnly(Dir(fs), actual, facts)) return Failed(fs, EACCES);
  int fd = openat(Dir(fs), actual, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Failed(fs, errno);
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != facts.st_ino ||
      opened.st_dev != facts.st_dev) {
    close(fd);
    return Failed(fs, EACCES);
  }
  return Handle(fd);
}

bool DosClose(DosFs& fs, FileHandle handle) {
  if (!IsOpen(handle)) return true;
  bool tripped = Trip(fs, FileOp::Close);
  if (close(Fd(handle)) != 0) return Fail(fs, errno);
  return tripped ? Fail(fs, EIO) : true;
}

bool DosDelete(DosFs& fs, const char* name) {
  if (Trip(fs, FileOp::Delete)) return Fail(fs, EIO);
  char actual[kNameCapacity];
  struct stat facts {};
  if (!Resolve(fs, name, actual) || fstatat(Dir(fs), actual, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(fs, ENOENT);
  }
  if (IsReadOnly(Dir(fs), actual, facts)) return Fail(fs, EACCES);
  if (unlinkat(Dir(fs), actual, 0) != 0) return Fail(fs, errno);
  return true;
}

bool DosRename(DosFs& fs, const char* from, const char* to) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, EIO);
  char source[kNameCapacity];
  char existing[kNameCapacity];
  if (!Resolve(fs, from, source)) return Fail(fs, ENOENT);
  if (Resolve(fs, to, existing)) return Fail(fs, EEXIST);
  if (posix::RenameNoReplace(Dir(fs), source, to) == 0) return true;
  if (errno != ENOSYS) return Fail(fs, errno);
  // Without a no-replace rename: a hard link cannot replace either.
  if (linkat(Dir(fs), source, Dir(fs), to, 0) == 0) {
    if (unlinkat(Dir(fs), source, 0) == 0) return true;
    int error = errno;
    unlinkat(Dir(fs), to, 0);
    return Fail(fs, error);
  }
  if (!WithoutHardLinks(errno)) return Fail(fs, errno);
  // A file system without hard links (FAT): the check above has to do.
  return renameat(Dir(fs), source, Dir(fs), to) == 0 || Fail(fs, errno);
}

FileHandle DosCreateNew(DosFs& fs, const char* name, const FileFacts& like) {
  if (Trip(fs, FileOp::Create)) return Failed(fs, EIO);
  int fd = openat(Dir(fs), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failed(fs, errno);
  // The loaded file's owner and permissions where they can be had; a new
  // file of the user's own, with the permission bits alone, otherwise.
  FileFacts plain = like;
  plain.permissions &= 0777;
  struct stat made {};
  if (!Adopt(fd, like) && fstat(fd, &made) == 0) {
    plain.owner = made.st_uid;
    plain.group = made.st_gid;
    Adopt(fd, plain);
  }
  return Handle(fd);
}

uint32_t DosRead(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Read)) return Fail(fs, EIO), 0;
  uint32_t done = 0;
  while (done < count) {
    ssize_t got = read(Fd(handle), buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(fs, errno), done;
    if (got == 0) return Fail(fs, EIO), done;  // the file ended early
    done += static_cast<uint32_t>(got);
  }
  return done;
}

uint32_t DosWrite(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Write)) return Fail(fs, EIO), 0;
  uint32_t limit = count;
  if (Trip(fs, FileOp::ShortWrite)) limit = count / 2;
  uint32_t done = 0;
  while (done < limit) {
    ssize_t put = write(Fd(handle), buffer + done, limit - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Fail(fs, put < 0 ? errno : ENOSPC), done;
    done += static_cast<uint32_t>(put);
  }
  if (done < count) Fail(fs, ENOSPC);
  return done;
}

bool DosSync(DosFs& fs, FileHandle handle) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, EIO);
  if (!IsOpen(handle)) return Fail(fs, EBADF);
  return fsync(Fd(handle)) == 0 || Fail(fs, errno);
}

int DosTakeStatus(DosFs& fs) {
  int status = fs.status;
  fs.status = 0;
  return status;
}

bool DosLookup(DosFs& fs, const char* name, FileFacts& facts) {
  if (Trip(fs, FileOp::Lookup)) return Fail(fs, EIO);
  char actual[kNameCapacity];
  struct stat found {};
  if (!Resolve(fs, name, actual) || fstatat(Dir(fs), actual, &found, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(fs, ENOENT);
  }
  Describe(found, S_ISREG(found.st_mode) && UserMayWrite(Dir(fs), actual, found), facts);
  return true;
}

bool DosFactsOf(DosFs& fs, FileHandle handle, FileFacts& facts) {
  if (Trip(fs, FileOp::Lookup)) return Fail(fs, EIO);
  struct stat found {};
  if (!IsOpen(handle) || fstat(Fd(handle), &found) != 0) return Fail(fs, errno);
  // Only a handle opened for writing is ever asked about.
  Describe(found, S_ISREG(found.st_mode) && (found.st_mode & S_IWUSR) != 0, facts);
  return true;
}

bool DosCreateReplacement(DosFs& fs, const char* target, const FileFacts& like,
                          Replacement& replacement) {
  replacement = {};
  if (Trip(fs, FileOp::Create)) return Fail(fs, EIO);
  if (!KeptByItsEntry(Dir(fs), target, like)) return Fail(fs, EPERM);
  int fd = posix::OpenUnnamed(Dir(fs));
  if (fd < 0 && errno == EOPNOTSUPP) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      TemporaryName(target, attempt, replacement.name);
      fd = openat(Dir(fs), replacement.name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
      if (fd >= 0 || errno != EEXIST) break;
    }
    replacement.named = fd >= 0;
  }
  if (fd < 0) return Fail(fs, errno);
  replacement.handle = Handle(fd);
  if (!Adopt(fd, like)) {
    int error = errno != 0 ? errno : EPERM;
    DosDiscardReplacement(fs, replacement);
    return Fail(fs, error);
  }
  return true;
}

bool DosCommitReplacement(DosFs& fs, Replacement& replacement, const char* target) {
  if (!replacement.named) {
    if (Trip(fs, FileOp::Link)) return Fail(fs, EIO);
    for (unsigned attempt = 0; !replacement.named && attempt < 100; ++attempt) {
      TemporaryName(target, attempt, replacement.name);
      replacement.named = posix::LinkUnnamed(Fd(replacement.handle), Dir(fs), replacement.name);
      if (!replacement.named && errno != EEXIST) return Fail(fs, errno);
    }
    if (!replacement.named) return Fail(fs, EEXIST);
  }
  if (Trip(fs, FileOp::Rename)) return Fail(fs, EIO);
  if (renameat(Dir(fs), replacement.name, Dir(fs), target) != 0) return Fail(fs, errno);
  replacement.named = false;
  // The content is on disk already; a failed close changes nothing now.
  close(Fd(replacement.handle));
  replacement.handle = {};
  return true;
}

void DosDiscardReplacement(DosFs& fs, Replacement& replacement) {
  if (IsOpen(replacement.handle)) close(Fd(replacement.handle));
  if (replacement.named) unlinkat(Dir(fs), replacement.name, 0);
  replacement = {};
}

void DosRemoveLeftovers(DosFs& fs, const char* target) {
  auto visit = [&](const char* name) {
    long owner = LeftoverOwner(name, target);
    // Only what a process that has ended left behind.
    if (owner != 0 && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
      unlinkat(Dir(fs), name, 0);
    }
  };
  ForEachEntry(fs, visit);
}

bool DosSyncDirectory(DosFs& fs) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, EIO);
  int fd = openat(Dir(fs), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(fs, errno);
  bool synced = fsync(fd) == 0;
  int error = errno;
  close(fd);
  return synced || Fail(fs, error);
}

}  // namespace tintwell
