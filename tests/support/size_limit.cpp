/*
 * Forks a child that lowers its own file-size limit, so the parent's stays as it was, and passes
 * the verdict back as the exit status.
 */
#include "support/size_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "support/loaded_target.h"

namespace tintwell::test_support {

int SaveUnderSizeLimit(DosFs& fs, SaveMode mode, const char* message) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    struct rlimit limit {
      1000, 1000
    };
    // By default this signal would end the child at the limit; ignored, the write fails with
    // EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    Loaded loaded = Load(fs);
    SaveReport report = SaveTarget(fs, *loaded.image, loaded.file, mode);
    _exit(report.count == 1 && std::strcmp(report.lines[0], message) == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tintwell::test_support
