#include "target/dos_files_image.h"

#include <cstdio>
#include <cstring>

#include "target/dos_faults.h"
#include "target/dos_rules.h"
#include "target/image_stamp.h"
#include "target/local_clock.h"

namespace tintwell {
namespace {

// The backend's own codes: what the status of a failure can say here.
constexpr int kGone = 2;
constexpr int kBadHandle = 9;
constexpr int kDenied = 13;
constexpr int kExists = 17;
constexpr int kIsDirectory = 21;
constexpr int kNoSpace = 28;
constexpr int kDeviceError = 5;

int CodeOf(fat::Result result) {
  switch (result) {
    case fat::Result::kOk: return 0;
    case fat::Result::kNotFound:
    case fat::Result::kNotDirectory: return kGone;
    case fat::Result::kIsDirectory: return kIsDirectory;
    case fat::Result::kExists: return kExists;
    case fat::Result::kNoSpace:
    case fat::Result::kDirectoryFull: return kNoSpace;
    case fat::Result::kReadOnly: return kDenied;
    default: return kDeviceError;
  }
}

ImageFiles& Files(const DosFs& fs) {
  return *static_cast<ImageFiles*>(fs.directory.listing);
}

// An image opened for reading only by choice: its storage refuses every
// write all the same.
bool Writable(const ImageFiles& files) {
  return files.volume.window.disk != nullptr &&
         (files.volume.window.disk->writable || files.image.file.wouldWrite);
}

// Around each write of this run's own.
void BeforeWrite(ImageFiles& files) {
  BeforeWrite(files.writes, files.image.file);
}

void AfterWrite(ImageFiles& files) {
  AfterWrite(files.writes, files.image.file);
}

uint64_t Mix(uint64_t hash, uint64_t value) {
  for (int i = 0; i < 8; ++i) hash = (hash ^ (value >> (8 * i) & 0xFF)) * 0x100000001b3;
  return hash;
}

// An entry's facts: its place in the volume is its identity, its date and
// time its modification, and everything a rewrite moves its change.
void FactsOfEntry(const ImageFiles& files, const fat::Entry& entry, FileFacts& facts) {
  ImageStamp stamp = StampOf(files.image.file);
  facts = FileFacts{};
  bool directory = (entry.attributes & fat::kDirectoryAttribute) != 0 || entry.isRoot;
  facts.kind = directory ? FileKind::Directory : FileKind::Regular;
  facts.volume = Mix(stamp.identity, files.volume.window.first);
  facts.serial = entry.sector * 16 + entry.slot + 1;
  facts.size = entry.size;
  facts.modified = int64_t{entry.date} << 16 | entry.time;
  uint64_t changed = Mix(0xcbf29ce484222325, entry.firstCluster);
  changed = Mix(changed, entry.attributes);
  changed = Mix(changed, static_cast<uint64_t>(ChangedByOthers(files.writes, stamp)));
  facts.changed = static_cast<int64_t>(changed >> 1);
  facts.links = 1;
  facts.writable = Writable(files) && (entry.attributes & fat::kReadOnlyAttribute) == 0;
  facts.permissions = facts.writable ? 0666 : 0444;
}

bool IsDirectoryEntry(const fat::Entry& entry) {
  return (entry.attributes & fat::kDirectoryAttribute) != 0;
}

// Exactly this entry in the working directory.
fat::Result FindHere(ImageFiles& files, const char* name, fat::Entry& entry) {
  return fat::FindEntry(files.volume, files.directory, name, entry);
}

// The entry a name reaches by the DOS rules.
fat::Result Reach(DosFs& fs, const char* name, fat::Entry& entry) {
  char actual[kNameCapacity];
  if (!DosResolve(fs, name, actual)) return fat::Result::kNotFound;
  return FindHere(Files(fs), actual, entry);
}

ImageHandle* HandleOf(ImageFiles& files, FileHandle handle) {
  if (handle.native < 0 || handle.native >= kImageHandles) return nullptr;
  ImageHandle& open = files.handles[handle.native];
  return open.open ? &open : nullptr;
}

FileHandle NewHandle(DosFs& fs, const fat::Entry& entry, bool writable, bool replacement) {
  ImageFiles& files = Files(fs);
  for (int i = 0; i < kImageHandles; ++i) {
    ImageHandle& open = files.handles[i];
    if (open.open) continue;
    open = ImageHandle{};
    open.open = true;
    open.writable = writable;
    open.replacement = replacement;
    open.entry = entry;
    return FileHandle{i};
  }
  return Failed(fs, kBadHandle);
}

void Release(ImageFiles& files, FileHandle handle) {
  int index = static_cast<int>(handle.native);
  if (files.reader == index) files.reader = -1;
  if (files.writer == index) files.writer = -1;
  files.handles[index] = ImageHandle{};
}

FileHandle OpenEntry(DosFs& fs, const char* name, bool forWriting) {
  if (Trip(fs, FileOp::Open)) return Failed(fs, kDeviceError);
  fat::Entry entry;
  fat::Result found = Reach(fs, name, entry);
  if (found != fat::Result::kOk) return Failed(fs, CodeOf(found));
  if (IsDirectoryEntry(entry)) return Failed(fs, kDenied);
  bool readOnly = !Writable(Files(fs)) || (entry.attributes & fat::kReadOnlyAttribute) != 0;
  if (forWriting && readOnly) return Failed(fs, kDenied);
  return NewHandle(fs, entry, forWriting, false);
}

// Puts a handle's pending content on the volume: over the file's own
// clusters where it keeps their number, as DOS writes; in new ones where it
// grows or shrinks past them.
bool Store(DosFs& fs, ImageHandle& open) {
  if (!open.pending || open.replacement) return true;
  ImageFiles& files = Files(fs);
  open.pending = false;
  fat::DateTime when = LocalDateTime();
  BeforeWrite(files);
  fat::Result r = fat::OverwriteFile(files.volume, open.entry, files.writing, open.length, when);
  if (r == fat::Result::kLengthDiffers) {
    r = fat::WriteFile(files.volume, open.entry, files.writing, open.length, when);
  }
  AfterWrite(files);
  return r == fat::Result::kOk || Fail(fs, CodeOf(r));
}

// A new file whole on the volume under its temporary entry, beside the
// target's entry where that entry's sector has room, so that the two can
// change names in one write.
bool WriteUnderTemporaryEntry(DosFs& fs, ImageHandle& open) {
  ImageFiles& files = Files(fs);
  const char* name = open.temporary;
  fat::Entry target;
  bool beside = FindHere(files, open.target, target) == fat::Result::kOk;
  fat::DateTime when = LocalDateTime();
  BeforeWrite(files);
  fat::Result r = beside ? fat::CreateFileBeside(files.volume, files.directory, target, name,
                                                 files.writing, open.length, when, open.entry)
                         : fat::CreateFile(files.volume, files.directory, name, files.writing,
                                           open.length, when, open.entry);
  AfterWrite(files);
  if (r != fat::Result::kOk) return Fail(fs, CodeOf(r));
  open.underTemporaryEntry = true;
  return true;
}

// ---- the primitives ----

int List(DosFs& fs, void (*visit)(const char* name, void* context), void* context) {
  ImageFiles& files = Files(fs);
  fat::DirCursor cursor;
  fat::Result r = fat::OpenDirectory(files.volume, files.directory, cursor);
  fat::Entry entry;
  while (r == fat::Result::kOk) {
    r = fat::NextEntry(files.volume, cursor, entry);
    if (r == fat::Result::kOk) visit(entry.name, context);
  }
  return r == fat::Result::kNotFound ? 0 : CodeOf(r);
}

bool Exists(DosFs& fs, const char* name) {
  fat::Entry entry;
  return FindHere(Files(fs), name, entry) == fat::Result::kOk;
}

bool Describe(DosFs& fs, const char* name, DirEntry& out) {
  ImageFiles& files = Files(fs);
  fat::Entry entry;
  if (FindHere(files, name, entry) != fat::Result::kOk) return false;
  out.attributes = entry.attributes;
  // A file in an image this user may not write is as a read-only one.
  if (!Writable(files) && !IsDirectoryEntry(entry)) out.attributes |= kAttrReadOnly;
  out.size = entry.size;
  return true;
}

void RemoveQuietly(DosFs& fs, const char* name) {
  ImageFiles& files = Files(fs);
  fat::Entry entry;
  if (FindHere(files, name, entry) == fat::Result::kOk) {
    BeforeWrite(files);
    fat::DeleteFile(files.volume, entry);
    AfterWrite(files);
  }
}

bool OpenDirectory(DosFs& fs, const char* path) {
  ImageFiles& files = Files(fs);
  fat::Entry entry;
  if (fat::FindPath(files.volume, path, entry) != fat::Result::kOk) return false;
  if (!entry.isRoot && !IsDirectoryEntry(entry)) return false;
  files.directory = entry;
  fs.directory.opened = true;
  return true;
}

void CloseDirectory(DosFs& fs) {
  // The image stays open for the run; only the directory is let go.
  fs.directory.opened = false;
}

FileHandle Open(DosFs& fs, const char* name) {
  return OpenEntry(fs, name, true);
}

FileHandle OpenReading(DosFs& fs, const char* name) {
  return OpenEntry(fs, name, false);
}

bool Close(DosFs& fs, FileHandle handle) {
  if (!IsOpen(handle)) return true;
  ImageFiles& files = Files(fs);
  ImageHandle* open = HandleOf(files, handle);
  if (open == nullptr) return Fail(fs, kBadHandle);
  bool tripped = Trip(fs, FileOp::Close);
  bool stored = Store(fs, *open);
  Release(files, handle);
  if (tripped) return Fail(fs, kDeviceError);
  return stored;
}

bool Remove(DosFs& fs, const char* name) {
  if (Trip(fs, FileOp::Delete)) return Fail(fs, kDeviceError);
  fat::Entry entry;
  fat::Result r = Reach(fs, name, entry);
  if (r != fat::Result::kOk) return Fail(fs, CodeOf(r));
  if (IsDirectoryEntry(entry) || (entry.attributes & fat::kReadOnlyAttribute) != 0) {
    return Fail(fs, kDenied);
  }
  BeforeWrite(Files(fs));
  r = fat::DeleteFile(Files(fs).volume, entry);
  AfterWrite(Files(fs));
  return r == fat::Result::kOk || Fail(fs, CodeOf(r));
}

bool Rename(DosFs& fs, const char* from, const char* to) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, kDeviceError);
  fat::Entry entry;
  fat::Result r = Reach(fs, from, entry);
  // The new name in DOS's way: 8.3, upper case.
  if (r == fat::Result::kOk) {
    BeforeWrite(Files(fs));
    r = fat::RenameEntry(Files(fs).volume, entry, to);
    AfterWrite(Files(fs));
  }
  return r == fat::Result::kOk || Fail(fs, CodeOf(r));
}

