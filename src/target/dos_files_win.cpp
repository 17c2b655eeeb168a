// The file layer on the Win32 file API. Windows keeps the DOS attribute
// bits itself and matches names as DOS did, so most of the work is mapping.
// Names travel as UTF-8 inside the program and as UTF-16 to the system.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "target/dos_faults.h"
#include "target/dos_files.h"
#include "target/dos_host.h"
#include "target/dos_rules.h"

namespace tintwell {

const int kUnknownFailure = ERROR_GEN_FAILURE;

void KillProcessNow() {
  TerminateProcess(GetCurrentProcess(), 9);
}

namespace {

constexpr int kPathCapacity = MAX_PATH + kNameCapacity;

// The layer's interface keeps handles and the directory as plain numbers,
// so that no platform type crosses it; here they turn back into pointers.
HANDLE Native(FileHandle handle) {
  return reinterpret_cast<HANDLE>(handle.native);  // NOLINT(performance-no-int-to-ptr)
}

wchar_t* PathPointer(const DosDirectory& directory) {
  return reinterpret_cast<wchar_t*>(directory.native);  // NOLINT(performance-no-int-to-ptr)
}

FileHandle Handle(HANDLE native) {
  if (native == INVALID_HANDLE_VALUE) return {};
  return FileHandle{reinterpret_cast<intptr_t>(native)};
}

// The directory's full path, set aside by DosOpenDirectory; the current
// directory when none was opened.
const wchar_t* DirectoryPath(const DosFs& fs) {
  return fs.directory.opened ? PathPointer(fs.directory) : nullptr;
}

// The full path of name in the directory; false when it does not fit.
bool PathOf(const DosFs& fs, const char* name, wchar_t (&path)[kPathCapacity]) {
  int used = 0;
  if (const wchar_t* directory = DirectoryPath(fs)) {
    used = static_cast<int>(std::wcslen(directory));
    if (used >= kPathCapacity - 2) return false;
    std::wmemcpy(path, directory, static_cast<size_t>(used));
  } else {
    DWORD got = GetCurrentDirectoryW(kPathCapacity, path);
    if (got == 0 || got >= kPathCapacity - 2) return false;
    used = static_cast<int>(got);
  }
  if (path[used - 1] != L'\\' && path[used - 1] != L'/') path[used++] = L'\\';
  int converted = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, path + used,
                                      kPathCapacity - used);
  return converted > 0;
}

bool ToUtf8(const wchar_t* wide, char (&name)[kNameCapacity]) {
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, kNameCapacity, nullptr, nullptr) > 0;
}

// The attribute byte of a directory entry: the low bits are DOS's own.
// Reparse points (links, junctions) are never ordinary files.
uint8_t Attributes(DWORD bits) {
  uint8_t byte = static_cast<uint8_t>(bits & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DEVICE));
  if ((bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0) byte |= kAttrSystem;
  return byte;
}

bool IsOrdinary(DWORD bits) {
  return (bits &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Whether this user may write the file: the read-only bit first, as DOS,
// then what the system allows (access lists, write-protected media).
// Opening for writing without truncating changes nothing.
bool UserMayWrite(const wchar_t* path, DWORD bits) {
  if ((bits & FILE_ATTRIBUTE_READONLY) != 0 || !IsOrdinary(bits)) return false;
  HANDLE probe =
      CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return true;
  }
  DWORD error = GetLastError();
  return error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT;
}

// The entry's attribute bits and full path, under its own spelling. Only a
// name that isn't there means the file is gone: a listing or look that
// fails otherwise keeps its own code, as the fault seam's failure of it does.
bool Find(DosFs& fs, const char* name, bool tripped, wchar_t (&path)[kPathCapacity], DWORD& bits) {
  char actual[kNameCapacity];
  int listing = 0;
  if (!DosResolve(fs, name, actual, &listing)) {
    return Fail(fs, listing != 0 ? listing : ERROR_FILE_NOT_FOUND);
  }
  if (!PathOf(fs, actual, path)) return Fail(fs, ERROR_FILENAME_EXCED_RANGE);
  if (tripped) SetLastError(ERROR_GEN_FAILURE);
  bits = tripped ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path);
  return bits != INVALID_FILE_ATTRIBUTES || Fail(fs, GetLastError());
}

