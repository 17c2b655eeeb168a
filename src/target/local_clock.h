// The local date and time, as DOS stamps a file it writes.
#pragma once

#include "fat/volume.h"

namespace tintwell {

// Now, within what an entry holds (1980 to 2107). The first call may read
// the time zone and allocate: a run that writes makes it at start-up.
fat::DateTime LocalDateTime();

}  // namespace tintwell
