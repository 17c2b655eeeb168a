// The C library's headers ask, for a 32-bit target, for the list of its
// functions that are only stubs. Only the 32-bit development package of the
// host's C library carries it, and that package can't stand beside the ARM
// cross compilers; the DOS program calls none of the C library, so an empty
// list serves. Searched after the system's own, which wins where it exists.
#pragma once