int64_t Nanoseconds(const LARGE_INTEGER& time) {
  return time.QuadPart * 100;
}

bool Describe(HANDLE handle, bool writable, FileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  if (GetFileInformationByHandle(handle, &info) == 0 ||
      GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) == 0) {
    return false;
  }
  DWORD bits = info.dwFileAttributes;
  facts.kind = (bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileKind::Link
               : (bits & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FileKind::Directory
               : (bits & FILE_ATTRIBUTE_DEVICE) != 0      ? FileKind::Other
                                                          : FileKind::Regular;
  facts.volume = info.dwVolumeSerialNumber;
  facts.serial = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.modified = Nanoseconds(times.LastWriteTime);
  facts.changed = Nanoseconds(times.ChangeTime);
  facts.links = info.nNumberOfLinks;
  // Windows keeps no owner bits; what stands for them is the read-only bit.
  facts.permissions = (bits & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  facts.owner = 0;
  facts.group = 0;
  facts.writable = writable;
  return true;
}

HANDLE OpenForFacts(const wchar_t* path) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether two files have the same owner; false when either can't be read.
bool SameOwner(const wchar_t* one, const wchar_t* other) {
  alignas(SECURITY_DESCRIPTOR) char first[1024];
  alignas(SECURITY_DESCRIPTOR) char second[1024];
  DWORD needed = 0;
  PSID firstOwner = nullptr;
  PSID secondOwner = nullptr;
  BOOL defaulted = FALSE;
  return GetFileSecurityW(one, OWNER_SECURITY_INFORMATION, first, sizeof first, &needed) != 0 &&
         GetFileSecurityW(other, OWNER_SECURITY_INFORMATION, second, sizeof second, &needed) != 0 &&
         GetSecurityDescriptorOwner(first, &firstOwner, &defaulted) != 0 &&
         GetSecurityDescriptorOwner(second, &secondOwner, &defaulted) != 0 &&
         firstOwner != nullptr && secondOwner != nullptr && EqualSid(firstOwner, secondOwner) != 0;
}

}  // namespace

namespace host {

bool OpenDirectory(DosFs& fs, const char* path) {
  wchar_t relative[kPathCapacity];
  wchar_t full[kPathCapacity];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, relative, kPathCapacity) <= 0) {
    return false;
  }
  DWORD length = GetFullPathNameW(relative, kPathCapacity, full, nullptr);
  if (length == 0 || length >= kPathCapacity) return false;
  DWORD bits = GetFileAttributesW(full);
  if (bits == INVALID_FILE_ATTRIBUTES || (bits & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  // Set aside before the run starts, like everything else it needs.
  auto* kept = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (kept == nullptr) return false;
  std::wmemcpy(kept, full, length + 1);
  DosCloseDirectory(fs);
  fs.directory.native = reinterpret_cast<intptr_t>(kept);
  fs.directory.opened = true;
  return true;
}

void CloseDirectory(DosFs& fs) {
  if (fs.directory.opened) std::free(PathPointer(fs.directory));
  fs.directory = {};
}

namespace {

FileHandle OpenFor(DosFs& fs, const char* name, bool writing) {
  bool tripped = Trip(fs, FileOp::Open);
  wchar_t path[kPathCapacity];
  DWORD bits = 0;
  if (!Find(fs, name, tripped, path, bits)) return {};
  // As on DOS, a read-only file cannot be opened for writing, even by an
  // administrator.
  if (!IsOrdinary(bits) || (writing && (bits & FILE_ATTRIBUTE_READONLY) != 0)) {
    return Failed(fs, ERROR_ACCESS_DENIED);
  }
  DWORD access = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE handle = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed(fs, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0 || !IsOrdinary(info.dwFileAttributes)) {
    CloseHandle(handle);
    return Failed(fs, ERROR_ACCESS_DENIED);
  }
  return Handle(handle);
}

}  // namespace

FileHandle Open(DosFs& fs, const char* name) {
  return OpenFor(fs, name, true);
}

FileHandle OpenReading(DosFs& fs, const char* name) {
  return OpenFor(fs, name, false);
}

bool Close(DosFs& fs, FileHandle handle) {
  if (!IsOpen(handle)) return true;
  bool tripped = Trip(fs, FileOp::Close);
  if (CloseHandle(Native(handle)) == 0) return Fail(fs, GetLastError());
  return tripped ? Fail(fs, ERROR_GEN_FAILURE) : true;
}

bool Delete(DosFs& fs, const char* name) {
  bool tripped = Trip(fs, FileOp::Delete);
  wchar_t path[kPathCapacity];
  DWORD bits = 0;
  if (!Find(fs, name, tripped, path, bits)) return false;
  if ((bits & FILE_ATTRIBUTE_READONLY) != 0) return Fail(fs, ERROR_ACCESS_DENIED);
  return DeleteFileW(path) != 0 || Fail(fs, GetLastError());
}

bool Rename(DosFs& fs, const char* from, const char* to) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, ERROR_GEN_FAILURE);
  char source[kNameCapacity];
  char existing[kNameCapacity];
  wchar_t fromPath[kPathCapacity];
  wchar_t toPath[kPathCapacity];
  if (!DosResolve(fs, from, source) || !PathOf(fs, source, fromPath)) {
    return Fail(fs, ERROR_FILE_NOT_FOUND);
  }
  if (DosResolve(fs, to, existing)) return Fail(fs, ERROR_ALREADY_EXISTS);
  if (!PathOf(fs, to, toPath)) return Fail(fs, ERROR_FILENAME_EXCED_RANGE);
  // Without MOVEFILE_REPLACE_EXISTING the move never replaces a file.
  return MoveFileExW(fromPath, toPath, 0) != 0 || Fail(fs, GetLastError());
}

