// The files of a folder or a single file that the user opened in a web page,
// saved in place. The page stages them in the memory file system, where
// every operation runs first through the POSIX backend and so by the rules
// of every build; each change that succeeds there is then made to the
// user's own files through the page's handles, in the same order.
#pragma once

#include "target/dos_rules.h"

namespace tintwell {

const DosBackend& PageBackend();

}  // namespace tintwell
