#include "fat/vm_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/posix_io.h"
#include "fat/bytes.h"

namespace fat {
namespace {

// Never waits: a named pipe opens at once, and is then told apart by fstat.
int OpenFd(const char* path, int flags) {
  return base::OpenFd(path, flags | O_NONBLOCK);
}

// As many bytes as the file holds from offset, up to size; -1 on a failure.
ssize_t ReadAt(int fd, uint64_t offset, uint8_t* buffer, size_t size) {
  bool failed = false;
  const size_t got = base::ReadUpTo(fd, buffer, size, failed, static_cast<int64_t>(offset));
  return failed ? -1 : static_cast<ssize_t>(got);
}

// How much of a descriptor QEMU reads: the whole file (or from the
// embedded descriptor's start) up to a mebibyte less one; and where it
// looks for a parent's name: the first 20 sectors of the descriptor.
constexpr size_t kDescriptorLimit = (size_t{1} << 20) - 1;
constexpr size_t kParentWindow = size_t{20} * 512;
constexpr uint64_t kSparseDescriptorAt = 0x200;

// One descriptor's text at a time (no descriptor is read while another is
// parsed), and the window a parent is named in.
char descriptorText[kDescriptorLimit + 1];
char parentText[kParentWindow + 1];

enum class Layer : uint8_t {
  kQcow2,
  kVmdk,
  kVdi,
  kVhdx,
  kRaw,
  kEmbedded,  // a sparse VMDK extent whose header holds a whole descriptor
};

// A file still to look at: a layer of the chain, or an extent whose
// embedded descriptor names more files.
struct Pending {
  char path[kVmPathSize];
  Layer layer;
  VmRole role;
  bool top;  // of the top layer: QEMU writes its files
  int depth;
};

constexpr int kPendingCapacity = 32;
Pending pending[kPendingCapacity];

struct Walk {
  VmFiles& files;
  VmProblem& problem;
  int count = 0;  // of pending
};

VmCheck Fail(Walk& walk, VmCheck check, VmRole role, const char* name) {
  walk.problem.check = check;
  walk.problem.role = role;
  std::snprintf(walk.problem.name, sizeof walk.problem.name, "%s", name);
  return check;
}

bool Push(Walk& walk, const char* path, Layer layer, VmRole role, bool top, int depth) {
  if (walk.count == kPendingCapacity) return false;
  Pending& next = pending[walk.count++];
  std::snprintf(next.path, sizeof next.path, "%s", path);
  next.layer = layer;
  next.role = role;
  next.top = top;
  next.depth = depth;
  return true;
}

// What QEMU takes for a file and nothing else: no protocol ("nbd:",
// "http:"), no "json:" options, no control characters.
bool PlainLocal(const char* name) {
  if (name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == ':' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  }
  return true;
}

// A file of the disk's own folder: a bare name, no way up or elsewhere.
bool BareName(const char* name) {
  return std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// name joined to the directory of the file that names it, as QEMU joins a
// relative name; an absolute name stands as it is.
bool JoinToDirectoryOf(const char* base, const char* name, char (&out)[kVmPathSize]) {
  size_t directory = 0;
  if (name[0] != '/') {
    const char* slash = std::strrchr(base, '/');
    if (slash != nullptr) directory = static_cast<size_t>(slash - base) + 1;
  }
  const int wrote =
      std::snprintf(out, sizeof out, "%.*s%s", static_cast<int>(directory), base, name);
  return wrote > 0 && static_cast<size_t>(wrote) < sizeof out;
}

// A path already listed counts as success and is not added twice, as when several extents lie in
// one file. The comparison is of text, so two spellings of one file are two entries.
bool AddFile(VmFiles& files, const char* path) {
  for (const char* name = FirstVmFile(files); name != nullptr; name = NextVmFile(files, name)) {
    if (std::strcmp(name, path) == 0) return true;
  }
  // The NUL is stored too: NextVmFile finds the next path by it.
  const size_t length = std::strlen(path) + 1;
  if (files.used + length > sizeof files.names) return false;
  std::memcpy(files.names + files.used, path, length);
  files.used += static_cast<uint32_t>(length);
  ++files.count;
  return true;
}

// Opened to be read, never waiting; a regular file (or for the top image
// a block device), else the reason. Links are followed where follow.
int OpenChecked(Walk& walk, const char* path, VmRole role, bool follow, bool device,
                VmCheck& failure) {
  const int fd = OpenFd(path, O_RDONLY | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    failure =
        Fail(walk, errno == ELOOP && !follow ? VmCheck::kLink : VmCheck::kUnreadable, role, path);
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 ||
      !(S_ISREG(status.st_mode) || (device && S_ISBLK(status.st_mode)))) {
    close(fd);
    failure = Fail(walk, VmCheck::kNotAFile, role, path);
    return -1;
  }
  return fd;
}

// Whether this user may write the open file fd (path) as a save would: its
// owner's write bit set, as for a raw image, whoever runs the program.
bool MayWrite(int fd, const char* path) {
  struct stat status {};
  return fstat(fd, &status) == 0 && (status.st_mode & S_IWUSR) != 0 &&
         faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

// A file QEMU will write besides the image: a regular file, not a link.
VmCheck Written(Walk& walk, const char* path, VmRole role) {
  struct stat status {};
  if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) {
    return Fail(walk, VmCheck::kLink, role, path);
  }
  VmCheck failure = VmCheck::kUsable;
  const int fd = OpenChecked(walk, path, role, false, false, failure);
  if (fd < 0) return failure;
  if (!MayWrite(fd, path)) walk.files.writable = false;
  close(fd);
  // More files than any machine's disk has.
  if (!AddFile(walk.files, path)) return Fail(walk, VmCheck::kDamaged, role, path);
  return VmCheck::kUsable;
}

// A file QEMU only reads: it may be a link, to a regular file.
VmCheck Read(Walk& walk, const char* path, VmRole role) {
  VmCheck failure = VmCheck::kUsable;
  const int fd = OpenChecked(walk, path, role, true, false, failure);
  if (fd < 0) return failure;
  close(fd);
  return VmCheck::kUsable;
}

// A name of a file in the disk's own folder (an extent, a data file, a
// VMDK's parent), checked and joined to base's directory.
VmCheck InFolder(Walk& walk, const char* base, const char* name, VmRole role,
                 char (&path)[kVmPathSize]) {
  if (!PlainLocal(name)) return Fail(walk, VmCheck::kNotLocal, role, name);
  if (!BareName(name)) return Fail(walk, VmCheck::kOutsideFolder, role, name);
  if (!JoinToDirectoryOf(base, name, path)) return Fail(walk, VmCheck::kDamaged, role, name);
  return VmCheck::kUsable;
}

// --- qcow2 ---

// Where QEMU would find the backing file's format and a data file: the
// header extensions, from the header's end to the backing file's name or
// the end of the first cluster.
VmCheck InspectQcow2(Walk& walk, const Pending& at, int fd, VmRole role) {
  uint8_t head[104];
  const ssize_t got = ReadAt(fd, 0, head, sizeof head);
  if (got < 0) return Fail(walk, VmCheck::kUnreadable, role, at.path);
  const size_t size = static_cast<size_t>(got);
  if (size < 72 || std::memcmp(head, "QFI\xFB", 4) != 0) {
    return Fail(walk, VmCheck::kDamaged, role, at.path);
  }
  const uint32_t version = Be32(head + 4);
  if (version != 2 && version != 3) return Fail(walk, VmCheck::kDamaged, role, at.path);
  if (Be32(head + 32) != 0) return Fail(walk, VmCheck::kEncrypted, role, at.path);
  uint64_t start = 72;
  if (version == 3) {
    if (size < 104) return Fail(walk, VmCheck::kDamaged, role, at.path);
    start = Be32(head + 100);
    // The corrupt bit of the incompatible features.
    if (at.top && (Be64(head + 72) & 2) != 0) walk.files.corrupt = true;
  }
  // A cluster size QEMU refuses leaves the refusal to it; the extensions
  // are still looked at as far as the largest cluster goes.
  uint32_t clusterBits = Be32(head + 20);
  if (clusterBits < 9 || clusterBits > 21) clusterBits = 21;
  const uint64_t clusterSize = uint64_t{1} << clusterBits;
  const uint64_t backingAt = Be64(head + 8);
  const uint32_t backingLength = Be32(head + 16);
  const uint64_t end = backingAt != 0 ? backingAt : clusterSize;
  char backingFormat[16] = "";
  char name[kVmPathSize];
  char path[kVmPathSize];
  for (uint64_t offset = start; offset < end;) {
    if (offset > clusterSize) return Fail(walk, VmCheck::kDamaged, role, at.path);
    uint8_t extension[8];
    if (ReadAt(fd, offset, extension, sizeof extension) != sizeof extension) {
      return Fail(walk, VmCheck::kDamaged, role, at.path);
    }
    const uint32_t type = Be32(extension);
    const uint32_t length = Be32(extension + 4);
    offset += 8;
    if (offset > end || length > end - offset) return Fail(walk, VmCheck::kDamaged, role, at.path);
    if (type == 0) break;
    switch (type) {
      case 0xE2792ACA:  // the backing file's format; the last one counts
        if (length >= sizeof backingFormat ||
            ReadAt(fd, offset, reinterpret_cast<uint8_t*>(backingFormat), length) !=
                static_cast<ssize_t>(length)) {
          return Fail(walk, VmCheck::kDamaged, role, at.path);
        }
        backingFormat[length] = '\0';
        break;
      case 0x0537BE77:  // a LUKS header's place
        return Fail(walk, VmCheck::kEncrypted, role, at.path);
      case 0x44415441: {  // an external data file, which QEMU finds from its own folder
        if (length >= sizeof name || ReadAt(fd, offset, reinterpret_cast<uint8_t*>(name), length) !=
                                         static_cast<ssize_t>(length)) {
          return Fail(walk, VmCheck::kDamaged, role, at.path);
        }
        name[length] = '\0';
        // QEMU opens it from where it runs: the top image's folder.
        if (VmCheck check = InFolder(walk, pending[0].path, name, VmRole::kDataFile, path);
            check != VmCheck::kUsable) {
          return check;
        }
        const VmCheck check =
            at.top ? Written(walk, path, VmRole::kDataFile) : Read(walk, path, VmRole::kDataFile);
        if (check != VmCheck::kUsable) return check;
        break;
      }
      default: break;
    }
    offset += (uint64_t{length} + 7) & ~uint64_t{7};
  }
  if (backingAt == 0 || backingLength == 0) return VmCheck::kUsable;
  if (backingLength > 1023) return Fail(walk, VmCheck::kDamaged, role, at.path);
  if (ReadAt(fd, backingAt, reinterpret_cast<uint8_t*>(name), backingLength) !=
      static_cast<ssize_t>(backingLength)) {
    return Fail(walk, VmCheck::kDamaged, role, at.path);
  }
  name[backingLength] = '\0';
  if (name[0] == '\0') return VmCheck::kUsable;
  if (!PlainLocal(name)) return Fail(walk, VmCheck::kNotLocal, VmRole::kBacking, name);
  if (backingFormat[0] == '\0') return Fail(walk, VmCheck::kFormatUnnamed, VmRole::kBacking, name);
  Layer below;
  if (std::strcmp(backingFormat, "qcow2") == 0) {
    below = Layer::kQcow2;
  } else if (std::strcmp(backingFormat, "vmdk") == 0) {
    below = Layer::kVmdk;
  } else if (std::strcmp(backingFormat, "vdi") == 0) {
    below = Layer::kVdi;
  } else if (std::strcmp(backingFormat, "vhdx") == 0) {
    below = Layer::kVhdx;
  } else if (std::strcmp(backingFormat, "raw") == 0) {
    below = Layer::kRaw;
  } else {
    Fail(walk, VmCheck::kOtherFormat, VmRole::kBacking, name);
    std::snprintf(walk.problem.format, sizeof walk.problem.format, "%s", backingFormat);
    return VmCheck::kOtherFormat;
  }
  if (!JoinToDirectoryOf(at.path, name, path)) {
    return Fail(walk, VmCheck::kDamaged, VmRole::kBacking, name);
  }
  if (at.depth + 1 > kVmMaxDepth) return Fail(walk, VmCheck::kTooDeep, VmRole::kBacking, name);
  if (!Push(walk, path, below, VmRole::kBacking, false, at.depth + 1)) {
    return Fail(walk, VmCheck::kDamaged, VmRole::kBacking, name);
  }
  return VmCheck::kUsable;
}

// --- VMDK ---

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A word of at most width characters after white space, as scanf's %Ns.
bool ScanWord(const char*& p, char* word, size_t width) {
  while (IsSpace(*p)) ++p;
  size_t length = 0;
  while (*p != '\0' && !IsSpace(*p) && length < width) word[length++] = *p++;
  word[length] = '\0';
  return length > 0;
}

// A decimal number after white space, as scanf's %d (clamped, not wrapped).
bool ScanNumber(const char*& p, int64_t& value) {
  while (IsSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (magnitude < (uint64_t{1} << 62))
      magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
  }
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

struct ExtentLine {
  char access[11];
  int64_t sectors;
  char type[11];
  char name[512];
  int64_t offset;
};

// An extent line read as QEMU reads it, from a line's start with
// `%10s %ld %10s "%511[^\n\r"]" %ld`: the number of fields matched. Any
// white space separates fields, line ends among them, and a name longer
// than 511 characters is cut there.
int ScanExtent(const char* p, ExtentLine& line) {
  if (!ScanWord(p, line.access, 10)) return 0;
  if (!ScanNumber(p, line.sectors)) return 1;
  if (!ScanWord(p, line.type, 10)) return 2;
  while (IsSpace(*p)) ++p;
  if (*p != '"') return 3;
  ++p;
  size_t length = 0;
  while (*p != '\0' && *p != '\n' && *p != '\r' && *p != '"' && length < 511) {
    line.name[length++] = *p++;
  }
  line.name[length] = '\0';
  if (length == 0) return 3;
  if (*p != '"') return 4;
  ++p;
  return ScanNumber(p, line.offset) ? 5 : 4;
}

bool IsExtentType(const char* type) {
  for (const char* known : {"FLAT", "SPARSE", "VMFS", "VMFSSPARSE", "SESPARSE"}) {
    if (std::strcmp(type, known) == 0) return true;
  }
  return false;
}

// What a sparse VMDK's header tells: a kind QEMU won't write in place, and
// a whole descriptor inside it (capacity 0, a descriptor's place set).
struct SparseHead {
  bool sparse = false;
  bool readOnlyKind = false;
  uint64_t embeddedAt = 0;  // bytes; 0: none
};

SparseHead ReadSparseHead(const uint8_t* head, size_t size) {
  SparseHead found;
  if (size >= 4 && std::memcmp(head, "COWD", 4) == 0) found.sparse = true;
  if (size < 4 || std::memcmp(head, "KDMV", 4) != 0) return found;
  found.sparse = true;
  if (size < 79) return found;
  const uint32_t version = Le32(head + 4);
  const uint16_t compression = static_cast<uint16_t>(head[77] | (head[78] << 8));
  found.readOnlyKind = version == 3 || compression == 1;
  if (Le64(head + 12) == 0 && Le64(head + 28) != 0) found.embeddedAt = Le64(head + 28) * 512;
  return found;
}

// The text from offset up to QEMU's limit, NUL-terminated where QEMU's
// string ends.
bool ReadText(int fd, uint64_t offset, char* text, size_t limit) {
  const ssize_t got = ReadAt(fd, offset, reinterpret_cast<uint8_t*>(text), limit);
  if (got < 0) return false;
  text[got] = '\0';
  return true;
}

// Every extent the descriptor in descriptorText names, from each line's
// start as QEMU scans it; names are taken from base's folder.
VmCheck ParseExtents(Walk& walk, const char* base, bool top, int depth) {
  char path[kVmPathSize];
  for (const char* line = descriptorText; *line != '\0';) {
    ExtentLine extent;
    const int matched = ScanExtent(line, extent);
    if (matched >= 4 && std::strcmp(extent.access, "RW") == 0 && extent.sectors > 0 &&
        IsExtentType(extent.type)) {
      if (VmCheck check = InFolder(walk, base, extent.name, VmRole::kExtent, path);
          check != VmCheck::kUsable) {
        return check;
      }
      const VmCheck check =
          top ? Written(walk, path, VmRole::kExtent) : Read(walk, path, VmRole::kExtent);
      if (check != VmCheck::kUsable) return check;
      if (std::strcmp(extent.type, "SPARSE") == 0 || std::strcmp(extent.type, "VMFSSPARSE") == 0) {
        VmCheck failure = VmCheck::kUsable;
        const int fd = OpenChecked(walk, path, VmRole::kExtent, !top, false, failure);
        if (fd < 0) return failure;
        uint8_t head[512];
        const ssize_t got = ReadAt(fd, 0, head, sizeof head);
        close(fd);
        if (got < 0) return Fail(walk, VmCheck::kUnreadable, VmRole::kExtent, path);
        const SparseHead sparse = ReadSparseHead(head, static_cast<size_t>(got));
        if (top && sparse.readOnlyKind) walk.files.readOnlyKind = true;
        if (sparse.embeddedAt != 0) {
          if (depth + 1 > kVmMaxDepth) return Fail(walk, VmCheck::kTooDeep, VmRole::kExtent, path);
          if (!Push(walk, path, Layer::kEmbedded, VmRole::kExtent, top, depth + 1)) {
            return Fail(walk, VmCheck::kDamaged, VmRole::kExtent, path);
          }
        }
      }
    }
    while (*line != '\0' && *line++ != '\n') {
    }
  }
  return VmCheck::kUsable;
}

// The parent QEMU finds anywhere in the first 20 sectors of a descriptor:
// the text after "parentFileNameHint" and two characters more, up to the
// next quote.
VmCheck FindParent(Walk& walk, const Pending& at, int fd, uint64_t offset) {
  if (!ReadText(fd, offset, parentText, kParentWindow)) {
    return Fail(walk, VmCheck::kUnreadable, VmRole::kImage, at.path);
  }
  const char* hint = std::strstr(parentText, "parentFileNameHint");
  if (hint == nullptr) return VmCheck::kUsable;
  const char* name = hint + std::strlen("parentFileNameHint");
  for (int skipped = 0; skipped < 2; ++skipped) {
    if (*name++ == '\0') return Fail(walk, VmCheck::kDamaged, VmRole::kImage, at.path);
  }
  const char* close = std::strchr(name, '"');
  if (close == nullptr || close - name >= static_cast<ptrdiff_t>(kVmPathSize) - 1) {
    return Fail(walk, VmCheck::kDamaged, VmRole::kImage, at.path);
  }
  char parent[kVmPathSize];
  std::memcpy(parent, name, static_cast<size_t>(close - name));
  parent[close - name] = '\0';
  if (parent[0] == '\0') return VmCheck::kUsable;
  char path[kVmPathSize];
  if (VmCheck check = InFolder(walk, at.path, parent, VmRole::kParent, path);
      check != VmCheck::kUsable) {
    return check;
  }
  if (at.depth + 1 > kVmMaxDepth) return Fail(walk, VmCheck::kTooDeep, VmRole::kParent, parent);
  if (!Push(walk, path, Layer::kVmdk, VmRole::kParent, false, at.depth + 1)) {
    return Fail(walk, VmCheck::kDamaged, VmRole::kParent, parent);
  }
  return VmCheck::kUsable;
}

// A VMDK layer: a sparse file (whose own descriptor QEMU reads only for a
// parent, unless its capacity is 0 and the descriptor is the whole disk's)
// or, whatever else it begins with, a descriptor file.
VmCheck InspectVmdk(Walk& walk, const Pending& at, int fd, VmRole role) {
  uint8_t head[512];
  const ssize_t got = ReadAt(fd, 0, head, sizeof head);
  if (got < 0) return Fail(walk, VmCheck::kUnreadable, role, at.path);
  const SparseHead sparse = ReadSparseHead(head, static_cast<size_t>(got));
  if (at.top && sparse.readOnlyKind) walk.files.readOnlyKind = true;
  const bool wholeText = !sparse.sparse || sparse.embeddedAt != 0;
  if (wholeText) {
    if (!ReadText(fd, sparse.embeddedAt, descriptorText, kDescriptorLimit)) {
      return Fail(walk, VmCheck::kUnreadable, role, at.path);
    }
    if (VmCheck check = ParseExtents(walk, at.path, at.top, at.depth); check != VmCheck::kUsable) {
      return check;
    }
  }
  return FindParent(walk, at, fd, sparse.sparse ? kSparseDescriptorAt : 0);
}

// A sparse extent's embedded descriptor, whose extents are named from the
// folder of the descriptor that named it.
VmCheck InspectEmbedded(Walk& walk, const Pending& at, int fd) {
  uint8_t head[512];
  const ssize_t got = ReadAt(fd, 0, head, sizeof head);
  if (got < 0) return Fail(walk, VmCheck::kUnreadable, VmRole::kExtent, at.path);
  const SparseHead sparse = ReadSparseHead(head, static_cast<size_t>(got));
  if (!ReadText(fd, sparse.embeddedAt, descriptorText, kDescriptorLimit)) {
    return Fail(walk, VmCheck::kUnreadable, VmRole::kExtent, at.path);
  }
  return ParseExtents(walk, at.path, at.top, at.depth);
}

VmCheck InspectVdi(Walk& walk, const Pending& at, int fd, VmRole role) {
  uint8_t head[80];
  if (ReadAt(fd, 0, head, sizeof head) != static_cast<ssize_t>(sizeof head)) {
    return Fail(walk, VmCheck::kUnreadable, role, at.path);
  }
  if (Le32(head + 76) == 4) return Fail(walk, VmCheck::kDifferencingVdi, role, at.path);
  return VmCheck::kUsable;
}

VmCheck InspectOne(Walk& walk, const Pending& at) {
  const bool image = at.role == VmRole::kImage;
  const VmRole role = at.role;
  VmCheck failure = VmCheck::kUsable;
  // The image is what the user named: a link to it is followed, and it may
  // be a block device.
  const int fd = OpenChecked(walk, at.path, role, !at.top || image, image, failure);
  if (fd < 0) return failure;
  if (image) {
    if (!MayWrite(fd, at.path)) walk.files.writable = false;
    if (!AddFile(walk.files, at.path)) failure = Fail(walk, VmCheck::kDamaged, role, at.path);
  }
  if (failure == VmCheck::kUsable) {
    switch (at.layer) {
      case Layer::kQcow2: failure = InspectQcow2(walk, at, fd, role); break;
      case Layer::kVmdk: failure = InspectVmdk(walk, at, fd, role); break;
      case Layer::kVdi: failure = InspectVdi(walk, at, fd, role); break;
      case Layer::kEmbedded: failure = InspectEmbedded(walk, at, fd); break;
      case Layer::kVhdx:  // QEMU opens none with a parent
      case Layer::kRaw: break;
    }
  }
  close(fd);
  return failure;
}

}  // namespace

Found PeekContainer(const char* path) {
  uint8_t head[512] = {};
  const int fd = OpenFd(path, O_RDONLY);
  if (fd < 0) return Found::kUnknown;
  struct stat status {};
  const bool file = fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
  const ssize_t got = file ? ReadAt(fd, 0, head, sizeof head) : -1;
  close(fd);
  return got >= 4 ? IdentifyContainer(head) : Found::kUnknown;
}

VmCheck InspectVmDisk(const char* path, Found kind, VmFiles& files, VmProblem& problem) {
  files.used = files.count = 0;
  files.writable = true;
  files.readOnlyKind = files.corrupt = false;
  problem = VmProblem{};
  problem.kind = kind;
  Walk walk{files, problem};
  Layer top = Layer::kRaw;
  switch (kind) {
    case Found::kQcow2: top = Layer::kQcow2; break;
    case Found::kVmdk: top = Layer::kVmdk; break;
    case Found::kVdi: top = Layer::kVdi; break;
    case Found::kVhdx: top = Layer::kVhdx; break;
    default: break;
  }
  // The first pending entry stays the image: the folder QEMU runs in.
  Push(walk, path, top, VmRole::kImage, true, 0);
  Pending current = pending[0];
  if (VmCheck check = InspectOne(walk, current); check != VmCheck::kUsable) return check;
  // Whatever the image named, until nothing is left; each entry is taken
  // from the end and its slot freed, the image's slot kept.
  while (walk.count > 1) {
    current = pending[--walk.count];
    if (VmCheck check = InspectOne(walk, current); check != VmCheck::kUsable) return check;
  }
  return VmCheck::kUsable;
}

namespace {

// The first of files find names a holder of.
bool FindInVmFiles(const VmFiles& files, bool (*find)(int, Holder&), Holder& holder) {
  for (const char* name = FirstVmFile(files); name != nullptr; name = NextVmFile(files, name)) {
    const int fd = OpenFd(name, O_RDONLY);
    if (fd < 0) continue;
    const bool found = find(fd, holder);
    close(fd);
    if (found) return true;
  }
  return false;
}

}  // namespace

bool FindVmWriter(const VmFiles& files, Holder& holder) {
  return FindInVmFiles(
      files, [](int fd, Holder& found) { return FindOtherWriter(fd, found); }, holder);
}

bool FindVmOpener(const VmFiles& files, Holder& holder) {
  return FindInVmFiles(files, FindOtherOpener, holder);
}

bool QemuHoldsAgainstWriting(const VmFiles& files) {
  // QEMU marks what it holds with shared locks on single bytes: 100 and up
  // for the permissions it has, 200 and up for those it won't share; bit 1
  // of each is writing.
  for (const char* name = FirstVmFile(files); name != nullptr; name = NextVmFile(files, name)) {
    const int fd = OpenFd(name, O_RDONLY);
    if (fd < 0) continue;
    bool held = false;
    for (off_t byte : {101, 201}) {
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = byte;
      probe.l_len = 1;
      if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) held = true;
    }
    close(fd);
    if (held) return true;
  }
  return false;
}

const char* FirstVmFile(const VmFiles& files) {
  return files.count > 0 ? files.names : nullptr;
}

// name must be a pointer that FirstVmFile or this function returned for the same list, as the step
// relies on its place in the array.
const char* NextVmFile(const VmFiles& files, const char* name) {
  const char* next = name + std::strlen(name) + 1;
  return next < files.names + files.used ? next : nullptr;
}

// Kinds without a name of their own, kUnknown among them, are served as raw.
const char* QemuFormatName(Found kind) {
  switch (kind) {
    case Found::kQcow2: return "qcow2";
    case Found::kVdi: return "vdi";
    case Found::kVmdk: return "vmdk";
    case Found::kVhdx: return "vhdx";
    default: return "raw";
  }
}

const char* VmFormatName(Found kind) {
  switch (kind) {
    case Found::kQcow2: return "qcow2";
    case Found::kVdi: return "VDI";
    case Found::kVmdk: return "VMDK";
    case Found::kVhdx: return "VHDX";
    default: return "raw";
  }
}

}  // namespace fat
