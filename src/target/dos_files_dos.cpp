// The file layer's primitives on DOS itself, through INT 21h, in the
// current drive and directory. DOS keeps no file's identity beyond its
// entry, so a file is the same while its size, date and time are; the save
// compares its bytes as well.
#include <cstdio>
#include <cstring>

#include "dos/dos_calls.h"
#include "target/dos_faults.h"
#include "target/dos_files_image.h"
#include "target/dos_host.h"
#include "target/target_image.h"

namespace tintwell {

// DOS's own codes: general failure, and the end of a file reached early.
const int kUnknownFailure = 31;

namespace {

constexpr int kNoMoreFiles = 18;
constexpr int kEndOfFile = 38;
constexpr int kDiskFull = 39;
constexpr int kFileExists = 80;
constexpr int kAccessDenied = 5;

// Hidden and system files and directories too: the rules filter them.
constexpr uint16_t kEveryEntry = kAttrHidden | kAttrSystem | kAttrDirectory;

// The disk transfer area that find-first and find-next fill.
struct FindArea {
  uint8_t reserved[21];
  uint8_t attributes;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];
} __attribute__((packed));

FindArea gFound;
bool gAreaSet = false;

bool Find(const char* pattern, uint16_t attributes, int& error, bool next = false) {
  DosRegs r;
  if (!gAreaSet) {
    r.ax = 0x1A00;
    r.dx = dos::Offset(&gFound);
    r.ds = dos::DataSegment();
    dos::Call21(r);
    gAreaSet = true;
    r = DosRegs{};
  }
  r.ax = next ? 0x4F00 : 0x4E00;
  r.cx = attributes;
  r.dx = dos::Offset(pattern);
  r.ds = dos::DataSegment();
  if (dos::Call21(r)) return true;
  error = r.ax;
  return false;
}

// The entry of exactly this name; error holds DOS's code when none.
bool FindEntry(const char* name, int& error) {
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '*' || *c == '?') {
      error = 2;
      return false;  // a name, never a pattern
    }
  }
  return Find(name, kEveryEntry, error);
}

uint8_t CurrentDrive() {
  DosRegs r;
  r.ax = 0x1900;
  dos::Call21(r);
  return static_cast<uint8_t>(r.ax);
}

void FactsOfEntry(const FindArea& found, FileFacts& facts) {
  facts = FileFacts{};
  facts.kind = (found.attributes & kAttrDirectory) != 0 ? FileKind::Directory : FileKind::Regular;
  facts.volume = CurrentDrive();
  facts.size = found.size;
  facts.modified = static_cast<int64_t>(found.date) << 16 | found.time;
  facts.changed = facts.modified;
  facts.links = 1;
  facts.writable = (found.attributes & kAttrReadOnly) == 0;
  facts.permissions = facts.writable ? 0666 : 0444;
}

FileHandle HandleOf(uint16_t number) {
  FileHandle handle;
  handle.native = number;
  return handle;
}

bool NameCall(DosFs& fs, uint16_t ax, const char* name, uint16_t cx, uint16_t& result) {
  DosRegs r;
  r.ax = ax;
  r.cx = cx;
  r.dx = dos::Offset(name);
  r.ds = dos::DataSegment();
  if (!dos::Call21(r)) return Fail(fs, r.ax);
  result = r.ax;
  return true;
}

FileHandle OpenWith(DosFs& fs, const char* name, uint16_t mode) {
  if (Trip(fs, FileOp::Open)) return Failed(fs, kUnknownFailure);
  uint16_t number = 0;
  if (!NameCall(fs, static_cast<uint16_t>(0x3D00 | mode), name, 0, number)) return FileHandle{};
  return HandleOf(number);
}

// Reads (3Fh) or writes (40h) count bytes at segment:offset; all of them
// or a failure. A write of nothing is never asked of DOS, which would cut
// the file there.
uint32_t Transfer(DosFs& fs, uint8_t function, FileHandle handle, uint16_t segment, uint16_t offset,
                  uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    uint32_t piece = count - done > 0x8000 ? 0x8000 : count - done;
    DosRegs r;
    r.ax = static_cast<uint16_t>(function << 8);
    r.bx = static_cast<uint16_t>(handle.native);
    r.cx = static_cast<uint16_t>(piece);
    r.dx = static_cast<uint16_t>(offset + done);
    r.ds = segment;
    if (!dos::Call21(r)) {
      Fail(fs, r.ax);
      return done;
    }
    done += r.ax;
    if (r.ax < piece) {
      Fail(fs, function == 0x40 ? kDiskFull : kEndOfFile);
      return done;
    }
  }
  return done;
}

bool Seek(FileHandle handle, uint8_t from, uint32_t to, uint32_t& at) {
  DosRegs r;
  r.ax = static_cast<uint16_t>(0x4200 | from);
  r.bx = static_cast<uint16_t>(handle.native);
  r.cx = static_cast<uint16_t>(to >> 16);
  r.dx = static_cast<uint16_t>(to);
  if (!dos::Call21(r)) return false;
  at = static_cast<uint32_t>(r.dx) << 16 | r.ax;
  return true;
}

}  // namespace

