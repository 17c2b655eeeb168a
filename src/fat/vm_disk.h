// The disks of virtual machines (qcow2, VDI, VMDK, VHDX) as QEMU's block
// layer would open them, looked at before QEMU is let near them: which
// files it would open (the image, a VMDK's extents, a qcow2's backing
// chain), whether each is a plain local file, and what it can't open for us
// (an encrypted image). Only headers are read, with no lock held: QEMU
// takes its own locks and fails on ours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/detect.h"
#include "fat/image_holders.h"

namespace fat {

// Files QEMU writes when it serves the disk: the image and, for a VMDK, its
// extents, each as a path to open (NUL-separated).
struct VmFiles {
  char names[65536] = {};
  uint32_t used = 0;
  uint32_t count = 0;
  // Whether this user may write every one of them.
  bool writable = true;
};

enum class VmCheck : uint8_t {
  kUsable,
  kUnreadable,       // a file can't be read: detail names it
  kDamaged,          // a header or descriptor that doesn't hold together
  kEncrypted,        // needs a passphrase
  kFormatUnnamed,    // a backing file whose format the image doesn't record: detail names it
  kNotLocal,         // a backing file, data file or extent named otherwise than as a plain
                     // local file: detail names it
  kNotBeside,        // a VMDK's extent or parent not in its directory: detail names it
  kDifferencingVdi,  // a VDI snapshot, which QEMU doesn't open
};

// What path's header shows, read without a lock: for a file another
// program has locked, which may be a disk QEMU shares with other readers.
Found PeekContainer(const char* path);

// Looks at path, of the kind its header showed, and at every file it names;
// on kUsable files lists what QEMU would write.
VmCheck InspectVmDisk(const char* path, Found kind, VmFiles& files, char* detail,
                      size_t detailSize);

// Another program, not this one nor its qemu-nbd, that holds one of files
// open for writing without a lock, as some emulators do.
bool FindVmWriter(const VmFiles& files, Holder& holder);

// Each of files' paths in turn.
const char* FirstVmFile(const VmFiles& files);
const char* NextVmFile(const VmFiles& files, const char* name);

// The name of a container format as qemu-img and qemu-nbd take it ("qcow2")
// and as people write it ("qcow2", "VDI").
const char* QemuFormatName(Found kind);
const char* VmFormatName(Found kind);

}  // namespace fat