// FAT has no second names: keeping is renaming.
Kept KeepAs(DosFs& fs, const char* from, const char* to) {
  return Rename(fs, from, to) ? Kept::Renamed : Kept::No;
}

// The whole file is read once into the reading buffer; pieces come from it.
uint32_t Read(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Read)) return Fail(fs, kDeviceError), 0;
  ImageFiles& files = Files(fs);
  ImageHandle* open = HandleOf(files, handle);
  if (open == nullptr || open->replacement) return Fail(fs, kBadHandle), 0;
  int index = static_cast<int>(handle.native);
  if (files.reader != index) {
    files.reader = -1;
    fat::Result r = fat::ReadFile(files.volume, open->entry, files.reading, sizeof files.reading);
    if (r != fat::Result::kOk) return Fail(fs, CodeOf(r)), 0;
    files.reader = index;
  }
  if (open->position > open->entry.size || count > open->entry.size - open->position) {
    return Fail(fs, kGone), 0;
  }
  std::memcpy(buffer, files.reading + open->position, count);
  open->position += count;
  return count;
}

uint32_t Write(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Write)) return Fail(fs, kDeviceError), 0;
  uint32_t wanted = count;
  bool shortened = Trip(fs, FileOp::ShortWrite);
  if (shortened) count /= 2;
  ImageFiles& files = Files(fs);
  ImageHandle* open = HandleOf(files, handle);
  if (open == nullptr || !open->writable) return Fail(fs, kBadHandle), 0;
  int index = static_cast<int>(handle.native);
  if (files.writer != index) {
    if (files.writer >= 0) return Fail(fs, kBadHandle), 0;
    // A file written in part keeps the rest of its content.
    open->length = 0;
    if (!open->replacement && open->entry.size > 0) {
      fat::Result r = fat::ReadFile(files.volume, open->entry, files.writing, sizeof files.writing);
      if (r != fat::Result::kOk) return Fail(fs, CodeOf(r)), 0;
      open->length = open->entry.size;
    }
    files.writer = index;
  }
  if (open->position > sizeof files.writing || wanted > sizeof files.writing - open->position) {
    return Fail(fs, kNoSpace), 0;
  }
  std::memcpy(files.writing + open->position, buffer, count);
  open->position += count;
  if (open->position > open->length) open->length = open->position;
  open->pending = true;
  if (shortened) return Fail(fs, kNoSpace), count;
  return count;
}