uint32_t Read(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Read)) return Fail(fs, ERROR_GEN_FAILURE), 0;
  uint32_t done = 0;
  while (done < count) {
    DWORD got = 0;
    if (ReadFile(Native(handle), buffer + done, count - done, &got, nullptr) == 0) {
      return Fail(fs, GetLastError()), done;
    }
    if (got == 0) return Fail(fs, ERROR_HANDLE_EOF), done;  // the file ended early
    done += got;
  }
  return done;
}

uint32_t Write(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count) {
  if (Trip(fs, FileOp::Write)) return Fail(fs, ERROR_GEN_FAILURE), 0;
  uint32_t limit = count;
  if (Trip(fs, FileOp::ShortWrite)) limit = count / 2;
  uint32_t done = 0;
  while (done < limit) {
    DWORD put = 0;
    if (WriteFile(Native(handle), buffer + done, limit - done, &put, nullptr) == 0) {
      return Fail(fs, GetLastError()), done;
    }
    if (put == 0) return Fail(fs, ERROR_DISK_FULL), done;
    done += put;
  }
  if (done < count) Fail(fs, ERROR_DISK_FULL);
  return done;
}

bool Sync(DosFs& fs, FileHandle handle) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, ERROR_GEN_FAILURE);
  if (!IsOpen(handle)) return Fail(fs, ERROR_INVALID_HANDLE);
  return FlushFileBuffers(Native(handle)) != 0 || Fail(fs, GetLastError());
}

bool Lookup(DosFs& fs, const char* name, FileFacts& facts) {
  bool tripped = Trip(fs, FileOp::Lookup);
  wchar_t path[kPathCapacity];
  DWORD bits = 0;
  if (!Find(fs, name, tripped, path, bits)) return false;
  HANDLE handle = OpenForFacts(path);
  if (handle == INVALID_HANDLE_VALUE) return Fail(fs, GetLastError());
  bool described = Describe(handle, UserMayWrite(path, bits), facts);
  DWORD error = GetLastError();
  CloseHandle(handle);
  return described || Fail(fs, error);
}

