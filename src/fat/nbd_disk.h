// A disk served by qemu-nbd, QEMU's own block layer, and read and written
// through libnbd: the way to the formats of virtual machines (qcow2, VDI,
// VMDK, VHDX) without a second copy of their code here. libnbd is loaded
// when the first such disk is opened, so that the program itself links the
// C library alone; qemu-nbd is this program's child for as long as the disk
// is open and ends with it: when the disk is closed, and when this program
// ends in any other way (the system kills it then). It runs in a process
// group of its own, so that the terminal's break keys reach this program
// alone, and in the disk's folder, given the disk as a file there.
//
// The disk is served for reading first; a run that writes has qemu-nbd
// started again for writing right before its first write, so that a run
// that writes nothing never has QEMU open the disk for writing (which may
// repair or mark it).
#pragma once

#include <cstdint>

#include "fat/image_file.h"
#include "fat/image_holders.h"
#include "fat/vm_disk.h"

namespace fat {

struct NbdLink {
  void* handle = nullptr;  // libnbd's
  int errors = -1;         // the read end of qemu-nbd's standard error
  long server = 0;         // qemu-nbd's process
  const char* path = nullptr;
  const char* format = nullptr;
  bool serving = false;  // qemu-nbd serves the disk for writing
  // The disk's bytes: read and written in place, each flush an NBD flush.
  Storage storage;
  // The files qemu-nbd writes, looked over once more for another program
  // holding one open for writing when the first write comes.
  const VmFiles* files = nullptr;
  bool writersChecked = false;
  bool held = false;  // one was found: nothing is written
  Holder holder;
  // Serving it for writing failed at the first write: nothing is written.
  bool refused = false;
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

// Starts qemu-nbd on path, in format (as QEMU names it; never probed), for
// reading, and connects to it; storage is writable unless readOnly. What
// qemu-nbd prints goes no further than this; anything but kOpened leaves
// nothing running. path and format must last while the link is open.
NbdStatus StartNbd(const char* path, const char* format, bool readOnly, const VmFiles& files,
                   NbdLink& link);
// Ends the connection, and with it qemu-nbd, which writes back what it holds.
void StopNbd(NbdLink& link);

}  // namespace fat
