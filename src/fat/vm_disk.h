// The disks of virtual machines (qcow2, VDI, VMDK, VHDX) as QEMU's block
// layer would open them, looked at before QEMU is let near them: which
// files it would open (the image, a VMDK's extents and parents, a qcow2's
// external data file and backing chain), found as QEMU finds them, and
// whether each is one this program lets it open. Only headers are read,
// with no lock held: QEMU takes its own locks and fails on ours.
//
// What a disk may name: the files QEMU writes (a VMDK's extents, a qcow2's
// data file) and a VMDK's parents by a bare name in the disk's own folder,
// each a regular file and not a symbolic link; a qcow2's backing files by a
// plain local path with their format recorded, leading to regular files.
// Every layer is qcow2, VMDK, VDI, VHDX or raw, and there are no more than
// 16 below the top.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat/detect.h"
#include "fat/image_holders.h"

namespace fat {

inline constexpr size_t kVmPathSize = 4097;
// Layers below the top a chain may have; a loop ends here too.
inline constexpr int kVmMaxDepth = 16;

// Files QEMU writes when it serves the disk: the image and, for a VMDK, its
// extents, for a qcow2 its data file, each as a path to open (NUL-separated).
struct VmFiles {
  char names[65536] = {};
  uint32_t used = 0;
  uint32_t count = 0;
  // Whether every one of them has its owner's write bit and this user may
  // write it: else the disk is only read, for root too.
  bool writable = true;
  // A kind QEMU opens for reading only (a VMDK of version 3) or writes only
  // at its end (a compressed, stream-optimized VMDK).
  bool readOnlyKind = false;
  // QEMU marked the qcow2 corrupt: it reads it, but writes nothing before a
  // repair.
  bool corrupt = false;
};

enum class VmCheck : uint8_t {
  kUsable,
  kUnreadable,       // a file can't be read
  kDamaged,          // a header or descriptor that doesn't hold together
  kEncrypted,        // needs a passphrase
  kFormatUnnamed,    // a backing file whose format the image doesn't record
  kNotLocal,         // named otherwise than as a plain local file (a protocol, json:)
  kOutsideFolder,    // named otherwise than as a file of the disk's own folder
  kLink,             // a file QEMU would write is a symbolic link
  kNotAFile,         // not a regular file: a named pipe, a directory, a device
  kOtherFormat,      // a layer in a format whose own backing files aren't looked at here
  kTooDeep,          // more layers than kVmMaxDepth below the top
  kDifferencingVdi,  // a VDI snapshot, which QEMU doesn't open
  kNeedsRepair,      // marked corrupt by QEMU, and a write asked for
  kNoServer,         // no qemu-nbd on the path, or libnbd can't be loaded
};

// Which file of the disk a problem is about.
enum class VmRole : uint8_t { kImage, kExtent, kDataFile, kBacking, kParent };

// The facts of a refusal: the check, the file's role and its name as the
// disk gives it (or the path it was found at, for kUnreadable and
// kNotAFile), and for kOtherFormat the format it is recorded in.
struct VmProblem {
  VmCheck check = VmCheck::kUsable;
  Found kind = Found::kUnknown;  // the disk's
  VmRole role = VmRole::kImage;
  char name[kVmPathSize] = {};
  char format[32] = {};
};

// What path's header shows, read without a lock: for a file another
// program has locked, which may be a disk QEMU shares with other readers.
// A file shorter than a sector is read as far as it goes.
Found PeekContainer(const char* path);

// Looks at path, of the kind its header showed, and at every file it names;
// on kUsable files lists what QEMU would write, else problem holds why not.
VmCheck InspectVmDisk(const char* path, Found kind, VmFiles& files, VmProblem& problem);

// Another program, not this one nor its qemu-nbd, that holds one of files
// open for writing without a lock, as some emulators do.
bool FindVmWriter(const VmFiles& files, Holder& holder);

// Another program, not this one nor its qemu-nbd, that has one of files
// open at all: the holder of a lock of QEMU's, which names no process.
bool FindVmOpener(const VmFiles& files, Holder& holder);

// Whether a program of QEMU's holds one of files so that a writer would be
// refused: it writes it, or it reads it and lets no one write. Looked at
// without taking a lock.
bool QemuHoldsAgainstWriting(const VmFiles& files);

// Each of files' paths in turn.
const char* FirstVmFile(const VmFiles& files);
const char* NextVmFile(const VmFiles& files, const char* name);

// The name of a container format as qemu-img and qemu-nbd take it ("qcow2")
// and as people write it ("qcow2", "VDI").
const char* QemuFormatName(Found kind);
const char* VmFormatName(Found kind);

}  // namespace fat