// A file's content goes on the volume here, and so does a new file's, whole
// under its temporary entry; a replacement of the target's content when it
// takes its name, and here it is only made sure that it will fit.
bool Sync(DosFs& fs, FileHandle handle) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, kDeviceError);
  ImageFiles& files = Files(fs);
  ImageHandle* open = HandleOf(files, handle);
  if (open == nullptr) return Fail(fs, kBadHandle);
  if (!open->replacement) return Store(fs, *open);
  if (open->newFile) return open->underTemporaryEntry || WriteUnderTemporaryEntry(fs, *open);
  bool room = false;
  fat::Result r = fat::HasRoomFor(files.volume, open->length, room);
  if (r != fat::Result::kOk) return Fail(fs, CodeOf(r));
  return room || Fail(fs, kNoSpace);
}

bool Lookup(DosFs& fs, const char* name, FileFacts& facts) {
  if (Trip(fs, FileOp::Lookup)) return Fail(fs, kDeviceError);
  fat::Entry entry;
  fat::Result r = Reach(fs, name, entry);
  if (r != fat::Result::kOk) return Fail(fs, CodeOf(r));
  FactsOfEntry(Files(fs), entry, facts);
  return true;
}

// The entry that now stands where the opened one stood.
bool FactsOf(DosFs& fs, FileHandle handle, FileFacts& facts) {
  if (Trip(fs, FileOp::Lookup)) return Fail(fs, kDeviceError);
  ImageFiles& files = Files(fs);
  ImageHandle* open = HandleOf(files, handle);
  if (open == nullptr || open->replacement) return Fail(fs, kBadHandle);
  fat::Entry entry;
  fat::Result r = FindHere(files, open->entry.name, entry);
  if (r != fat::Result::kOk) return Fail(fs, CodeOf(r));
  if (entry.sector != open->entry.sector || entry.slot != open->entry.slot) return Fail(fs, kGone);
  FactsOfEntry(files, entry, facts);
  return true;
}

