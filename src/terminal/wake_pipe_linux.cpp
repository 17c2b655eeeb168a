/*
 * Creates the wake pipe, flags included, in one call.
 */
#include <fcntl.h>
#include <unistd.h>

#include "terminal/wake_pipe.h"

namespace tintwell {

bool OpenWakePipe(int (&ends)[2]) {
  // Without O_NONBLOCK, a full pipe would stall the signal handler writing to it.
  return pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0;
}

}  // namespace tintwell
