// The file layer on a POSIX system. What goes beyond POSIX sits behind the
// seam in posix_files_seam.h.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "target/dos_faults.h"
#include "target/dos_files.h"
#include "target/dos_host.h"
#include "target/dos_rules.h"
#include "target/posix_files_seam.h"

namespace tintwell {

const int kUnknownFailure = EIO;

// A file changed after January 2038 must still stat: 32-bit machines need
// _TIME_BITS=64 (and with it _FILE_OFFSET_BITS=64) for that.
// A web page's memory files are all made during the run, so its 32-bit
// time_t meets no file of 2038.
#if !defined(__EMSCRIPTEN__)
static_assert(sizeof(time_t) == 8, "64-bit times needed: build with _TIME_BITS=64");
#endif
static_assert(sizeof(off_t) == 8, "64-bit offsets needed: build with _FILE_OFFSET_BITS=64");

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

int Dir(const DosFs& fs) {
  return DirectoryFd(fs.directory);
}

// DOS could not write a file whose read-only bit is set, and neither may
// root here; anyone else may write only what the system lets them write.
// Nor a file whose inode flags forbid writing (immutable, append-only).
bool UserMayWrite(int directory, const char* name, const struct stat& facts) {
  if ((facts.st_mode & S_IWUSR) == 0) return false;
  if (faccessat(directory, name, W_OK, AT_EACCESS) != 0) return false;
  int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;
  bool locked = posix::FlagsForbidWriting(fd);
  close(fd);
  return !locked;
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

// The file of that name, open for reading, when a new file given the
// entry's facts could pass for it: not where the file carries more than its
// entry, as extended attributes; -1 otherwise.
int OpenKeptByItsEntry(int directory, const char* name, const FileFacts& like) {
  int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat facts {};
  bool kept = fstat(fd, &facts) == 0 && static_cast<uint64_t>(facts.st_dev) == like.volume &&
              static_cast<uint64_t>(facts.st_ino) == like.serial &&
              !posix::HasExtendedAttributes(fd);
  if (kept) return fd;
  close(fd);
  return -1;
}

// What link says on a file system that has no hard links.
bool WithoutHardLinks(int error) {
#if ENOTSUP != EOPNOTSUPP
  if (error == ENOTSUP) return true;
#endif
  // A web page's memory file system has no links at all: EMLINK.
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK;
}

// The entry's own spelling and facts. Only a name that isn't there means
// the file is gone: a listing or stat that fails otherwise keeps its own
// code, as the fault seam's failure of the stat does.
bool StatEntry(DosFs& fs, const char* name, bool tripped, char (&actual)[kNameCapacity],
               struct stat& facts) {
  int listing = 0;
  if (!DosResolve(fs, name, actual, &listing)) return Fail(fs, listing != 0 ? listing : ENOENT);
  if (tripped) errno = EIO;
  if (tripped || fstatat(Dir(fs), actual, &facts, AT_SYMLINK_NOFOLLOW) != 0) return Fail(fs, errno);
  return true;
}

}  // namespace

namespace host {

bool OpenDirectory(DosFs& fs, const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  fs.directory.native = fd;
  fs.directory.opened = true;
  if (posix::OpenListing(fs.directory)) return true;
  DosCloseDirectory(fs);
  return false;
}

void CloseDirectory(DosFs& fs) {
  posix::CloseListing(fs.directory);
  if (fs.directory.opened) close(static_cast<int>(fs.directory.native));
  fs.directory = {};
}

namespace {

FileHandle OpenFor(DosFs& fs, const char* name, bool writing) {
  bool tripped = Trip(fs, FileOp::Open);
  char actual[kNameCapacity];
  struct stat facts {};
  if (!StatEntry(fs, name, tripped, actual, facts)) return {};
  if (!S_ISREG(facts.st_mode)) return Failed(fs, EACCES);
  if (writing && IsReadOnly(Dir(fs), actual, facts)) return Failed(fs, EACCES);
  int fd =
      openat(Dir(fs), actual, (writing ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Failed(fs, errno);
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != facts.st_ino ||
      opened.st_dev != facts.st_dev) {
    close(fd);
    return Failed(fs, EACCES);
  }
  return Handle(fd);
}

}  // namespace

FileHandle Open(DosFs& fs, const char* name) {
  return OpenFor(fs, name, true);
}

FileHandle OpenReading(DosFs& fs, const char* name) {
  return OpenFor(fs, name, false);
}

bool Close(DosFs& fs, FileHandle handle) {
  if (!IsOpen(handle)) return true;
  bool tripped = Trip(fs, FileOp::Close);
  if (close(Fd(handle)) != 0) return Fail(fs, errno);
  return tripped ? Fail(fs, EIO) : true;
}

bool Delete(DosFs& fs, const char* name) {
  bool tripped = Trip(fs, FileOp::Delete);
  char actual[kNameCapacity];
  struct stat facts {};
  if (!StatEntry(fs, name, tripped, actual, facts)) return false;
  if (IsReadOnly(Dir(fs), actual, facts)) return Fail(fs, EACCES);
  if (unlinkat(Dir(fs), actual, 0) != 0) return Fail(fs, errno);
  return true;
}

// source is an entry's own spelling; to exists in no spelling.
bool RenameWithoutReplacing(DosFs& fs, const char* source, const char* to) {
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
  // A file system without hard links (FAT): the caller's check has to do.
  return renameat(Dir(fs), source, Dir(fs), to) == 0 || Fail(fs, errno);
}

bool Rename(DosFs& fs, const char* from, const char* to) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, EIO);
  char source[kNameCapacity];
  char existing[kNameCapacity];
  if (!DosResolve(fs, from, source)) return Fail(fs, ENOENT);
  if (DosResolve(fs, to, existing)) return Fail(fs, EEXIST);
  return RenameWithoutReplacing(fs, source, to);
}

uint32_t Read(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Read)) return Fail(fs, EIO), 0;
  uint32_t done = 0;
  while (done < count) {
    ssize_t got = read(Fd(handle), buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(fs, errno), done;
    if (got == 0) return Fail(fs, ENODATA), done;  // the file ended early
    done += static_cast<uint32_t>(got);
  }
  return done;
}

