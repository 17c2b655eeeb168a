// The primitives of the platform's own files, which each platform's file
// layer defines under these names; dos_rules.cpp makes the host's backend
// of them.
#pragma once

#if defined(_WIN32)
#include <winerror.h>
#elif defined(TINTWELL_DOS)
#else
#include <cerrno>
#endif

#include "target/dos_files.h"
#include "target/dos_rules.h"

namespace tintwell::host {

// Windows matches names as DOS did; the POSIX systems tell case apart.
// DOS itself has 8.3 names alone.
#if defined(_WIN32)
inline constexpr bool kFoldsCase = true;
inline constexpr int kMissing = ERROR_FILE_NOT_FOUND;
inline constexpr bool kShortTemporaryNames = false;
#elif defined(TINTWELL_DOS)
inline constexpr bool kFoldsCase = true;
inline constexpr int kMissing = 2;  // DOS's "file not found"
inline constexpr bool kShortTemporaryNames = true;
#else
inline constexpr bool kFoldsCase = false;
inline constexpr int kMissing = ENOENT;
inline constexpr bool kShortTemporaryNames = false;
#endif

// The context pointer comes back to visit untouched; that is how dos_rules.cpp gets a capturing
// lambda through a plain function pointer. Returns 0 or the platform's error code.
int List(DosFs& fs, void (*visit)(const char* name, void* context), void* context);
bool Exists(DosFs& fs, const char* name);
bool DescribeEntry(DosFs& fs, const char* name, DirEntry& entry);
void RemoveQuietly(DosFs& fs, const char* name);
bool OpenDirectory(DosFs& fs, const char* path);
void CloseDirectory(DosFs& fs);
FileHandle Open(DosFs& fs, const char* name);
FileHandle OpenReading(DosFs& fs, const char* name);
bool Close(DosFs& fs, FileHandle handle);
bool Delete(DosFs& fs, const char* name);
bool Rename(DosFs& fs, const char* from, const char* to);
Kept KeepAs(DosFs& fs, const char* from, const char* to);
uint32_t Read(DosFs& fs, FileHandle handle, uint8_t* buffer, uint32_t count);
uint32_t Write(DosFs& fs, FileHandle handle, const uint8_t* buffer, uint32_t count);
bool Sync(DosFs& fs, FileHandle handle);
bool Lookup(DosFs& fs, const char* name, FileFacts& facts);
bool FactsOf(DosFs& fs, FileHandle handle, FileFacts& facts);
bool CreateReplacement(DosFs& fs, const char* target, const FileFacts& like, Likeness likeness,
                       Replacement& replacement);
bool CommitReplacement(DosFs& fs, Replacement& replacement, const char* target, Placing placing);
void DiscardReplacement(DosFs& fs, Replacement& replacement);
bool SyncDirectory(DosFs& fs);
bool MeansGone(int status);
ReadOnlyWhy WhyReadOnly(DosFs& fs, const char* name);
void StatusText(int status, char* text, size_t size);
// TemporaryName writes this number into file names and LeftoverOwner reads it back, where 0 means
// the name is none of ours.
unsigned long ProcessId();
// A true answer lets DosRemoveLeftovers delete that process's files, so doubt has to give false.
bool ProcessEnded(unsigned long pid);

}  // namespace tintwell::host