// The target's own entry taking new content (Likeness::Whole) is held in
// memory until then, so a cut leaves nothing of it behind; a new file is
// written whole under its temporary entry when synced. Where its content
// would not find free clusters, none is made, so that a save writes over
// the file's own as DOS does.
bool CreateReplacement(DosFs& fs, const char* target, const FileFacts& like, Likeness likeness,
                       Replacement& replacement) {
  if (Trip(fs, FileOp::Create)) return Fail(fs, kDeviceError);
  ImageFiles& files = Files(fs);
  if (!Writable(files)) return Fail(fs, kDenied);
  bool room = false;
  fat::Result r = fat::HasRoomFor(files.volume, static_cast<uint32_t>(like.size), room);
  if (r != fat::Result::kOk) return Fail(fs, CodeOf(r));
  if (!room || like.size > kImageFileCapacity) return false;
  replacement = Replacement{};
  replacement.handle = NewHandle(fs, fat::Entry{}, true, true);
  if (!IsOpen(replacement.handle)) return false;
  // Its buffer is taken now: nothing else is written while it waits.
  if (files.writer >= 0) {
    Release(files, replacement.handle);
    replacement.handle = {};
    return Fail(fs, kBadHandle);
  }
  files.writer = static_cast<int>(replacement.handle.native);
  ImageHandle& open = files.handles[replacement.handle.native];
  open.newFile = likeness == Likeness::NewFile;
  std::snprintf(open.target, sizeof open.target, "%s", target);
  if (open.newFile) {
    // Taken at once, so that no name is taken that would then be missing.
    replacement.named = true;
    if (!ShortTemporaryName(fs, target, replacement.name)) {
      Release(files, replacement.handle);
      replacement = Replacement{};
      return Fail(fs, kExists);
    }
    std::snprintf(open.temporary, sizeof open.temporary, "%.12s", replacement.name);
  }
  return true;
}