uint32_t Write(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count) {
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

bool Sync(DosFs& fs, FileHandle handle) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, EIO);
  if (!IsOpen(handle)) return Fail(fs, EBADF);
  return fsync(Fd(handle)) == 0 || Fail(fs, errno);
}

bool Lookup(DosFs& fs, const char* name, FileFacts& facts) {
  bool tripped = Trip(fs, FileOp::Lookup);
  char actual[kNameCapacity];
  struct stat found {};
  if (!StatEntry(fs, name, tripped, actual, found)) return false;
  Describe(found, S_ISREG(found.st_mode) && UserMayWrite(Dir(fs), actual, found), facts);
  return true;
}

bool FactsOf(DosFs& fs, FileHandle handle, FileFacts& facts) {
  if (Trip(fs, FileOp::Lookup)) return Fail(fs, EIO);
  struct stat found {};
  if (!IsOpen(handle) || fstat(Fd(handle), &found) != 0) return Fail(fs, errno);
  // Only a handle opened for writing is ever asked about.
  Describe(found, S_ISREG(found.st_mode) && (found.st_mode & S_IWUSR) != 0, facts);
  return true;
}

bool CreateReplacement(DosFs& fs, const char* target, const FileFacts& like, Likeness likeness,
                       Replacement& replacement) {
  replacement = {};
  if (Trip(fs, FileOp::Create)) return Fail(fs, EIO);
  bool whole = likeness == Likeness::Whole;
  int original = whole ? OpenKeptByItsEntry(Dir(fs), target, like) : -1;
  if (whole && original < 0) return Fail(fs, EPERM);
  int fd = posix::OpenUnnamed(Dir(fs));
  if (fd < 0 && errno == EOPNOTSUPP) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      TemporaryName(fs, target, attempt, replacement.name);
      fd = openat(Dir(fs), replacement.name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
      if (fd >= 0 || errno != EEXIST) break;
    }
    replacement.named = fd >= 0;
  }
  int error = errno;
  if (fd >= 0) {
    replacement.handle = Handle(fd);
    error = 0;
    if (whole && (!Adopt(fd, like) || !posix::FlagsKeptBy(original, fd))) error = EPERM;
    if (!whole) {
      // The loaded file's owner and permissions where they can be had; a
      // new file of the user's own, with the permission bits alone, otherwise.
      FileFacts plain = like;
      plain.permissions &= 0777;
      struct stat made {};
      if (!Adopt(fd, like) && fstat(fd, &made) == 0) {
        plain.owner = made.st_uid;
        plain.group = made.st_gid;
        Adopt(fd, plain);
      }
    }
  }
  if (original >= 0) close(original);
  if (error == 0) return true;
  DosDiscardReplacement(fs, replacement);
  return Fail(fs, error);
}

