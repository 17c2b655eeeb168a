#include "target/dos_faults.h"

namespace tintwell {

bool Fail(DosFs& fs, int error) {
  if (fs.status == 0) fs.status = error != 0 ? error : kUnknownFailure;
  return false;
}

FileHandle Failed(DosFs& fs, int error) {
  Fail(fs, error);
  return {};
}

bool Trip(DosFs& fs, FileOp op) {
  FaultPlan* plan = fs.faults;
  if (plan == nullptr || plan->op == FileOp::None) return false;
  // A short write is one write, counted once among all operations.
  if (plan->op != op && (plan->op != FileOp::Any || op == FileOp::ShortWrite)) return false;
  if (++plan->seen != plan->nth) return false;
  if (plan->kill) KillProcessNow();
  return true;
}

}  // namespace tintwell
