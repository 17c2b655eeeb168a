// The entries of an open directory as Linux hands them out, read through a
// fixed buffer: /proc and /sys are walked without allocating.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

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

}  // namespace fat
