#include "fat/vm_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/posix_io.h"
#include "fat/bytes.h"

namespace fat {
namespace {

using base::OpenFd;

constexpr size_t kPathSize = 4097;
// Deeper than any chain a machine runs from, and a loop ends here.
constexpr int kMaxDepth = 16;

// As many bytes as the file holds from offset, up to size; -1 on a failure.
ssize_t ReadAt(const char* path, uint64_t offset, uint8_t* buffer, size_t size) {
  const int fd = OpenFd(path, O_RDONLY);
  if (fd < 0) return -1;
  bool failed = false;
  const size_t got = base::ReadUpTo(fd, buffer, size, failed, static_cast<int64_t>(offset));
  close(fd);
  return failed ? -1 : static_cast<ssize_t>(got);
}

struct Walk {
  VmFiles& files;
  char* detail;
  size_t detailSize;
};

VmCheck Fail(Walk& walk, VmCheck check, const char* name) {
  if (walk.detailSize > 0) std::snprintf(walk.detail, walk.detailSize, "%s", name);
  return check;
}

// What QEMU takes for a file and nothing else: no protocol ("nbd:",
// "http:"), no "json:" options, no control characters.
bool PlainLocal(const char* name) {
  if (name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == ':' || static_cast<unsigned char>(*p) < 0x20) return false;
  }
  return true;
}

// A VMDK names its extents and parent beside itself: nothing absolute and
// no way up out of its directory.
bool PlainRelative(const char* name) {
  if (name[0] == '/' || std::strchr(name, '\\') != nullptr) return false;
  for (const char* part = name; part != nullptr;) {
    if (part[0] == '.' && part[1] == '.' && (part[2] == '/' || part[2] == '\0')) return false;
    part = std::strchr(part, '/');
    if (part != nullptr) ++part;
  }
  return true;
}

// name as QEMU finds it: as it stands when absolute, else beside the file
// that names it.
bool Beside(const char* base, const char* name, char (&out)[kPathSize]) {
  size_t directory = 0;
  if (name[0] != '/') {
    const char* slash = std::strrchr(base, '/');
    if (slash != nullptr) directory = static_cast<size_t>(slash - base) + 1;
  }
  const int wrote = std::snprintf(out, sizeof out, "%.*s%s", static_cast<int>(directory), base, name);
  return wrote > 0 && static_cast<size_t>(wrote) < sizeof out;
}

bool AddFile(VmFiles& files, const char* path) {
  for (const char* name = FirstVmFile(files); name != nullptr; name = NextVmFile(files, name)) {
    if (std::strcmp(name, path) == 0) return true;
  }
  const size_t length = std::strlen(path) + 1;
  if (files.used + length > sizeof files.names) return false;
  std::memcpy(files.names + files.used, path, length);
  files.used += static_cast<uint32_t>(length);
  ++files.count;
  return true;
}

// A file QEMU will write: listed, and whether this user may write it.
VmCheck Written(Walk& walk, const char* path) {
  int fd = OpenFd(path, O_RDWR);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    walk.files.writable = false;
    fd = OpenFd(path, O_RDONLY);
  }
  if (fd < 0) return Fail(walk, VmCheck::kUnreadable, path);
  close(fd);
  // More extents than any machine's disk has.
  if (!AddFile(walk.files, path)) return Fail(walk, VmCheck::kDamaged, path);
  return VmCheck::kUsable;
}

VmCheck Inspect(Walk& walk, const char* path, Found kind, bool top, int depth);

