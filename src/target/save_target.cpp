#include "target/save_target.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace tintwell {
namespace {

void Report(SaveReport& report, const char* line) {
  if (report.count < 3) report.lines[report.count++] = line;
}

// Whether the target is still the file that was loaded, with its facts now.
bool StillLoaded(DosFs& fs, const TargetFile& file, FileFacts& now) {
  bool same = DosLookup(fs, file.name, now) && SameFile(now, file.loaded);
  DosTakeStatus(fs);
  return same;
}

// Whether the file still holds the bytes that were loaded: its times alone
// can't tell, as FAT keeps them to two seconds and programs set them back.
bool StillHoldsWhatWasLoaded(DosFs& fs, const TargetFile& file) {
  FileHandle handle = DosOpen(fs, file.name);
  uint64_t digest = kDigestStart;
  uint8_t piece[4096];
  for (uint32_t at = 0; IsOpen(handle) && at < file.length;) {
    uint32_t count = file.length - at < sizeof piece ? file.length - at : sizeof piece;
    if (DosRead(fs, handle, piece, count) != count) break;
    digest = ContinueDigest(digest, piece, count);
    at += count;
  }
  DosClose(fs, handle);
  return DosTakeStatus(fs) == 0 && IsOpen(handle) && digest == file.digest;
}

// Writes a whole new file and puts it in place of the target in one step,
// so the target is always either the old file or the new one. False when
// no such file can be made here that passes for the target: its owner and
// group, and nothing beyond its entry such as extended attributes.
bool Replace(DosFs& fs, const TargetImage& image, const TargetFile& file, const FileFacts& now,
             SaveReport& report) {
  Replacement replacement;
  if (!DosCreateReplacement(fs, file.name, now, replacement)) {
    DosTakeStatus(fs);
    return false;
  }
  DosWrite(fs, replacement.handle, image.bytes, image.length);
  DosSync(fs, replacement.handle);
  FileFacts again;
  const char* failure = nullptr;
  bool written = DosTakeStatus(fs) == 0;
  if (written && !StillLoaded(fs, file, again)) {
    failure = kChangedMessage;
  } else if (!written || !DosCommitReplacement(fs, replacement, file.name)) {
    failure = kUnchangedMessage;
  }
  if (failure != nullptr) {
    DosTakeStatus(fs);
    DosDiscardReplacement(fs, replacement);
    Report(report, failure);
    return true;
  }
  // The content is safely on disk; only the rename's durability is at stake.
  DosSyncDirectory(fs);
  DosTakeStatus(fs);
  return true;
}

// Writes the image over the file itself: the same file, links, owner and
// all, at the price of a torn file should the write fail.
void WriteOver(DosFs& fs, const TargetImage& image, const TargetFile& file, SaveReport& report) {
  FileHandle handle = DosOpen(fs, file.name);
  FileFacts opened;
  bool same = IsOpen(handle) && DosFactsOf(fs, handle, opened) && SameFile(opened, file.loaded);
  bool failed = DosTakeStatus(fs) != 0;
  if (failed || !same) {
    DosClose(fs, handle);
    DosTakeStatus(fs);
    Report(report, failed ? kUnchangedMessage : kChangedMessage);
    return;
  }
  DosWrite(fs, handle, image.bytes, image.length);
  DosSync(fs, handle);
  if (DosTakeStatus(fs) != 0) Report(report, kWritingMessage);
  DosClose(fs, handle);
  DosTakeStatus(fs);  // the close is never reported
}

void SaveInPlace(DosFs& fs, const TargetImage& image, const TargetFile& file, const FileFacts& now,
                 SaveReport& report) {
  if (now.links == 1 && Replace(fs, image, file, now, report)) return;
  WriteOver(fs, image, file, report);
}

void SaveKeepingOriginal(DosFs& fs, const TargetImage& image, const TargetFile& file,
                         SaveReport& report) {
  char backup[kNameCapacity];
  BackupName(file.name, backup);

  // An older backup that cannot be opened counts as absent.
  FileHandle old = DosOpen(fs, backup);
  if (DosTakeStatus(fs) == 0) {
    DosClose(fs, old);
    DosDelete(fs, backup);
    if (DosTakeStatus(fs) != 0) Report(report, kErasingMessage);
  }

  DosRename(fs, file.name, backup);
  if (DosTakeStatus(fs) != 0) {
    // Nothing has been kept, so writing now could lose the original.
    Report(report, kRenamingMessage);
    return;
  }

  // Under the target's own name, as the file that was loaded.
  FileHandle handle = DosCreateNew(fs, file.name, file.loaded);
  if (IsOpen(handle)) {
    DosWrite(fs, handle, image.bytes, image.length);
    DosSync(fs, handle);
  }
  if (DosTakeStatus(fs) != 0) Report(report, kWritingMessage);
  DosClose(fs, handle);
  DosSyncDirectory(fs);
  DosTakeStatus(fs);  // the close and the directory flush are never reported
}

}  // namespace

void BackupName(const char* target, char (&backup)[kNameCapacity]) {
  std::snprintf(backup, kNameCapacity, "%s", target);
  size_t length = std::strlen(backup);
  if (length < 3) return;
  const char* extension = "OLD";
  for (size_t i = 0; i < 3; ++i) {
    char& c = backup[length - 3 + i];
    bool lower = std::islower(static_cast<unsigned char>(c)) != 0;
    c = lower ? static_cast<char>(std::tolower(extension[i])) : extension[i];
  }
}

SaveReport SaveTarget(DosFs& fs, const TargetImage& image, const TargetFile& file, SaveMode mode) {
  SaveReport report;
  DosTakeStatus(fs);  // begin with no stale failure
  FileFacts now;
  bool same = StillLoaded(fs, file, now);
  // A create on DOS fails for a read-only file; so does this save.
  if (same && !now.writable && mode == SaveMode::InPlace) {
    Report(report, kUnchangedMessage);
    return report;
  }
  if (!same || (now.writable && !StillHoldsWhatWasLoaded(fs, file))) {
    Report(report, kChangedMessage);
    return report;
  }
  DosRemoveLeftovers(fs, file.name);
  if (mode == SaveMode::InPlace) {
    SaveInPlace(fs, image, file, now, report);
  } else {
    SaveKeepingOriginal(fs, image, file, report);
  }
  return report;
}

}  // namespace tintwell
