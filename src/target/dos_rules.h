// The DOS rules of the file layer, written once: how a name finds its
// entry, which entries a directory search reports, the status a test
// reads, and the names and owners of the files saves leave behind. Each
// backend gives its primitives, which take names as their entries spell
// them, and says whether its names fold case; the rules sit in front of
// them. Only the file layers include this.
#pragma once

#include "target/dos_files.h"

namespace tintwell {

struct DosBackend {
  // Whether the volume itself matches names without regard to case, so
  // that any spelling of a name reaches its entry.
  bool foldsCase = false;
  // The platform's code for a name with no entry.
  int missing = 0;

  // Calls visit for every name in the directory; 0, or the platform's code
  // when it can't be read.
  int (*list)(DosFs& fs, void (*visit)(const char* name, void* context), void* context) = nullptr;
  // Whether exactly this entry exists, never following a link.
  bool (*exists)(DosFs& fs, const char* name) = nullptr;
  // The attribute byte and size of exactly this entry; false when none.
  bool (*describe)(DosFs& fs, const char* name, DirEntry& entry) = nullptr;
  // Removes exactly this entry, reporting nothing.
  void (*removeQuietly)(DosFs& fs, const char* name) = nullptr;

  // The operations of dos_files.h, on names as their entries spell them,
  // the rules above already applied; each trips the fault seam itself.
  bool (*openDirectory)(DosFs& fs, const char* path) = nullptr;
  void (*closeDirectory)(DosFs& fs) = nullptr;
  FileHandle (*open)(DosFs& fs, const char* name) = nullptr;
  FileHandle (*openReading)(DosFs& fs, const char* name) = nullptr;
  bool (*close)(DosFs& fs, FileHandle handle) = nullptr;
  bool (*remove)(DosFs& fs, const char* name) = nullptr;
  bool (*rename)(DosFs& fs, const char* from, const char* to) = nullptr;
  Kept (*keepAs)(DosFs& fs, const char* from, const char* to) = nullptr;
  uint32_t (*read)(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count) = nullptr;
  uint32_t (*write)(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count) = nullptr;
  bool (*sync)(DosFs& fs, FileHandle handle) = nullptr;
  bool (*lookup)(DosFs& fs, const char* name, FileFacts& facts) = nullptr;
  bool (*factsOf)(DosFs& fs, FileHandle handle, FileFacts& facts) = nullptr;
  bool (*createReplacement)(DosFs& fs, const char* target, const FileFacts& like, Likeness likeness,
                            Replacement& replacement) = nullptr;
  bool (*commitReplacement)(DosFs& fs, Replacement& replacement, const char* target,
                            Placing placing) = nullptr;
  void (*discardReplacement)(DosFs& fs, Replacement& replacement) = nullptr;
  bool (*syncDirectory)(DosFs& fs) = nullptr;
  // Null where the volume can't (dos_files.h: DosKeepReplacing).
  bool (*keepReplacing)(DosFs& fs, Replacement& replacement, const char* target,
                        const char* keep) = nullptr;
  // Temporary files take 8.3 names (ShortTemporaryName) and are written
  // whole before they have one, the volume locked for the run; else they
  // are named after their process (TemporaryName).
  bool shortTemporaryNames = false;
  // Whether a status says the file was not there or ended early.
  bool (*meansGone)(int status) = nullptr;
  ReadOnlyWhy (*whyReadOnly)(DosFs& fs, const char* name) = nullptr;
  void (*statusText)(int status, char* text, size_t size) = nullptr;

  // Leftovers are named after the process that wrote them; whether it has
  // ended, false while that can't be told.
  unsigned long (*processId)() = nullptr;
  bool (*processEnded)(unsigned long pid) = nullptr;
};

// The platform's own files, chosen when the program is built.
const DosBackend& HostBackend();

inline const DosBackend& Backend(const DosFs& fs) {
  return fs.backend != nullptr ? *fs.backend : HostBackend();
}

// The spelling under which name exists: an exact one first, else the first
// without regard to case (the least, byte by byte); name itself, and false,
// when no entry matches. listingError, where given, is the platform's code
// when the directory could not be listed, 0 otherwise.
bool DosResolve(DosFs& fs, const char* name, char (&actual)[kNameCapacity],
                int* listingError = nullptr);

// The name of this process's temporary file for target, and the process
// that named a leftover (0 when the name is none of ours).
void TemporaryName(const DosFs& fs, const char* target, unsigned attempt,
                   char (&name)[kNameCapacity]);
unsigned long LeftoverOwner(const DosFs& fs, const char* name, const char* target);

// The first free temporary 8.3 name for target: its base name with the
// extension $$$, else $$1 to $$9; false when all ten are taken.
bool ShortTemporaryName(DosFs& fs, const char* target, char (&name)[kNameCapacity]);

}  // namespace tintwell
