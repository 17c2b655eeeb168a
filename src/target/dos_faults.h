// What every file layer does alike with failures: keeping the first one's
// code, and the test seam that fails or kills at a chosen operation. Only
// the file layers include this.
#pragma once

#include "target/dos_files.h"

namespace tintwell {

// Given by each file layer: the platform's code for a failure that came
// with none of its own, and how it ends the process on the spot.
extern const int kUnknownFailure;
void KillProcessNow();

// Keeps error (or kUnknownFailure for 0) unless an earlier failure is still
// untested; false, so a caller can return it.
bool Fail(DosFs& fs, int error);
FileHandle Failed(DosFs& fs, int error);

// True when the fault plan says this operation fails now.
bool Trip(DosFs& fs, FileOp op);

}  // namespace tintwell
