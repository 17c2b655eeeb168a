#include "fat/nbd_disk.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/posix_io.h"

namespace fat {
namespace {

struct nbd_handle;

// libnbd's calls, as its header declares them.
struct Calls {
  bool loaded = false;
  nbd_handle* (*create)() = nullptr;
  int (*connect)(nbd_handle*, char**) = nullptr;
  int64_t (*getSize)(nbd_handle*) = nullptr;
  int (*isReadOnly)(nbd_handle*) = nullptr;
  int (*pread)(nbd_handle*, void*, size_t, uint64_t, uint32_t) = nullptr;
  int (*pwrite)(nbd_handle*, const void*, size_t, uint64_t, uint32_t) = nullptr;
  int (*flush)(nbd_handle*, uint32_t) = nullptr;
  int (*shutdown)(nbd_handle*, uint32_t) = nullptr;
  void (*close)(nbd_handle*) = nullptr;
};

Calls calls;

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The library by its versioned name; the tests may name another.
bool LoadLibnbd() {
  if (calls.loaded) return true;
  const char* name = std::getenv("TINTWELL_TEST_LIBNBD");
  void* library = dlopen(name != nullptr ? name : "libnbd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  const bool found =
      Find(library, "nbd_create", calls.create) &&
      Find(library, "nbd_connect_systemd_socket_activation", calls.connect) &&
      Find(library, "nbd_get_size", calls.getSize) &&
      Find(library, "nbd_is_read_only", calls.isReadOnly) &&
      Find(library, "nbd_pread", calls.pread) && Find(library, "nbd_pwrite", calls.pwrite) &&
      Find(library, "nbd_flush", calls.flush) && Find(library, "nbd_shutdown", calls.shutdown) &&
      Find(library, "nbd_close", calls.close);
  if (!found) {
    dlclose(library);
    calls = Calls{};
    return false;
  }
  calls.loaded = true;
  return true;
}

// libnbd runs qemu-nbd by the path; told apart here from a qemu-nbd that
// starts and fails.
bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  while (true) {
    const char* end = std::strchr(path, ':');
    const size_t length = end != nullptr ? static_cast<size_t>(end - path) : std::strlen(path);
    char candidate[4096];
    const int wrote =
        std::snprintf(candidate, sizeof candidate, "%.*s/%s",
                      length > 0 ? static_cast<int>(length) : 1, length > 0 ? path : ".", program);
    if (wrote > 0 && static_cast<size_t>(wrote) < sizeof candidate &&
        access(candidate, X_OK) == 0) {
      return true;
    }
    if (end == nullptr) return false;
    path = end + 1;
  }
}

NbdLink& Link(void* context) {
  return *static_cast<NbdLink*>(context);
}
nbd_handle* Handle(void* context) {
  return static_cast<nbd_handle*>(Link(context).handle);
}

void Sending(NbdLink& link) {
  if (link.stopAt != 0 && ++link.sent == link.stopAt) raise(SIGSTOP);
}

bool ReadNbd(void* context, uint64_t offset, uint32_t size, uint8_t* buffer) {
  return calls.pread(Handle(context), buffer, size, offset, 0) == 0;
}

bool WriteNbd(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  NbdLink& link = Link(context);
  Sending(link);
  if (!link.writersChecked) {
    // A program that took no lock may have opened a file since the start;
    // nothing is written under it.
    if (link.held || FindVmWriter(*link.files, link.holder)) {
      link.held = true;
      return false;
    }
    link.writersChecked = true;
  }
  return calls.pwrite(Handle(context), buffer, size, offset, 0) == 0;
}

bool FlushNbd(void* context) {
  Sending(Link(context));
  return calls.flush(Handle(context), 0) == 0;
}

// qemu-nbd's complaint when QEMU's lock on a file is held by another:
// 'Failed to get "write" lock', or 'Failed to get shared "write" lock' when
// it only reads.
bool LockRefused(int errors) {
  char text[8192];
  bool unread = false;
  const size_t held = base::ReadUpTo(errors, text, sizeof text - 1, unread);
  text[held] = '\0';
  const char* failed = std::strstr(text, "Failed to get ");
  return failed != nullptr && std::strstr(failed, "\" lock") != nullptr;
}

// Everything qemu-nbd prints goes into a pipe this program reads: its
// standard error is ours while libnbd starts it, so fd 2 points at the pipe
// for that long. The read end stays open while qemu-nbd runs, so that a
// late line of its finds a reader rather than a broken pipe.
bool RedirectStderr(int& saved, int& readEnd) {
  // With no standard error at all, the pipe itself could land on fd 2.
  if (fcntl(STDERR_FILENO, F_GETFD) < 0) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && null != STDERR_FILENO) close(null);
  }
  int ends[2];
  if (pipe(ends) != 0) return false;
  for (int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  close(ends[1]);
  readEnd = ends[0];
  return true;
}

void RestoreStderr(int saved) {
  dup2(saved, STDERR_FILENO);
  close(saved);
}

NbdStatus Connect(const char* path, const char* format, bool readOnly, NbdLink& link) {
  nbd_handle* handle = calls.create();
  if (handle == nullptr) return NbdStatus::kFailed;
  char program[] = "qemu-nbd";
  char formatOption[] = "-f";
  char readOnlyOption[] = "--read-only";
  char* argv[] = {program,
                  formatOption,
                  const_cast<char*>(format),
                  readOnly ? readOnlyOption : const_cast<char*>(path),
                  readOnly ? const_cast<char*>(path) : nullptr,
                  nullptr};
  // The terminal's break keys reach the whole process group: qemu-nbd
  // starts with them ignored, so a break never ends it in a save's midst.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction interrupt {};
  struct sigaction quit {};
  sigaction(SIGINT, &ignore, &interrupt);
  sigaction(SIGQUIT, &ignore, &quit);
  int saved = -1;
  int errors = -1;
  int connected = -1;
  if (RedirectStderr(saved, errors)) {
    connected = calls.connect(handle, argv);
    RestoreStderr(saved);
  }
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGQUIT, &quit, nullptr);
  if (connected != 0) {
    const bool inUse = errors >= 0 && LockRefused(errors);
    calls.close(handle);
    if (errors >= 0) close(errors);
    return inUse ? NbdStatus::kInUse : NbdStatus::kFailed;
  }
  link.handle = handle;
  link.errors = errors;
  return NbdStatus::kOpened;
}

}  // namespace