VmCheck InspectQcow2(Walk& walk, const char* path, bool top, int depth) {
  // The header and its extensions, which qemu-img keeps in the first 4 KiB.
  uint8_t head[4096];
  const ssize_t got = ReadAt(path, 0, head, sizeof head);
  if (got < 0) return Fail(walk, VmCheck::kUnreadable, path);
  const size_t size = static_cast<size_t>(got);
  if (size < 72 || std::memcmp(head, "QFI\xFB", 4) != 0) return Fail(walk, VmCheck::kDamaged, path);
  const uint32_t version = Be32(head + 4);
  if (version != 2 && version != 3) return Fail(walk, VmCheck::kDamaged, path);
  if (Be32(head + 32) != 0) return Fail(walk, VmCheck::kEncrypted, path);
  size_t at = 72;
  if (version == 3) {
    if (size < 104) return Fail(walk, VmCheck::kDamaged, path);
    at = Be32(head + 100);
  }
  char backingFormat[64] = "";
  char dataFile[1024] = "";
  while (at + 8 <= size) {
    const uint32_t type = Be32(head + at);
    const uint32_t length = Be32(head + at + 4);
    if (type == 0) break;
    if (length > size - at - 8) return Fail(walk, VmCheck::kDamaged, path);
    const char* data = reinterpret_cast<const char*>(head + at + 8);
    switch (type) {
      case 0xE2792ACA:  // the backing file's format
        if (length >= sizeof backingFormat) return Fail(walk, VmCheck::kDamaged, path);
        std::memcpy(backingFormat, data, length);
        backingFormat[length] = '\0';
        break;
      case 0x0537BE77:  // a LUKS header's place
        return Fail(walk, VmCheck::kEncrypted, path);
      case 0x44415441:  // an external data file
        if (length >= sizeof dataFile) return Fail(walk, VmCheck::kDamaged, path);
        std::memcpy(dataFile, data, length);
        dataFile[length] = '\0';
        break;
      default: break;
    }
    at += 8 + ((length + 7u) & ~7u);
  }
  if (top) {
    if (VmCheck check = Written(walk, path); check != VmCheck::kUsable) return check;
  }
  char beside[kPathSize];
  if (dataFile[0] != '\0') {
    if (!PlainLocal(dataFile)) return Fail(walk, VmCheck::kNotLocal, dataFile);
    if (!Beside(path, dataFile, beside)) return Fail(walk, VmCheck::kDamaged, dataFile);
    if (top) {
      if (VmCheck check = Written(walk, beside); check != VmCheck::kUsable) return check;
    }
  }
  const uint64_t backingAt = Be64(head + 8);
  const uint32_t backingLength = Be32(head + 16);
  if (backingAt == 0 || backingLength == 0) return VmCheck::kUsable;
  char backing[1024];
  if (backingLength >= sizeof backing) return Fail(walk, VmCheck::kDamaged, path);
  if (ReadAt(path, backingAt, reinterpret_cast<uint8_t*>(backing), backingLength) !=
      static_cast<ssize_t>(backingLength)) {
    return Fail(walk, VmCheck::kDamaged, path);
  }
  backing[backingLength] = '\0';
  if (!PlainLocal(backing)) return Fail(walk, VmCheck::kNotLocal, backing);
  if (backingFormat[0] == '\0') return Fail(walk, VmCheck::kFormatUnnamed, backing);
  if (!Beside(path, backing, beside)) return Fail(walk, VmCheck::kDamaged, backing);
  Found below = Found::kUnknown;
  if (std::strcmp(backingFormat, "qcow2") == 0) below = Found::kQcow2;
  if (std::strcmp(backingFormat, "vmdk") == 0) below = Found::kVmdk;
  if (below == Found::kUnknown) {
    // Any other format names no file of its own; it must still be there.
    uint8_t byte;
    return ReadAt(beside, 0, &byte, 1) < 0 ? Fail(walk, VmCheck::kUnreadable, beside)
                                           : VmCheck::kUsable;
  }
  return Inspect(walk, beside, below, false, depth + 1);
}

// The text of a descriptor: the file itself, or the part a sparse VMDK
// keeps inside, NUL-terminated.
VmCheck ReadDescriptor(Walk& walk, const char* path, char* text, size_t size, bool& found) {
  uint8_t head[512];
  const ssize_t got = ReadAt(path, 0, head, sizeof head);
  if (got < 0) return Fail(walk, VmCheck::kUnreadable, path);
  found = false;
  uint64_t offset = 0;
  uint64_t length = 0;
  if (got >= 44 && std::memcmp(head, "KDMV", 4) == 0) {
    offset = Le64(head + 28) * 512;
    length = Le64(head + 36) * 512;
  } else if (got >= 21 && std::memcmp(head, "# Disk DescriptorFile", 21) == 0) {
    length = size;
  }
  if (length == 0) return VmCheck::kUsable;  // an extent alone, or the old COWD kind
  if (length > size - 1) length = size - 1;
  const ssize_t read = ReadAt(path, offset, reinterpret_cast<uint8_t*>(text), length);
  if (read < 0) return Fail(walk, VmCheck::kUnreadable, path);
  if (static_cast<uint64_t>(read) == size - 1 && offset == 0) {
    return Fail(walk, VmCheck::kDamaged, path);  // a descriptor too long to be one
  }
  text[read] = '\0';
  found = true;
  return VmCheck::kUsable;
}

