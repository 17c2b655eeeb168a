#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/wake_pipe.h"

namespace tintwell {

// No thread runs another program while the flags are set, so the two steps
// leave no window.
bool OpenWakePipe(int (&ends)[2]) {
  if (pipe(ends) != 0) return false;
  for (int end : ends) {
    int status = fcntl(end, F_GETFL);
    int descriptor = fcntl(end, F_GETFD);
    if (status < 0 || descriptor < 0 || fcntl(end, F_SETFL, status | O_NONBLOCK) != 0 ||
        fcntl(end, F_SETFD, descriptor | FD_CLOEXEC) != 0) {
      int saved = errno;
      close(ends[0]);
      close(ends[1]);
      errno = saved;
      return false;
    }
  }
  return true;
}

}  // namespace tintwell