NbdStatus StartNbd(const char* path, const char* format, bool readOnly, const VmFiles& files,
                   NbdLink& link) {
  link = NbdLink{};
  link.files = &files;
  if (!OnPath("qemu-nbd") || !LoadLibnbd()) return NbdStatus::kMissing;
  NbdStatus status = Connect(path, format, readOnly, link);
  // A kind QEMU reads but won't write is served read-only.
  if (status == NbdStatus::kFailed && !readOnly) {
    status = Connect(path, format, true, link);
    readOnly = true;
  }
  if (status != NbdStatus::kOpened) return status;
  nbd_handle* handle = Handle(&link);
  const int64_t size = calls.getSize(handle);
  if (size < 0) {
    StopNbd(link);
    return NbdStatus::kFailed;
  }
  const char* stop = std::getenv("TINTWELL_TEST_NBD_PAUSE");
  if (stop != nullptr) link.stopAt = static_cast<uint32_t>(std::strtoul(stop, nullptr, 10));
  link.storage.context = &link;
  link.storage.size = static_cast<uint64_t>(size);
  link.storage.writable = !readOnly && calls.isReadOnly(handle) == 0;
  link.storage.read = ReadNbd;
  link.storage.write = WriteNbd;
  link.storage.flush = FlushNbd;
  return NbdStatus::kOpened;
}

void StopNbd(NbdLink& link) {
  if (link.handle != nullptr) {
    nbd_handle* handle = Handle(&link);
    calls.shutdown(handle, 0);
    calls.close(handle);
  }
  if (link.errors >= 0) close(link.errors);
  link = NbdLink{};
}

}  // namespace fat
