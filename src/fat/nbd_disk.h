// A disk served by qemu-nbd, QEMU's own block layer, and read and written
// through libnbd: the way to the formats of virtual machines (qcow2, VDI,
// VMDK, VHDX) without a second copy of their code here. libnbd is loaded
// when the first such disk is opened, so that the program itself links the
// C library alone; qemu-nbd is this program's child for as long as the disk
// is open and ends with it.
#pragma once

#include <cstdint>

#include "fat/image_file.h"
#include "fat/image_holders.h"
#include "fat/vm_disk.h"

namespace fat {

struct NbdLink {
  void* handle = nullptr;  // libnbd's
  int errors = -1;         // the read end of qemu-nbd's standard error
  // The disk's bytes: read and written in place, each flush an NBD flush.
  Storage storage;
  // The files qemu-nbd writes, looked over once more for another program
  // holding one open for writing when the first write comes.
  const VmFiles* files = nullptr;
  bool writersChecked = false;
  bool held = false;  // one was found: nothing is written
  Holder holder;
  // For tests: the process stops itself (SIGSTOP) before the write or flush
  // with this number (from 1) is sent, for the test to kill it or qemu-nbd
  // there; 0 never.
  uint32_t stopAt = 0;
  uint32_t sent = 0;
};

enum class NbdStatus : uint8_t {
  kOpened,
  kMissing,  // no qemu-nbd on the path, or libnbd can't be loaded
  kInUse,    // qemu-nbd could not take QEMU's lock on a file
  kFailed,   // qemu-nbd could not serve the disk for another reason
};

// Starts qemu-nbd on path, in format (as QEMU names it; never probed),
// read-only when asked, and connects to it. What qemu-nbd prints goes no
// further than this; anything but kOpened leaves nothing running.
NbdStatus StartNbd(const char* path, const char* format, bool readOnly, const VmFiles& files,
                   NbdLink& link);
// Ends the connection, and with it qemu-nbd, which writes back what it holds.
void StopNbd(NbdLink& link);

}  // namespace fat
