/*
 * Finds entries by DOS's naming rules on volumes that may tell case apart, and names, recognises
 * and removes the temporary files that saves leave behind. Resolving and searching share one way
 * of choosing among spellings, which walks the directory through the backend's list. The remaining
 * calls hand their arguments to the backend that Backend(fs) picks: the one fs carries, or else
 * the host's table built here. A failure waits in fs.status until DosTakeStatus reads and clears
 * it.
 */
#include "target/dos_rules.h"

#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "target/dos_faults.h"
#include "target/dos_host.h"

namespace tintwell {
namespace {

using base::Upper;

// Names compare as DOS compared them: letters without regard to case.
int CompareIgnoringCase(const char* one, const char* other, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char a = Upper(one[i]);
    char b = Upper(other[i]);
    if (a != b) return a < b ? -1 : 1;
    // The two characters are equal here, so a null means both names ended together; going on would
    // read past them.
    if (a == '\0') return 0;
  }
  return 0;
}

bool SameIgnoringCase(const char* one, const char* other) {
  // -1 becomes size_t's largest value, so the terminating null ends the comparison, not the count.
  return CompareIgnoringCase(one, other, static_cast<size_t>(-1)) == 0;
}

// Under the volume's own rule for letter case.
bool SameUnderTheVolumesRule(const DosFs& fs, const char* one, const char* other, size_t count) {
  return Backend(fs).foldsCase ? CompareIgnoringCase(one, other, count) == 0
                               : std::strncmp(one, other, count) == 0;
}

void CopyName(char (&to)[kNameCapacity], const char* from) {
  std::snprintf(to, kNameCapacity, "%s", from);
}

// The lambda captures nothing, so it converts to the plain function pointer that list takes; the
// visitor itself travels as context. It runs while the listing is still under way, and visitors
// here describe or remove entries from inside it, which a backend's list has to bear.
template <typename Visit>
int ForEachName(DosFs& fs, Visit& visit) {
  return Backend(fs).list(
      fs, [](const char* name, void* context) { (*static_cast<Visit*>(context))(name); }, &visit);
}

// DOS's rule for a name that several entries match without regard to case:
// the exact spelling where the directory holds it, else the first of the
// others in byte order. take says whether an entry counts, and keeps what
// it needs of the one that does; found, whether one did. 0, or the
// listing's failure.
template <typename Take>
int ChooseSpelling(DosFs& fs, const char* name, Take& take, bool& found) {
  // found must come in false. For "b.txt" among "b.Txt" and "B.TXT", the second wins, since 'B'
  // sorts before 'b'; an entry "b.txt" would beat both, wherever it stood in the listing.
  char chosen[kNameCapacity] = {};
  bool exact = false;
  auto visit = [&](const char* entry) {
    if (exact || !SameIgnoringCase(entry, name)) return;
    bool isExact = std::strcmp(entry, name) == 0;
    // A spelling that loses is never offered to take, so what take kept always belongs to chosen.
    if (!isExact && found && std::strcmp(entry, chosen) >= 0) return;
    // A refused entry leaves chosen and found alone, so a filtered-out spelling, even the exact
    // one, does not hide another that counts.
    if (!take(entry)) return;
    CopyName(chosen, entry);
    found = true;
    exact = isExact;
  };
  return ForEachName(fs, visit);
}

// Constant: set before any code runs.
constexpr DosBackend kHost = {
    .foldsCase = host::kFoldsCase,
    .missing = host::kMissing,
    .list = host::List,
    .exists = host::Exists,
    .describe = host::DescribeEntry,
    .removeQuietly = host::RemoveQuietly,
    .openDirectory = host::OpenDirectory,
    .closeDirectory = host::CloseDirectory,
    .open = host::Open,
    .openReading = host::OpenReading,
    .close = host::Close,
    .remove = host::Delete,
    .rename = host::Rename,
    .keepAs = host::KeepAs,
    .read = host::Read,
    .write = host::Write,
    .sync = host::Sync,
    .lookup = host::Lookup,
    .factsOf = host::FactsOf,
    .createReplacement = host::CreateReplacement,
    .commitReplacement = host::CommitReplacement,
    .discardReplacement = host::DiscardReplacement,
    .syncDirectory = host::SyncDirectory,
    .shortTemporaryNames = host::kShortTemporaryNames,
    .meansGone = host::MeansGone,
    .whyReadOnly = host::WhyReadOnly,
    .statusText = host::StatusText,
    .processId = host::ProcessId,
    .processEnded = host::ProcessEnded,
};

}  // namespace

