// Another program with a file open and no lock on it, as an emulator that
// mounted a disk image keeps it: `sleep`, holding the file on a descriptor
// it inherited.
#pragma once

#include <sys/types.h>

#include <string>

namespace tintwell::test_support {

class HeldOpen {
 public:
  // flags as for open(2). A detached holder is no descendant of the caller
  // (its parent ends at once); otherwise it is the caller's child, and so a
  // sibling of any program the caller starts.
  HeldOpen(const std::string& path, int flags, bool detached);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

  // Zero when it could not be started; once non-zero, the holder runs
  // `sleep` with the file open.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  bool detached_ = false;
};

}  // namespace tintwell::test_support