// The quoted value after a key's '=' on a descriptor line.
bool Quoted(const char* from, char (&value)[kPathSize]) {
  const char* open = std::strchr(from, '"');
  if (open == nullptr) return false;
  const char* close = std::strchr(open + 1, '"');
  if (close == nullptr || static_cast<size_t>(close - open - 1) >= sizeof value) return false;
  std::memcpy(value, open + 1, static_cast<size_t>(close - open - 1));
  value[close - open - 1] = '\0';
  return true;
}

VmCheck InspectVmdk(Walk& walk, const char* path, bool top, int depth) {
  char text[65536];
  bool found = false;
  if (VmCheck check = ReadDescriptor(walk, path, text, sizeof text, found);
      check != VmCheck::kUsable) {
    return check;
  }
  if (top) {
    if (VmCheck check = Written(walk, path); check != VmCheck::kUsable) return check;
  }
  if (!found) return VmCheck::kUsable;
  char name[kPathSize];
  char beside[kPathSize];
  char* save = nullptr;
  for (char* line = strtok_r(text, "\r\n", &save); line != nullptr;
       line = strtok_r(nullptr, "\r\n", &save)) {
    while (*line == ' ' || *line == '\t') ++line;
    const bool extent = std::strncmp(line, "RW ", 3) == 0 || std::strncmp(line, "RDONLY ", 7) == 0 ||
                        std::strncmp(line, "NOACCESS ", 9) == 0;
    const bool parent = std::strncmp(line, "parentFileNameHint", 18) == 0;
    if (!extent && !parent) continue;
    if (!Quoted(line, name)) {
      // A ZERO extent names no file.
      if (extent && std::strstr(line, " ZERO") != nullptr) continue;
      if (parent) continue;
      return Fail(walk, VmCheck::kDamaged, path);
    }
    if (!PlainLocal(name)) return Fail(walk, VmCheck::kNotLocal, name);
    if (!PlainRelative(name)) return Fail(walk, VmCheck::kNotBeside, name);
    if (!Beside(path, name, beside)) return Fail(walk, VmCheck::kDamaged, name);
    if (parent) {
      if (VmCheck check = Inspect(walk, beside, Found::kVmdk, false, depth + 1);
          check != VmCheck::kUsable) {
        return check;
      }
    } else if (top) {
      if (VmCheck check = Written(walk, beside); check != VmCheck::kUsable) return check;
    } else {
      uint8_t byte;
      if (ReadAt(beside, 0, &byte, 1) < 0) return Fail(walk, VmCheck::kUnreadable, beside);
    }
  }
  return VmCheck::kUsable;
}

VmCheck Inspect(Walk& walk, const char* path, Found kind, bool top, int depth) {
  if (depth > kMaxDepth) return Fail(walk, VmCheck::kDamaged, path);
  switch (kind) {
    case Found::kQcow2: return InspectQcow2(walk, path, top, depth);
    case Found::kVmdk: return InspectVmdk(walk, path, top, depth);
    case Found::kVdi: {
      uint8_t head[80];
      if (ReadAt(path, 0, head, sizeof head) != static_cast<ssize_t>(sizeof head)) {
        return Fail(walk, VmCheck::kUnreadable, path);
      }
      if (Le32(head + 76) == 4) return Fail(walk, VmCheck::kDifferencingVdi, path);
      return Written(walk, path);
    }
    default: return Written(walk, path);
  }
}

}  // namespace

Found PeekContainer(const char* path) {
  uint8_t head[512];
  if (ReadAt(path, 0, head, sizeof head) != static_cast<ssize_t>(sizeof head)) {
    return Found::kUnknown;
  }
  return IdentifyContainer(head);
}

VmCheck InspectVmDisk(const char* path, Found kind, VmFiles& files, char* detail,
                      size_t detailSize) {
  files.used = files.count = 0;
  files.writable = true;
  if (detailSize > 0) detail[0] = '\0';
  Walk walk{files, detail, detailSize};
  return Inspect(walk, path, kind, true, 0);
}

bool FindVmWriter(const VmFiles& files, Holder& holder) {
  for (const char* name = FirstVmFile(files); name != nullptr; name = NextVmFile(files, name)) {
    const int fd = OpenFd(name, O_RDONLY);
    if (fd < 0) continue;
    const bool found = FindOtherWriter(fd, holder);
    close(fd);
    if (found) return true;
  }
  return false;
}

const char* FirstVmFile(const VmFiles& files) {
  return files.count > 0 ? files.names : nullptr;
}

const char* NextVmFile(const VmFiles& files, const char* name) {
  const char* next = name + std::strlen(name) + 1;
  return next < files.names + files.used ? next : nullptr;
}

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