const DosBackend& HostBackend() {
  return kHost;
}

// Reading clears: a second call returns 0 until something fails again.
int DosTakeStatus(DosFs& fs) {
  int status = fs.status;
  fs.status = 0;
  return status;
}

bool DosStatusMeansGone(const DosFs& fs, int status) {
  return Backend(fs).meansGone(status);
}

ReadOnlyWhy DosWhyReadOnly(DosFs& fs, const char* name) {
  char actual[kNameCapacity];
  DosResolve(fs, name, actual);
  ReadOnlyWhy why = Backend(fs).whyReadOnly(fs, actual);
  // A status still pending from an earlier call is dropped too, so a caller that needs it takes it
  // before asking.
  DosTakeStatus(fs);  // only a question: it leaves no failure behind
  return why;
}

void DosStatusText(const DosFs& fs, int status, char* text, size_t size) {
  Backend(fs).statusText(status, text, size);
}

bool DosResolve(DosFs& fs, const char* name, char (&actual)[kNameCapacity], int* listingError) {
  const DosBackend& backend = Backend(fs);
  // Filled first, so that actual holds name itself when nothing matches. The two must be different
  // buffers, as snprintf does not allow overlap.
  CopyName(actual, name);
  if (listingError != nullptr) *listingError = 0;
  // Where case counts, the exact spelling is found without a listing.
  if (!backend.foldsCase && backend.exists(fs, name)) return true;
  bool found = false;
  auto take = [&](const char* entry) {
    CopyName(actual, entry);
    return true;
  };
  int error = ChooseSpelling(fs, name, take, found);
  if (listingError != nullptr) *listingError = error;
  // False alone does not tell a missing entry from a directory that could not be listed;
  // listingError does.
  return found;
}

bool DosFindFirst(DosFs& fs, const char* name, uint8_t searchAttributes, DirEntry& entry) {
  const DosBackend& backend = Backend(fs);
  const uint8_t filtered = kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory;
  auto reported = [&](const char* spelling, DirEntry& out) {
    if (!backend.describe(fs, spelling, out)) return false;
    // Each filtered bit the entry has must be asked for: one that is both hidden and system is
    // passed over when the search asks for hidden alone. Bits outside filtered never exclude an
    // entry.
    if ((out.attributes & filtered & ~searchAttributes) != 0) return false;
    CopyName(out.name, spelling);
    return true;
  };
  if (!backend.foldsCase && reported(name, entry)) return true;
  bool found = false;
  // Described apart from entry, so that a later spelling that is refused cannot overwrite one
  // already accepted.
  DirEntry candidate;
  auto take = [&](const char* other) {
    // Where case counts, the exact spelling was tried first.
    if (!backend.foldsCase && std::strcmp(other, name) == 0) return false;
    if (!reported(other, candidate)) return false;
    entry = candidate;
    return true;
  };
  if (int error = ChooseSpelling(fs, name, take, found); error != 0) return Fail(fs, error);
  return found || Fail(fs, backend.missing);
}

// Target "PIC.DAT", process 1234 and attempt 0 give ".PIC.DAT.1234-0.tmp". LeftoverOwner takes
// this form apart again, so the two must change together.
void TemporaryName(const DosFs& fs, const char* target, unsigned attempt,
                   char (&name)[kNameCapacity]) {
  std::snprintf(name, kNameCapacity, ".%s.%lu-%u.tmp", target, Backend(fs).processId(), attempt);
}

