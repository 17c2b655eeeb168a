// The POSIX calls every layer makes the same way: retried when a signal
// interrupts them, and descriptors never inherited by a program started.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace base {

// open(2) with O_CLOEXEC and O_NOCTTY added.
inline int OpenFd(const char* path, int flags) {
  for (;;) {
    const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Up to size bytes, until the end of the file, an error or size; from the
// descriptor's offset, or from at when it is 0 or more. The bytes read; an
// error sets failed and keeps what came before it.
inline size_t ReadUpTo(int fd, void* buffer, size_t size, bool& failed, int64_t at = -1) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t held = 0;
  failed = false;
  while (held < size) {
    const ssize_t got = at < 0 ? read(fd, bytes + held, size - held)
                               : pread(fd, bytes + held, size - held,
                                       static_cast<off_t>(at + static_cast<int64_t>(held)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    held += static_cast<size_t>(got);
  }
  return held;
}

}  // namespace base