bool FactsOf(DosFs& fs, FileHandle handle, FileFacts& facts) {
  if (Trip(fs, FileOp::Lookup)) return Fail(fs, ERROR_GEN_FAILURE);
  if (!IsOpen(handle)) return Fail(fs, ERROR_INVALID_HANDLE);
  // Only a handle opened for writing is ever asked about.
  if (!Describe(Native(handle), true, facts)) return Fail(fs, GetLastError());
  facts.writable = facts.kind == FileKind::Regular && facts.permissions != 0444;
  return true;
}

// Windows has no unnamed files: the replacement is named from the start,
// and ReplaceFileW later gives it the target's attributes, access list,
// named streams and creation time. Its owner is whoever creates it, so a
// file of another owner is written in place instead.
bool CreateReplacement(DosFs& fs, const char* target, const FileFacts&, Likeness likeness,
                       Replacement& replacement) {
  replacement = {};
  if (Trip(fs, FileOp::Create)) return Fail(fs, ERROR_GEN_FAILURE);
  char actual[kNameCapacity];
  wchar_t targetPath[kPathCapacity];
  wchar_t path[kPathCapacity];
  if (!DosResolve(fs, target, actual) || !PathOf(fs, actual, targetPath)) {
    return Fail(fs, ERROR_FILE_NOT_FOUND);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    TemporaryName(fs, target, attempt, replacement.name);
    if (!PathOf(fs, replacement.name, path)) return Fail(fs, ERROR_FILENAME_EXCED_RANGE);
    handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Fail(fs, error);
  }
  if (handle == INVALID_HANDLE_VALUE) return Fail(fs, ERROR_FILE_EXISTS);
  replacement.handle = Handle(handle);
  replacement.named = true;
  if (likeness == Likeness::Whole && !SameOwner(targetPath, path)) {
    DosDiscardReplacement(fs, replacement);
    return Fail(fs, ERROR_ACCESS_DENIED);
  }
  return true;
}

bool CommitReplacement(DosFs& fs, Replacement& replacement, const char* target, Placing placing) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, ERROR_GEN_FAILURE);
  wchar_t from[kPathCapacity];
  wchar_t to[kPathCapacity];
  char actual[kNameCapacity];
  if (placing == Placing::Vacant) {
    std::snprintf(actual, kNameCapacity, "%s", target);
  } else {
    DosResolve(fs, target, actual);
  }
  if (!PathOf(fs, replacement.name, from) || !PathOf(fs, actual, to)) {
    return Fail(fs, ERROR_FILENAME_EXCED_RANGE);
  }
  // The content is on disk already; the move needs the file closed.
  CloseHandle(Native(replacement.handle));
  replacement.handle = {};
  bool placed = false;
  if (placing == Placing::Target) {
    placed =
        ReplaceFileW(to, from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
  } else {
    // A move takes the name alone: the file it replaces lives on under its
    // other names. Without MOVEFILE_REPLACE_EXISTING it never replaces.
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (placing == Placing::Over) flags |= MOVEFILE_REPLACE_EXISTING;
    placed = MoveFileExW(from, to, flags) != 0;
  }
  if (!placed) return Fail(fs, GetLastError());
  replacement.named = false;
  return true;
}

void DiscardReplacement(DosFs& fs, Replacement& replacement) {
  if (IsOpen(replacement.handle)) CloseHandle(Native(replacement.handle));
  wchar_t path[kPathCapacity];
  if (replacement.named && PathOf(fs, replacement.name, path)) DeleteFileW(path);
  replacement = {};
}