unsigned long LeftoverOwner(const DosFs& fs, const char* name, const char* target) {
  size_t length = std::strlen(target);
  // In ".PIC.DAT.1234-0.tmp" the target's 7 characters start at index 1, the dot after them is at
  // 8 and the digits start at 9. A name too short fails the comparison at its null, so name[length
  // + 1] is read only when it lies within the string.
  if (name[0] != '.' || !SameUnderTheVolumesRule(fs, name + 1, target, length) ||
      name[length + 1] != '.') {
    return 0;
  }
  // Digits alone: no sign or blank that a number parser would let pass.
  const char* at = name + length + 2;
  // 64 bits wide, so the digit that takes the number past 32 bits still fits; the loop then stops
  // and the name is refused.
  uint64_t pid = 0;
  const char* digits = at;
  while (*at >= '0' && *at <= '9' && pid <= 0xFFFFFFFF) pid = pid * 10 + (*at++ - '0');
  if (at == digits || pid > 0xFFFFFFFF || *at != '-') return 0;
  const char* attempt = ++at;
  while (*at >= '0' && *at <= '9') ++at;
  // Comparing 5 characters takes in the null after ".tmp", so nothing may follow it.
  if (at == attempt || !SameUnderTheVolumesRule(fs, at, ".tmp", 5)) return 0;
  return static_cast<unsigned long>(pid);
}

namespace {

// n runs from 0 to 9: a single digit keeps the extension at three characters.
constexpr unsigned kShortTemporaryNames = 10;

// "PICTURE.DAT" gives "PICTURE.$$$" for 0 and "PICTURE.$$3" for 3; a longer base is cut to 8
// characters. Targets that differ only in extension share these names, so a name alone does not
// show whose save wrote the file.
void ShortTemporaryNameNumber(const char* target, unsigned n, char (&name)[kNameCapacity]) {
  size_t base = 0;
  while (base < 8 && target[base] != '\0' && target[base] != '.') ++base;
  const char* extension = n == 0 ? "$$$" : "$$";
  if (n == 0) {
    std::snprintf(name, kNameCapacity, "%.*s.%s", static_cast<int>(base), target, extension);
  } else {
    std::snprintf(name, kNameCapacity, "%.*s.%s%u", static_cast<int>(base), target, extension, n);
  }
}

// Whether name holds what a save of the target writes, but for the loose
// stretch: whole, or with a start, a part-written file's length.
bool HoldsSaveContent(DosFs& fs, const char* name, const SaveContent& content, bool wholeOnly) {
  const DosBackend& backend = Backend(fs);
  DirEntry entry;
  // Refusing anything longer than the content also keeps content.bytes[k] below within its length.
  if (!backend.describe(fs, name, entry) || entry.size > content.length) return false;
  if (wholeOnly && entry.size != content.length) return false;
  if ((entry.attributes & (kAttrDirectory | kAttrVolume)) != 0) return false;
  FileHandle handle = backend.openReading(fs, name);
  // An empty file skips the loop, so once opened it passes as a start of the content, unless
  // wholeOnly asked for the full length.
  bool same = IsOpen(handle);
  uint8_t piece[4096];
  for (uint32_t at = 0; same && at < entry.size;) {
    uint32_t count = static_cast<uint32_t>(entry.size) - at;
    if (count > sizeof piece) count = sizeof piece;
    // A short read counts as a difference. A file of 10,000 bytes is read as 4096, 4096 and 1808.
    same = backend.read(fs, handle, piece, count) == count;
    for (uint32_t i = 0; same && i < count; ++i) {
      uint32_t k = at + i;
      // The subtraction is unsigned: a k before looseFrom wraps to a huge number and fails the
      // test, so one comparison checks both ends. With looseFrom 10 and looseCount 4, bytes 10 to
      // 13 may differ.
      same = k - content.looseFrom < content.looseCount || piece[i] == content.bytes[k];
    }
    at += count;
  }
  if (IsOpen(handle)) backend.close(fs, handle);
  return same;
}

}  // namespace

bool ShortTemporaryName(DosFs& fs, const char* target, char (&name)[kNameCapacity]) {
  for (unsigned n = 0; n < kShortTemporaryNames; ++n) {
    ShortTemporaryNameNumber(target, n, name);
    char actual[kNameCapacity];
    if (!DosResolve(fs, name, actual)) return true;
  }
  return false;
}

// Long temporary names carry the process and an attempt number, so only the ten short ones can run
// out.
bool DosTemporaryNameFree(DosFs& fs, const char* target) {
  if (!Backend(fs).shortTemporaryNames) return true;
  char name[kNameCapacity];
  return ShortTemporaryName(fs, target, name);
}