void KillProcessNow() {
  dos::Exit(255);
}

namespace host {

int List(DosFs& /*fs*/, void (*visit)(const char* name, void* context), void* context) {
  int error = 0;
  static const char kAll[] = "*.*";
  for (bool more = Find(kAll, kEveryEntry, error); more;
       more = Find(kAll, kEveryEntry, error, true)) {
    if (gFound.name[0] == '.') continue;  // the directory itself and its parent
    char name[sizeof gFound.name];
    std::memcpy(name, gFound.name, sizeof name);
    // A visit may look an entry up itself, which reuses the transfer area
    // that find-next continues from.
    FindArea listing = gFound;
    visit(name, context);
    gFound = listing;
  }
  return error == kNoMoreFiles || error == 2 ? 0 : error;
}

bool Exists(DosFs& /*fs*/, const char* name) {
  int error = 0;
  return FindEntry(name, error);
}

bool DescribeEntry(DosFs& /*fs*/, const char* name, DirEntry& entry) {
  int error = 0;
  if (!FindEntry(name, error)) return false;
  entry.attributes = gFound.attributes;
  entry.size = gFound.size;
  return true;
}

void RemoveQuietly(DosFs& fs, const char* name) {
  uint16_t unused = 0;
  NameCall(fs, 0x4100, name, 0, unused);
  DosTakeStatus(fs);
}

// The program works in the current directory alone.
bool OpenDirectory(DosFs& fs, const char* /*path*/) {
  return Fail(fs, 3);
}

void CloseDirectory(DosFs& /*fs*/) {}

FileHandle Open(DosFs& fs, const char* name) {
  return OpenWith(fs, name, 2);
}

FileHandle OpenReading(DosFs& fs, const char* name) {
  return OpenWith(fs, name, 0);
}

bool Close(DosFs& fs, FileHandle handle) {
  if (!IsOpen(handle)) return true;
  if (Trip(fs, FileOp::Close)) return Fail(fs, kUnknownFailure);
  DosRegs r;
  r.ax = 0x3E00;
  r.bx = static_cast<uint16_t>(handle.native);
  return dos::Call21(r) || Fail(fs, r.ax);
}

bool Delete(DosFs& fs, const char* name) {
  if (Trip(fs, FileOp::Delete)) return Fail(fs, kUnknownFailure);
  uint16_t unused = 0;
  return NameCall(fs, 0x4100, name, 0, unused);
}

// DOS never renames onto an existing name.
bool Rename(DosFs& fs, const char* from, const char* to) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, kUnknownFailure);
  DosRegs r;
  r.ax = 0x5600;
  r.dx = dos::Offset(from);
  r.ds = dos::DataSegment();
  r.di = dos::Offset(to);
  r.es = dos::DataSegment();
  return dos::Call21(r) || Fail(fs, r.ax);
}

// No second names on FAT: keeping is a rename.
Kept KeepAs(DosFs& fs, const char* from, const char* to) {
  return Rename(fs, from, to) ? Kept::Renamed : Kept::No;
}

uint32_t Read(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Read)) return Fail(fs, kUnknownFailure);
  return Transfer(fs, 0x3F, handle, dos::DataSegment(), dos::Offset(buffer), count);
}

uint32_t Write(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Write)) return Fail(fs, kUnknownFailure);
  return Transfer(fs, 0x40, handle, dos::DataSegment(), dos::Offset(buffer), count);
}

// AH=68h (DOS 3.3) writes the file's buffers and its entry to the disk; an
// older DOS that lacks it has written them by the close.
bool Sync(DosFs& fs, FileHandle handle) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, kUnknownFailure);
  DosRegs r;
  r.ax = 0x6800;
  r.bx = static_cast<uint16_t>(handle.native);
  return dos::Call21(r) || r.ax == 1 || Fail(fs, r.ax);
}

bool Lookup(DosFs& fs, const char* name, FileFacts& facts) {
  if (Trip(fs, FileOp::Lookup)) return Fail(fs, kUnknownFailure);
  int error = 0;
  if (!FindEntry(name, error)) return Fail(fs, error == kNoMoreFiles ? 2 : error);
  FactsOfEntry(gFound, facts);
  return true;
}

// The same fields as the file's entry gives, so that the two compare.
bool FactsOf(DosFs& fs, FileHandle handle, FileFacts& facts) {
  DosRegs r;
  r.ax = 0x5700;
  r.bx = static_cast<uint16_t>(handle.native);
  if (!dos::Call21(r)) return Fail(fs, r.ax);
  FindArea found{};
  found.time = r.cx;
  found.date = r.dx;
  uint32_t at = 0;
  uint32_t end = 0;
  uint32_t back = 0;
  if (!Seek(handle, 1, 0, at) || !Seek(handle, 2, 0, end) || !Seek(handle, 0, at, back)) {
    return Fail(fs, kUnknownFailure);
  }
  found.size = end;
  FactsOfEntry(found, facts);
  return true;
}

