// The entries of an open directory as Linux hands them out, and the lines
// of a file, each read through a fixed buffer: /proc and /sys are walked
// without allocating.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fat {

// Calls visit with the name of each entry of dir; stops early when visit
// says so.
template <typename Visit>
void ForEachDirEntry(int dir, Visit visit) {
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      struct Record {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
      };
      Record record{};
      std::memcpy(&record, buffer + at, sizeof record);
      const char* name = buffer + at + offsetof(Record, type) + 1;
      at += record.length;
      if (visit(name)) return;
    }
  }
}

// Calls visit for each line of a file read in pieces through a fixed
// buffer; a line longer than the buffer is skipped whole. Stops when visit
// says so; false when the file can't be read.
template <typename Visit>
bool ForEachLine(const char* path, Visit visit) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  size_t held = 0;
  bool skipping = false;
  for (;;) {
    const ssize_t got = read(fd, buffer + held, sizeof buffer - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    held += static_cast<size_t>(got);
    size_t start = 0;
    for (size_t i = 0; i < held; ++i) {
      if (buffer[i] != '\n') continue;
      buffer[i] = '\0';
      if (!skipping && visit(buffer + start)) {
        close(fd);
        return true;
      }
      skipping = false;
      start = i + 1;
    }
    if (start == 0 && held == sizeof buffer) {
      skipping = true;
      held = 0;
    } else {
      std::memmove(buffer, buffer + start, held - start);
      held -= start;
    }
  }
  close(fd);
  return true;
}

}  // namespace fat
