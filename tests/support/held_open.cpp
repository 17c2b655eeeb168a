#include "support/held_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tintwell::test_support {
namespace {

// The file is already open on a descriptor that survives exec. The pipe to
// the caller closes at exec; anything written to it tells a failure.
[[noreturn]] void Sleep(int ready) {
  char seconds[] = "600";
  char name[] = "sleep";
  char* argv[] = {name, seconds, nullptr};
  execvp(name, argv);
  const pid_t failed = -1;
  const ssize_t written = write(ready, &failed, sizeof failed);
  _exit(written < 0 ? 126 : 127);
}

// What the pipe said before it closed: nothing (true, value untouched), a
// pid, or a failure.
bool Told(int fd, pid_t& value) {
  pid_t said = 0;
  ssize_t got = 0;
  do {
    got = read(fd, &said, sizeof said);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return true;
  if (got != sizeof said || said <= 0) return false;
  value = said;
  return true;
}

}  // namespace

HeldOpen::HeldOpen(const std::string& path, int flags, bool detached) : detached_(detached) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  const pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  if (child == 0) {
    close(ready[0]);
    const pid_t failed = -1;
    if (open(path.c_str(), flags) < 0) _exit(write(ready[1], &failed, sizeof failed) < 0 ? 2 : 1);
    if (!detached) Sleep(ready[1]);
    const pid_t grandchild = fork();
    if (grandchild == 0) Sleep(ready[1]);
    const ssize_t written = write(ready[1], grandchild > 0 ? &grandchild : &failed, sizeof failed);
    _exit(written == sizeof failed ? 0 : 1);
  }
  close(ready[1]);
  pid_t holder = child;
  bool running = Told(ready[0], holder);
  if (detached) {
    waitpid(child, nullptr, 0);
    // After the pid, the grandchild's own word, or the pipe's end at exec.
    pid_t after = 0;
    running = running && holder != child && Told(ready[0], after) && after == 0;
  }
  close(ready[0]);
  if (running) {
    pid_ = holder;
  } else if (!detached) {
    waitpid(child, nullptr, 0);
  }
}

HeldOpen::~HeldOpen() {
  if (pid_ == 0) return;
  kill(pid_, SIGKILL);
  if (!detached_) waitpid(pid_, nullptr, 0);
}

}  // namespace tintwell::test_support