// The new content over the target's own entry, unless it is marked
// read-only.
fat::Result WriteOverTarget(DosFs& fs, const char* target, uint32_t length, fat::DateTime when) {
  ImageFiles& files = Files(fs);
  fat::Entry entry;
  fat::Result r = Reach(fs, target, entry);
  if (r == fat::Result::kOk && (entry.attributes & fat::kReadOnlyAttribute) != 0) {
    r = fat::Result::kReadOnly;
  }
  if (r == fat::Result::kOk) r = fat::WriteFile(files.volume, entry, files.writing, length, when);
  return r;
}

// In place, the volume's crash-safe steps: new clusters, the FAT, the
// entry, the old chain freed. Under a free name, a new entry over new
// clusters in the same order.
bool CommitReplacement(DosFs& fs, Replacement& replacement, const char* target, Placing placing) {
  ImageFiles& files = Files(fs);
  ImageHandle* open = HandleOf(files, replacement.handle);
  if (open == nullptr || !open->replacement) return Fail(fs, kBadHandle);
  if (Trip(fs, FileOp::Link)) return Fail(fs, kDeviceError);
  fat::DateTime when = LocalDateTime();
  fat::Result r = fat::Result::kOk;
  files.volume.entryChangeIssued = false;
  BeforeWrite(files);
  if (open->underTemporaryEntry) {
    // Already whole on the volume: it changes its name, or gives its
    // content to the target's entry and goes.
    if (placing == Placing::Vacant) {
      r = fat::RenameEntry(files.volume, open->entry, target);
    } else {
      r = WriteOverTarget(fs, target, open->length, when);
      if (r == fat::Result::kOk) r = fat::DeleteFile(files.volume, open->entry);
    }
  } else if (placing == Placing::Vacant) {
    fat::Entry created;
    r = fat::CreateFile(files.volume, files.directory, target, files.writing, open->length, when,
                        created);
  } else {
    r = WriteOverTarget(fs, target, open->length, when);
  }
  AfterWrite(files);
  if (r != fat::Result::kOk) {
    fs.pastChange = files.volume.entryChangeIssued;
    return Fail(fs, CodeOf(r));
  }
  Release(files, replacement.handle);
  replacement = Replacement{};
  return true;
}

// A new file already on the volume goes with its clusters; should that
// fail, the next save removes it.
void DiscardReplacement(DosFs& fs, Replacement& replacement) {
  ImageFiles& files = Files(fs);
  ImageHandle* open = HandleOf(files, replacement.handle);
  if (open != nullptr && open->underTemporaryEntry) {
    BeforeWrite(files);
    fat::DeleteFile(files.volume, open->entry);
    AfterWrite(files);
  }
  if (open != nullptr) Release(files, replacement.handle);
  replacement = Replacement{};
}

// The original takes the backup's name as the new file takes the target's,
// in one sector write where their entries share a sector (WriteUnderTemporaryEntry put the
// new one there when it could).
bool KeepReplacing(DosFs& fs, Replacement& replacement, const char* target, const char* keep) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, kDeviceError);
  ImageFiles& files = Files(fs);
  ImageHandle* open = HandleOf(files, replacement.handle);
  if (open == nullptr || !open->underTemporaryEntry) return Fail(fs, kBadHandle);
  fat::Entry original;
  fat::Result r = Reach(fs, target, original);
  if (r == fat::Result::kOk) {
    files.volume.entryChangeIssued = false;
    BeforeWrite(files);
    r = fat::ReplaceKeepingOld(files.volume, original, open->entry, keep);
    AfterWrite(files);
    if (r != fat::Result::kOk) fs.pastChange = files.volume.entryChangeIssued;
  }
  if (r != fat::Result::kOk) return Fail(fs, CodeOf(r));
  Release(files, replacement.handle);
  replacement = Replacement{};
  return true;
}

// Every step of the volume's writes is flushed as it is made.
bool SyncDirectory(DosFs& fs) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, kDeviceError);
  return fat::Flush(Files(fs).volume.window) || Fail(fs, kDeviceError);
}

bool MeansGone(int status) {
  return status == kGone;
}