Kept KeepAs(DosFs& fs, const char* from, const char* to) {
  if (Trip(fs, FileOp::Rename)) return Fail(fs, ERROR_GEN_FAILURE), Kept::No;
  char source[kNameCapacity];
  char existing[kNameCapacity];
  wchar_t fromPath[kPathCapacity];
  wchar_t toPath[kPathCapacity];
  if (!DosResolve(fs, from, source) || !PathOf(fs, source, fromPath)) {
    return Fail(fs, ERROR_FILE_NOT_FOUND), Kept::No;
  }
  if (DosResolve(fs, to, existing)) return Fail(fs, ERROR_ALREADY_EXISTS), Kept::No;
  if (!PathOf(fs, to, toPath)) return Fail(fs, ERROR_FILENAME_EXCED_RANGE), Kept::No;
  // A hard link never replaces a file either.
  if (CreateHardLinkW(toPath, fromPath, nullptr) != 0) return Kept::Linked;
  DWORD error = GetLastError();
  // What FAT and other volumes without hard links say.
  if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
    return Fail(fs, error), Kept::No;
  }
  if (MoveFileExW(fromPath, toPath, MOVEFILE_WRITE_THROUGH) != 0) return Kept::Renamed;
  return Fail(fs, GetLastError()), Kept::No;
}

// NTFS and FAT keep their directories consistent themselves, and Windows
// offers no flush of a directory to an ordinary program.
bool SyncDirectory(DosFs& fs) {
  if (Trip(fs, FileOp::Sync)) return Fail(fs, ERROR_GEN_FAILURE);
  return true;
}

// Every entry's own name; the short names Windows also matches are no
// names of ours.
int List(DosFs& fs, void (*visit)(const char* name, void* context), void* context) {
  wchar_t pattern[kPathCapacity];
  if (!PathOf(fs, "*", pattern)) return ERROR_FILENAME_EXCED_RANGE;
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(pattern, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error);
  }
  do {
    char name[kNameCapacity];
    if (ToUtf8(data.cFileName, name)) visit(name, context);
  } while (FindNextFileW(find, &data) != 0);
  FindClose(find);
  return 0;
}

bool Exists(DosFs& fs, const char* name) {
  wchar_t path[kPathCapacity];
  return PathOf(fs, name, path) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool DescribeEntry(DosFs& fs, const char* name, DirEntry& entry) {
  wchar_t path[kPathCapacity];
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (std::strpbrk(name, "*?") != nullptr || !PathOf(fs, name, path) ||
      GetFileAttributesExW(path, GetFileExInfoStandard, &data) == 0) {
    return false;
  }
  uint8_t attributes = Attributes(data.dwFileAttributes);
  if ((attributes & kAttrReadOnly) == 0 && !UserMayWrite(path, data.dwFileAttributes) &&
      IsOrdinary(data.dwFileAttributes)) {
    attributes |= kAttrReadOnly;
  }
  entry.attributes = attributes;
  entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void RemoveQuietly(DosFs& fs, const char* name) {
  wchar_t path[kPathCapacity];
  if (PathOf(fs, name, path)) DeleteFileW(path);
}

bool MeansGone(int status) {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND ||
         status == ERROR_HANDLE_EOF;
}

// The file's own attribute first; then the volume, whose medium or flags
// forbid writing; else the user's rights.
ReadOnlyWhy WhyReadOnly(DosFs& fs, const char* name) {
  wchar_t path[kPathCapacity];
  if (!PathOf(fs, name, path)) return ReadOnlyWhy::NoPermission;
  DWORD bits = GetFileAttributesW(path);
  if (bits != INVALID_FILE_ATTRIBUTES && (bits & FILE_ATTRIBUTE_READONLY) != 0) {
    return ReadOnlyWhy::Marked;
  }
  HANDLE probe =
      CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD error = probe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  return error == ERROR_WRITE_PROTECT ? ReadOnlyWhy::ReadOnlyVolume : ReadOnlyWhy::NoPermission;
}

void StatusText(int status, char* text, size_t size) {
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(status), 0, text, static_cast<DWORD>(size), nullptr);
  // The system's sentence ends in a full stop and a line break.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(text, size, "error %d", status);
    return;
  }
  text[length] = '\0';
}

unsigned long ProcessId() {
  return GetCurrentProcessId();
}

bool ProcessEnded(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace host

}  // namespace tintwell