bool CommitReplacement(DosFs& fs, Replacement& replacement, const char* target, Placing placing) {
  bool replace = placing != Placing::Vacant;
  if (!replacement.named) {
    if (Trip(fs, FileOp::Link)) return Fail(fs, EIO);
    // A link never replaces: where nothing may be, the file takes its name at once.
    if (!replace) {
      if (!posix::LinkUnnamed(Fd(replacement.handle), Dir(fs), target)) return Fail(fs, errno);
      close(Fd(replacement.handle));
      replacement = {};
      return true;
    }
    for (unsigned attempt = 0; !replacement.named && attempt < 100; ++attempt) {
      TemporaryName(fs, target, attempt, replacement.name);
      replacement.named = posix::LinkUnnamed(Fd(replacement.handle), Dir(fs), replacement.name);
      if (!replacement.named && errno != EEXIST) return Fail(fs, errno);
    }
    if (!replacement.named) return Fail(fs, EEXIST);
  }
  if (Trip(fs, FileOp::Rename)) return Fail(fs, EIO);
  if (replace) {
    if (renameat(Dir(fs), replacement.name, Dir(fs), target) != 0) return Fail(fs, errno);
  } else {
    // Exactly this name: where the volume ignores case, the system does too.
    struct stat existing {};
    if (fstatat(Dir(fs), target, &existing, AT_SYMLINK_NOFOLLOW) == 0) return Fail(fs, EEXIST);
    if (!RenameWithoutReplacing(fs, replacement.name, target)) return false;
  }
  replacement.named = false;
  // The content is on disk already; a failed close changes nothing now.
  close(Fd(replacement.handle));
  replacement.handle = {};
  return true;
}

void DiscardReplacement(DosFs& fs, Replacement& replacement) {
  if (IsOpen(replacement.handle)) close(Fd(replacement.handle));
  if (replacement.named) unlinkat(Dir(fs), replacement.name, 0);
  replacement = {};
}

Kept KeepAs(DosFs& fs, const char* from, const char* to) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, EIO), Kept::No;
  char source[kNameCapacity];
  char existing[kNameCapacity];
  if (!DosResolve(fs, from, source)) return Fail(fs, ENOENT), Kept::No;
  if (DosResolve(fs, to, existing)) return Fail(fs, EEXIST), Kept::No;
  if (linkat(Dir(fs), source, Dir(fs), to, 0) == 0) return Kept::Linked;
  if (!WithoutHardLinks(errno)) return Fail(fs, errno), Kept::No;
  return RenameWithoutReplacing(fs, source, to) ? Kept::Renamed : Kept::No;
}

bool SyncDirectory(DosFs& fs) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, EIO);
  int fd = openat(Dir(fs), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(fs, errno);
  bool synced = fsync(fd) == 0;
  int error = errno;
  close(fd);
  return synced || Fail(fs, error);
}

int List(DosFs& fs, void (*visit)(const char* name, void* context), void* context) {
  return posix::ForEachName(fs.directory, visit, context) ? 0 : (errno != 0 ? errno : EIO);
}

bool Exists(DosFs& fs, const char* name) {
  struct stat facts {};
  return fstatat(Dir(fs), name, &facts, AT_SYMLINK_NOFOLLOW) == 0;
}

bool DescribeEntry(DosFs& fs, const char* name, DirEntry& entry) {
  struct stat facts {};
  if (fstatat(Dir(fs), name, &facts, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry.attributes = Attributes(Dir(fs), name, facts);
  entry.size = static_cast<uint64_t>(facts.st_size);
  return true;
}

void RemoveQuietly(DosFs& fs, const char* name) {
  unlinkat(Dir(fs), name, 0);
}

bool MeansGone(int status) {
  return status == ENOENT || status == ENOTDIR || status == ENODATA;
}

// The file's own mark first, which the user can see and change; then the
// volume, whose mount or medium forbids writing; else the user's rights.
ReadOnlyWhy WhyReadOnly(DosFs& fs, const char* name) {
  struct stat facts {};
  if (fstatat(Dir(fs), name, &facts, AT_SYMLINK_NOFOLLOW) == 0 && (facts.st_mode & S_IWUSR) == 0) {
    return ReadOnlyWhy::Marked;
  }
  int fd = openat(Dir(fs), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    uint8_t bits = 0;
    posix::VolumeAttributes(fd, bits);
    bool marked = (bits & kAttrReadOnly) != 0 || posix::FlagsForbidWriting(fd);
    struct statvfs volume {};
    bool readOnlyVolume = fstatvfs(fd, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
    close(fd);
    if (marked) return ReadOnlyWhy::Marked;
    if (readOnlyVolume) return ReadOnlyWhy::ReadOnlyVolume;
  }
  if (faccessat(Dir(fs), name, W_OK, AT_EACCESS) != 0 && errno == EROFS) {
    return ReadOnlyWhy::ReadOnlyVolume;
  }
  return ReadOnlyWhy::NoPermission;
}

void StatusText(int status, char* text, size_t size) {
  std::snprintf(text, size, "%s", std::strerror(status));
}

unsigned long ProcessId() {
  return static_cast<unsigned long>(getpid());
}

// Another user's live process answers EPERM: it has not ended.
bool ProcessEnded(unsigned long pid) {
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace host

}  // namespace tintwell