// Removes a file only when both its name and its content fit a save of target. Short names must
// hold the whole content, since such files are written in full before they are named; a long-named
// one may have been cut off part-way, so a start is enough.
void DosRemoveLeftovers(DosFs& fs, const char* target, const SaveContent& content) {
  const DosBackend& backend = Backend(fs);
  // Only a question: what it meets is nobody's failure.
  int status = fs.status;
  if (backend.shortTemporaryNames) {
    // The volume is this run's alone (its lock): no save of ours is
    // writing one now.
    for (unsigned n = 0; n < kShortTemporaryNames; ++n) {
      char name[kNameCapacity];
      ShortTemporaryNameNumber(target, n, name);
      char actual[kNameCapacity];
      // All ten names are tried, as a gap in the numbers does not mean the later ones are free.
      // Removal takes the spelling DosResolve found.
      if (DosResolve(fs, name, actual) && HoldsSaveContent(fs, actual, content, true)) {
        backend.removeQuietly(fs, actual);
      }
    }
  } else {
    auto visit = [&](const char* name) {
      unsigned long owner = LeftoverOwner(fs, name, target);
      // Only what a process that has ended left behind.
      if (owner != 0 && backend.processEnded(owner) && HoldsSaveContent(fs, name, content, false)) {
        backend.removeQuietly(fs, name);
      }
    };
    ForEachName(fs, visit);
  }
  fs.status = status;
}

// The rest is the backend's own.

bool DosOpenDirectory(DosFs& fs, const char* path) {
  return Backend(fs).openDirectory(fs, path);
}

void DosCloseDirectory(DosFs& fs) {
  Backend(fs).closeDirectory(fs);
}

// The name goes through as given, here and in the calls below; where case counts, it has to be the
// spelling DosResolve or DosFindFirst found.
FileHandle DosOpen(DosFs& fs, const char* name) {
  return Backend(fs).open(fs, name);
}

FileHandle DosOpenReading(DosFs& fs, const char* name) {
  return Backend(fs).openReading(fs, name);
}

bool DosClose(DosFs& fs, FileHandle handle) {
  return Backend(fs).close(fs, handle);
}

bool DosDelete(DosFs& fs, const char* name) {
  return Backend(fs).remove(fs, name);
}

bool DosRename(DosFs& fs, const char* from, const char* to) {
  return Backend(fs).rename(fs, from, to);
}

Kept DosKeepAs(DosFs& fs, const char* from, const char* to) {
  return Backend(fs).keepAs(fs, from, to);
}

uint32_t DosRead(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count) {
  return Backend(fs).read(fs, handle, buffer, count);
}

uint32_t DosWrite(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count) {
  return Backend(fs).write(fs, handle, buffer, count);
}

bool DosSync(DosFs& fs, FileHandle handle) {
  return Backend(fs).sync(fs, handle);
}

bool DosLookup(DosFs& fs, const char* name, FileFacts& facts) {
  return Backend(fs).lookup(fs, name, facts);
}

bool DosFactsOf(DosFs& fs, FileHandle handle, FileFacts& facts) {
  return Backend(fs).factsOf(fs, handle, facts);
}

bool DosCreateReplacement(DosFs& fs, const char* target, const FileFacts& like, Likeness likeness,
                          Replacement& replacement) {
  return Backend(fs).createReplacement(fs, target, like, likeness, replacement);
}

bool DosCommitReplacement(DosFs& fs, Replacement& replacement, const char* target,
                          Placing placing) {
  return Backend(fs).commitReplacement(fs, replacement, target, placing);
}

void DosDiscardReplacement(DosFs& fs, Replacement& replacement) {
  Backend(fs).discardReplacement(fs, replacement);
}

Exchange DosKeepReplacing(DosFs& fs, Replacement& replacement, const char* target,
                          const char* keep) {
  const DosBackend& backend = Backend(fs);
  // The host's table does not set keepReplacing, so it stays null and the host answers NotHere,
  // which callers can tell from an attempt that failed.
  if (backend.keepReplacing == nullptr) return Exchange::NotHere;
  return backend.keepReplacing(fs, replacement, target, keep) ? Exchange::Done : Exchange::Failed;
}

// Clears the mark as it reads it, so it answers once for each time the mark is set.
bool DosFailedPastChange(DosFs& fs) {
  bool past = fs.pastChange;
  fs.pastChange = false;
  return past;
}

bool DosSyncDirectory(DosFs& fs) {
  return Backend(fs).syncDirectory(fs);
}

}  // namespace tintwell
