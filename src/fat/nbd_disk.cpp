#include "fat/nbd_disk.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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
  int (*connect)(nbd_handle*, int) = nullptr;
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

// The library by its versioned name; a test build's tests may name another.
bool LoadLibnbd() {
  if (calls.loaded) return true;
  const char* name = "libnbd.so.0";
#if TINTWELL_TEST_SEAMS
  if (const char* other = std::getenv("TINTWELL_TEST_LIBNBD"); other != nullptr) name = other;
#endif
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  const bool found =
      Find(library, "nbd_create", calls.create) &&
      Find(library, "nbd_connect_socket", calls.connect) &&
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

// qemu-nbd by the path, into program; told apart here from a qemu-nbd
// that starts and fails.
bool FindOnPath(const char* name, char (&program)[4096]) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  while (true) {
    const char* end = std::strchr(path, ':');
    const size_t length = end != nullptr ? static_cast<size_t>(end - path) : std::strlen(path);
    const int wrote =
        std::snprintf(program, sizeof program, "%.*s/%s", length > 0 ? static_cast<int>(length) : 1,
                      length > 0 ? path : ".", name);
    if (wrote > 0 && static_cast<size_t>(wrote) < sizeof program && access(program, X_OK) == 0) {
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

// The program's own environment for qemu-nbd, with the two variables that
// hand it its listening socket, set aside before the fork: the child then
// only fills in its own number.
extern "C" char** environ;
char* childEnvironment[1024];
char listenPid[32] = "LISTEN_PID=";
char listenFds[] = "LISTEN_FDS=1";

void PrepareEnvironment() {
  size_t count = 0;
  for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
    if (std::strncmp(*each, "LISTEN_", 7) == 0) continue;
    if (count + 3 >= sizeof childEnvironment / sizeof childEnvironment[0]) break;
    childEnvironment[count++] = *each;
  }
  childEnvironment[count++] = listenPid;
  childEnvironment[count++] = listenFds;
  childEnvironment[count] = nullptr;
}

// In the child, before qemu-nbd runs: calls safe between fork and exec.
[[noreturn]] void RunServer(pid_t parent, int listening, int errors, const char* program,
                            char* const* argv, const char* directory) {
  // Killed when this program ends, however it ends; a parent already gone
  // before that held is not waited for.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  // Out of the terminal's process group: a break reaches this program,
  // which decides by its own rule, and not qemu-nbd in a save's midst.
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  // The socket at 3, as socket activation hands it, once 0 to 2 are set.
  const int held = fcntl(listening, F_DUPFD, 10);
  const int null = open("/dev/null", O_RDWR);
  if (held < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(errors, 2) < 0 ||
      dup2(held, 3) < 0 || chdir(directory) != 0) {
    _exit(127);
  }
  char* digits = listenPid + std::strlen("LISTEN_PID=");
  char reversed[24];
  int length = 0;
  for (long pid = getpid(); pid > 0 && length < 23; pid /= 10) {
    reversed[length++] = static_cast<char>('0' + pid % 10);
  }
  for (int i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
  digits[length] = '\0';
  execve(program, argv, childEnvironment);
  _exit(127);
}

// A socket in a folder of this program's own, 0700, that qemu-nbd listens
// on and this program connects to before anyone else can learn its name;
// the name is gone again at once.
bool MakeListener(int& listening, int& client) {
  // TMPDIR where it is usable, else /tmp; a socket's name is short.
  char folder[64] = "";
  const char* temporary = std::getenv("TMPDIR");
  if (temporary != nullptr && temporary[0] == '/' && std::strlen(temporary) <= 40) {
    std::snprintf(folder, sizeof folder, "%s/tintwell-XXXXXX", temporary);
    if (mkdtemp(folder) == nullptr) folder[0] = '\0';
  }
  if (folder[0] == '\0') {
    std::snprintf(folder, sizeof folder, "/tmp/tintwell-XXXXXX");
    if (mkdtemp(folder) == nullptr) return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/nbd", folder);
  listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto* named = reinterpret_cast<const sockaddr*>(&address);
  const bool made = listening >= 0 && client >= 0 && bind(listening, named, sizeof address) == 0 &&
                    listen(listening, 1) == 0 && connect(client, named, sizeof address) == 0;
  unlink(address.sun_path);
  rmdir(folder);
  if (!made) {
    if (listening >= 0) close(listening);
    if (client >= 0) close(client);
    return false;
  }
  return true;
}

void EndServer(NbdLink& link, bool kill) {
  if (link.server <= 0) return;
  const auto pid = static_cast<pid_t>(link.server);
  if (kill) ::kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  link.server = 0;
}

// qemu-nbd started on the link's disk, for writing or not, and connected to.
NbdStatus Connect(NbdLink& link, bool forWriting) {
  char program[4096];
  if (!FindOnPath("qemu-nbd", program)) return NbdStatus::kMissing;
  // The disk as a file in its folder, which qemu-nbd runs in: a name
  // QEMU can't take for a protocol or an option, and the folder every
  // relative name in the disk is found from, its data file's too.
  static char directory[4096];
  static char file[4096];
  const char* slash = std::strrchr(link.path, '/');
  const char* base = slash != nullptr ? slash + 1 : link.path;
  const int folderLength = slash == nullptr     ? 0
                           : slash == link.path ? 1
                                                : static_cast<int>(slash - link.path);
  if (std::snprintf(directory, sizeof directory, "%.*s", folderLength,
                    folderLength > 0 ? link.path : ".") >= static_cast<int>(sizeof directory) ||
      std::snprintf(file, sizeof file, "./%s", base) >= static_cast<int>(sizeof file)) {
    return NbdStatus::kFailed;
  }
  if (folderLength == 0) std::snprintf(directory, sizeof directory, ".");
  char name[] = "qemu-nbd";
  char formatOption[] = "-f";
  char readOnlyOption[] = "--read-only";
  char* argv[] = {name,
                  formatOption,
                  const_cast<char*>(link.format),
                  forWriting ? file : readOnlyOption,
                  forWriting ? nullptr : file,
                  nullptr};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return NbdStatus::kFailed;
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  int listening = -1;
  int client = -1;
  if (!MakeListener(listening, client)) {
    close(ends[0]);
    close(ends[1]);
    return NbdStatus::kFailed;
  }
  PrepareEnvironment();
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) RunServer(parent, listening, ends[1], program, argv, directory);
  close(listening);
  close(ends[1]);
  nbd_handle* handle = child > 0 ? calls.create() : nullptr;
  if (handle == nullptr) {
    close(client);
    close(ends[0]);
    link.server = child > 0 ? child : 0;
    EndServer(link, true);
    return NbdStatus::kFailed;
  }
  link.server = child;
  // libnbd owns the socket from here, whatever the outcome.
  if (calls.connect(handle, client) != 0) {
    calls.close(handle);
    EndServer(link, true);
    const bool inUse = LockRefused(ends[0]);
    close(ends[0]);
    return inUse ? NbdStatus::kInUse : NbdStatus::kFailed;
  }
  link.handle = handle;
  link.errors = ends[0];
  link.serving = forWriting;
  return NbdStatus::kOpened;
}

// The connection ended and qemu-nbd with it, once it has written back what
// it holds.
void Disconnect(NbdLink& link) {
  if (link.handle != nullptr) {
    nbd_handle* handle = Handle(&link);
    calls.shutdown(handle, 0);
    calls.close(handle);
    link.handle = nullptr;
  }
  EndServer(link, false);
  if (link.errors >= 0) close(link.errors);
  link.errors = -1;
}

bool ReadNbd(void* context, uint64_t offset, uint32_t size, uint8_t* buffer) {
  return calls.pread(Handle(context), buffer, size, offset, 0) == 0;
}

// The first write: qemu-nbd started again, for writing, on the same disk.
bool ServeForWriting(NbdLink& link) {
  Disconnect(link);
  if (Connect(link, true) != NbdStatus::kOpened) return false;
  return calls.getSize(Handle(&link)) == static_cast<int64_t>(link.storage.size);
}

bool WriteNbd(void* context, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  NbdLink& link = Link(context);
  if (link.refused || link.held) return false;
  if (!link.serving && !ServeForWriting(link)) {
    link.refused = true;
    return false;
  }
  Sending(link);
  if (!link.writersChecked) {
    // A program that took no lock may have opened a file since the start;
    // nothing is written under it.
    if (FindVmWriter(*link.files, link.holder)) {
      link.held = true;
      return false;
    }
    link.writersChecked = true;
  }
  return calls.pwrite(Handle(context), buffer, size, offset, 0) == 0;
}

bool FlushNbd(void* context) {
  NbdLink& link = Link(context);
  Sending(link);
  // Nothing written, nothing to flush.
  if (!link.serving) return !link.refused && !link.held;
  return calls.flush(Handle(context), 0) == 0;
}

}  // namespace

NbdStatus StartNbd(const char* path, const char* format, bool readOnly, const VmFiles& files,
                   NbdLink& link) {
  link = NbdLink{};
  link.files = &files;
  link.path = path;
  link.format = format;
  char program[4096];
  if (!FindOnPath("qemu-nbd", program) || !LoadLibnbd()) return NbdStatus::kMissing;
  if (NbdStatus status = Connect(link, false); status != NbdStatus::kOpened) return status;
  nbd_handle* handle = Handle(&link);
  const int64_t size = calls.getSize(handle);
  if (size < 0) {
    StopNbd(link);
    return NbdStatus::kFailed;
  }
#if TINTWELL_TEST_SEAMS
  const char* stop = std::getenv("TINTWELL_TEST_NBD_PAUSE");
  if (stop != nullptr) link.stopAt = static_cast<uint32_t>(std::strtoul(stop, nullptr, 10));
#endif
  link.storage.context = &link;
  link.storage.size = static_cast<uint64_t>(size);
  link.storage.writable = !readOnly;
  link.storage.read = ReadNbd;
  link.storage.write = WriteNbd;
  link.storage.flush = FlushNbd;
  return NbdStatus::kOpened;
}

void StopNbd(NbdLink& link) {
  Disconnect(link);
  link = NbdLink{};
}

}  // namespace fat