// Only a new file under a name of its own (AH=5Bh, which never truncates
// a file that is there). The target's own content is written over it in
// place instead: that needs no free space on a full disk.
bool CreateReplacement(DosFs& fs, const char* target, const FileFacts& /*like*/, Likeness likeness,
                       Replacement& replacement) {
  if (likeness == Likeness::Whole) return false;
  if (Trip(fs, FileOp::Create)) return Fail(fs, kUnknownFailure);
  replacement = Replacement{};
  // The first of VORLUND.$$$, VORLUND.$$1 to $$9 that no file has.
  if (!ShortTemporaryName(fs, target, replacement.name)) return Fail(fs, kFileExists);
  DosRegs r;
  r.ax = 0x5B00;
  r.cx = 0;
  r.dx = dos::Offset(replacement.name);
  r.ds = dos::DataSegment();
  if (!dos::Call21(r)) return Fail(fs, r.ax);
  replacement.handle = HandleOf(r.ax);
  replacement.named = true;
  return true;
}

bool CommitReplacement(DosFs& fs, Replacement& replacement, const char* target, Placing placing) {
  // A file DOS can't put over another in one step: only a vacant name.
  if (placing != Placing::Vacant) return Fail(fs, kAccessDenied);
  bool closed = Close(fs, replacement.handle);
  replacement.handle = FileHandle{};
  return closed && Rename(fs, replacement.name, target);
}

void DiscardReplacement(DosFs& fs, Replacement& replacement) {
  Close(fs, replacement.handle);
  replacement.handle = FileHandle{};
  if (replacement.named) RemoveQuietly(fs, replacement.name);
  replacement.named = false;
  DosTakeStatus(fs);
}

// DOS writes a directory entry when its file is committed or closed.
bool SyncDirectory(DosFs& /*fs*/) {
  return true;
}

bool MeansGone(int status) {
  return status == 2 || status == kNoMoreFiles || status == kEndOfFile;
}

ReadOnlyWhy WhyReadOnly(DosFs& /*fs*/, const char* name) {
  int error = 0;
  bool marked = FindEntry(name, error) && (gFound.attributes & kAttrReadOnly) != 0;
  return marked ? ReadOnlyWhy::Marked : ReadOnlyWhy::ReadOnlyVolume;
}

void StatusText(int status, char* text, size_t size) {
  const char* words = nullptr;
  switch (status) {
    case 2: words = "file not found"; break;
    case 3: words = "path not found"; break;
    case 4: words = "too many open files"; break;
    case 5: words = "access denied"; break;
    case 19: words = "disk write-protected"; break;
    case 21: words = "drive not ready"; break;
    case kDiskFull: words = "disk full"; break;
    case kFileExists: words = "file exists"; break;
    default: break;
  }
  if (words != nullptr) {
    std::snprintf(text, size, "%s", words);
  } else {
    std::snprintf(text, size, "DOS error %d", status);
  }
}

// DOS runs one program at a time: no other process leaves files here
// while this one runs.
unsigned long ProcessId() {
  return 0;
}

bool ProcessEnded(unsigned long /*pid*/) {
  return false;
}

}  // namespace host

// DOS opens no disk image, so no other program holds one against a save.
bool ImageWritesRefused(const DosFs& /*fs*/, const char*& /*path*/, fat::Holder& /*holder*/) {
  return false;
}

FarByte::operator uint8_t() const {
  return dos::FarGet(dos_image_segment, offset);
}

FarByte& FarByte::operator=(uint8_t value) {
  dos::FarPut(dos_image_segment, offset, value);
  return *this;
}

uint32_t DosRead(DosFs& fs, FileHandle handle, const FarBytes& /*bytes*/, uint32_t count) {
  if (Trip(fs, FileOp::Read)) return Fail(fs, kUnknownFailure);
  return Transfer(fs, 0x3F, handle, dos_image_segment, 0, count);
}

uint32_t DosWrite(DosFs& fs, FileHandle handle, const FarBytes& /*bytes*/, uint32_t count) {
  if (Trip(fs, FileOp::Write)) return Fail(fs, kUnknownFailure);
  return Transfer(fs, 0x40, handle, dos_image_segment, 0, count);
}

// Through a near piece at a time, by the one digest of every build.
uint64_t ContinueDigest(uint64_t digest, const FarBytes& bytes, uint32_t count) {
  uint8_t piece[256];
  for (uint32_t at = 0; at < count;) {
    uint32_t n = count - at < sizeof piece ? count - at : sizeof piece;
    for (uint32_t i = 0; i < n; ++i) piece[i] = bytes[at + i];
    digest = tintwell::ContinueDigest(digest, piece, n);
    at += n;
  }
  return digest;
}

}  // namespace tintwell
