#include "target/dos_files_web.h"

#include <emscripten.h>

#include <cerrno>
#include <cstring>

#include "target/dos_faults.h"

namespace tintwell {
namespace {

// The page's answers: 0 done, 1 the user refused permission, 2 it failed.
EM_ASYNC_JS(int, PageWriteWhole, (const char* name, const char* copy),
            { return await Module.tintwellWriteWhole(UTF8ToString(name), UTF8ToString(copy)); });
EM_ASYNC_JS(int, PageMove, (const char* from, const char* to),
            { return await Module.tintwellMove(UTF8ToString(from), UTF8ToString(to)); });
EM_ASYNC_JS(int, PageRemove, (const char* name),
            { return await Module.tintwellRemove(UTF8ToString(name)); });
// 1 when the user's file is no longer as it was staged (its size or its
// time of last change).
EM_ASYNC_JS(int, PageChanged, (const char* name),
            { return await Module.tintwellChanged(UTF8ToString(name)); });

const DosBackend& Memory() {
  return HostBackend();
}

bool Mirrored(DosFs& fs, int answer) {
  if (answer == 0) return true;
  return Fail(fs, answer == 1 ? EACCES : EIO);
}

// Handles opened for writing in place, by the name they were opened under.
constexpr int kOpenFiles = 8;
struct Opened {
  intptr_t native = -1;
  char name[kNameCapacity] = {};
  bool written = false;
};
Opened opened[kOpenFiles];

Opened* Find(FileHandle handle) {
  for (Opened& file : opened) {
    if (file.native == handle.native && handle.native != -1) return &file;
  }
  return nullptr;
}

bool Lookup(DosFs& fs, const char* name, FileFacts& facts) {
  if (!Memory().lookup(fs, name, facts)) return false;
  // Changed outside the page since it was staged: the facts say so, as a
  // change on the disk would, and the save refuses.
  if (PageChanged(name) != 0) ++facts.changed;
  return true;
}

FileHandle Open(DosFs& fs, const char* name) {
  FileHandle handle = Memory().open(fs, name);
  if (!IsOpen(handle)) return handle;
  for (Opened& file : opened) {
    if (file.native == -1) {
      file.native = handle.native;
      std::strncpy(file.name, name, sizeof file.name - 1);
      file.written = false;
      break;
    }
  }
  return handle;
}

uint32_t Write(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count) {
  if (Opened* file = Find(handle); file != nullptr) file->written = true;
  return Memory().write(fs, handle, buffer, count);
}

// A file written over in place reaches the user's file whole when synced,
// or else when closed.
bool Sync(DosFs& fs, FileHandle handle) {
  if (!Memory().sync(fs, handle)) return false;
  Opened* file = Find(handle);
  if (file == nullptr || !file->written) return true;
  file->written = false;
  return Mirrored(fs, PageWriteWhole(file->name, file->name));
}

bool Close(DosFs& fs, FileHandle handle) {
  Opened* file = Find(handle);
  bool closed = Memory().close(fs, handle);
  if (file == nullptr) return closed;
  const Opened was = *file;
  *file = Opened{};
  return closed && (!was.written || Mirrored(fs, PageWriteWhole(was.name, was.name)));
}

bool Remove(DosFs& fs, const char* name) {
  return Memory().remove(fs, name) && Mirrored(fs, PageRemove(name));
}

void RemoveQuietly(DosFs& fs, const char* name) {
  Memory().removeQuietly(fs, name);
  PageRemove(name);
}

bool Rename(DosFs& fs, const char* from, const char* to) {
  return Memory().rename(fs, from, to) && Mirrored(fs, PageMove(from, to));
}

Kept KeepAs(DosFs& fs, const char* from, const char* to) {
  Kept kept = Memory().keepAs(fs, from, to);
  if (kept == Kept::No) return kept;
  // The user's files have no second names: the original moves.
  return Mirrored(fs, PageMove(from, to)) ? Kept::Renamed : Kept::No;
}

// The user's files have no owner, group, mode or attributes to keep, so any
// new file of the page's passes for the target.
bool CreateReplacement(DosFs& fs, const char* target, const FileFacts& like, Likeness,
                       Replacement& replacement) {
  return Memory().createReplacement(fs, target, like, Likeness::NewFile, replacement);
}

// The new content reaches the user's file whole: the browser writes it
// aside and puts it in place only once all of it is written.
bool CommitReplacement(DosFs& fs, Replacement& replacement, const char* target, Placing placing) {
  return Memory().commitReplacement(fs, replacement, target, placing) &&
         Mirrored(fs, PageWriteWhole(target, target));
}

DosBackend MakeBackend() {
  DosBackend backend = HostBackend();
  backend.lookup = Lookup;
  backend.open = Open;
  backend.write = Write;
  backend.sync = Sync;
  backend.close = Close;
  backend.remove = Remove;
  backend.removeQuietly = RemoveQuietly;
  backend.rename = Rename;
  backend.keepAs = KeepAs;
  backend.createReplacement = CreateReplacement;
  backend.commitReplacement = CommitReplacement;
  // Both names changed in one step can't be mirrored as one.
  backend.keepReplacing = nullptr;
  return backend;
}

}  // namespace

const DosBackend& PageBackend() {
  static const DosBackend backend = MakeBackend();
  return backend;
}

}  // namespace tintwell
