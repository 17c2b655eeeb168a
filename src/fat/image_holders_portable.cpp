#include "fat/image_holders.h"

namespace fat {

// Nothing portable tells who has a file open; on Windows the share modes
// refuse a second writer at open instead.
bool FindOtherWriter(int, Holder&) {
  return false;
}

bool FindOtherWriter(int, const char*, Holder&) {
  return false;
}

bool FindOtherOpener(int, Holder&) {
  return false;
}

bool FindLockHolder(int, Holder&) {
  return false;
}

}  // namespace fat
