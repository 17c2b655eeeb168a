// What the terminal asks of the system beyond POSIX: one version uses what
// Linux offers, the other sticks to POSIX (macOS, the BSDs).
#pragma once

namespace tintwell {

// A pipe whose ends neither block nor pass to a program started later;
// false, with errno, when it can't be made.
bool OpenWakePipe(int (&ends)[2]);

}  // namespace tintwell