// The image opened only for reading stands before the entry's own mark.
ReadOnlyWhy WhyReadOnly(DosFs& fs, const char* /*name*/) {
  return Writable(Files(fs)) ? ReadOnlyWhy::Marked : ReadOnlyWhy::ReadOnlyImage;
}

// The statuses here are the C library's error numbers on every system.
void StatusText(int status, char* text, size_t size) {
  std::snprintf(text, size, "%s", std::strerror(status));
}

// Nothing is ever left behind here, so no leftover is anybody's.
unsigned long ProcessId() {
  return 0;
}

bool ProcessEnded(unsigned long /*pid*/) {
  return false;
}

constexpr DosBackend kImage = {
    .foldsCase = true,
    .missing = kGone,
    .list = List,
    .exists = Exists,
    .describe = Describe,
    .removeQuietly = RemoveQuietly,
    .openDirectory = OpenDirectory,
    .closeDirectory = CloseDirectory,
    .open = Open,
    .openReading = OpenReading,
    .close = Close,
    .remove = Remove,
    .rename = Rename,
    .keepAs = KeepAs,
    .read = Read,
    .write = Write,
    .sync = Sync,
    .lookup = Lookup,
    .factsOf = FactsOf,
    .createReplacement = CreateReplacement,
    .commitReplacement = CommitReplacement,
    .discardReplacement = DiscardReplacement,
    .syncDirectory = SyncDirectory,
    .keepReplacing = KeepReplacing,
    .shortTemporaryNames = true,
    .meansGone = MeansGone,
    .whyReadOnly = WhyReadOnly,
    .statusText = StatusText,
    .processId = ProcessId,
    .processEnded = ProcessEnded,
};

}  // namespace

ImageOpen OpenImageFiles(ImageFiles& files, const char* path, uint32_t partition,
                         const char* directory, fat::ImageUse use) {
  files.opened = false;
  files.path = path;
  fat::ImageStatus status = fat::OpenImage(path, partition, files.image, use);
  switch (status) {
    case fat::ImageStatus::kOpened: break;
    case fat::ImageStatus::kInUse: return ImageOpen::kInUse;
    case fat::ImageStatus::kAttached: return ImageOpen::kAttached;
    default: return ImageOpen::kRefused;
  }
  files.refusal = fat::Open(files.volume, files.image.found.window);
  if (files.refusal != fat::OpenResult::kOk) {
    fat::CloseImage(files.image);
    return ImageOpen::kNotFat;
  }
  fat::Entry entry;
  fat::Result found = fat::FindPath(files.volume, directory, entry);
  if (found == fat::Result::kOk && !entry.isRoot && !IsDirectoryEntry(entry)) {
    found = fat::Result::kNotDirectory;
  }
  files.directoryFound = found;
  if (found != fat::Result::kOk) {
    fat::CloseImage(files.image);
    return ImageOpen::kNoDirectory;
  }
  files.directory = entry;
  files.opened = true;
  // A write that qemu-nbd had taken when it died may be on the disk.
  files.volume.refusalsMayLand = files.image.nbd.handle != nullptr;
  // The first look at the clock reads the time zone, which may allocate: at
  // start-up, then, not at the save; and only by a run that may write.
  if (use == fat::ImageUse::kWriting) LocalDateTime();
  for (ImageHandle& handle : files.handles) handle = ImageHandle{};
  files.reader = files.writer = -1;
  return ImageOpen::kOpened;
}

void CloseImageFiles(ImageFiles& files) {
  if (files.opened) fat::CloseImage(files.image);
  files.opened = false;
}

void UseImageFiles(DosFs& fs, ImageFiles& files) {
  fs.backend = &kImage;
  fs.directory = DosDirectory{};
  fs.directory.listing = &files;
  fs.directory.opened = true;
}

bool ImageCutShort(const DosFs& fs) {
  return fs.backend == &kImage && Files(fs).volume.cutShort;
}

bool ImageWritesRefused(const DosFs& fs, const char*& path, fat::Holder& holder) {
  if (fs.backend != &kImage) return false;
  const ImageFiles& files = Files(fs);
  path = files.path;
  if (files.image.file.held) {
    holder = files.image.file.holder;
    return true;
  }
  if (files.image.nbd.held) {
    holder = files.image.nbd.holder;
    return true;
  }
  return false;
}

}  // namespace tintwell
