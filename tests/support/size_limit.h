// A real failure, without the fault seam: a file-size limit below the
// target's size makes every write past it fail, as a full disk would.
#pragma once

#include "target/dos_files.h"
#include "target/save_target.h"

namespace tintwell::test_support {

// Saves the target of fs, loaded and changed as Load leaves it, in mode, in
// a process of its own held to 1000 bytes a file: 0 where the save reports
// message alone, 1 where it reports anything else, -1 where it did not end.
int SaveUnderSizeLimit(DosFs& fs, SaveMode mode, const char* message);

}  // namespace tintwell::test_support
