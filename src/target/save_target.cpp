#include "target/save_target.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "target/config_block.h"

namespace tintwell {
namespace {

void Report(SaveReport& report, const char* line) {
  if (report.count < 3) report.lines[report.count++] = line;
}

// What a look at the target found: a failure to look is no change.
enum class Check : uint8_t { Same, Changed, Unreadable };

Check Judge(DosFs& fs, bool same) {
  int status = DosTakeStatus(fs);
  if (status != 0 && !DosStatusMeansGone(fs, status)) return Check::Unreadable;
  return same && status == 0 ? Check::Same : Check::Changed;
}

const char* MessageFor(Check check) {
  return check == Check::Unreadable ? kReadingMessage : kChangedMessage;
}

// Whether the target is still the file that was loaded, with its facts now.
Check StillLoaded(DosFs& fs, const TargetFile& file, FileFacts& now) {
  bool same = DosLookup(fs, file.name, now) && SameFile(now, file.loaded);
  return Judge(fs, same);
}

// Whether the file still holds the bytes that were loaded: its times alone
// can't tell, as FAT keeps them to two seconds and programs set them back.
Check StillHoldsWhatWasLoaded(DosFs& fs, const TargetFile& file, uint16_t length) {
  FileHandle handle = DosOpen(fs, file.name);
  uint64_t digest = kDigestStart;
  uint8_t piece[4096];
  for (uint32_t at = 0; IsOpen(handle) && at < length;) {
    uint32_t count = length - at < sizeof piece ? length - at : sizeof piece;
    if (DosRead(fs, handle, piece, count) != count) break;
    digest = ContinueDigest(digest, piece, count);
    at += count;
  }
  DosClose(fs, handle);
  return Judge(fs, IsOpen(handle) && digest == file.digest);
}

// The new content in a file of its own, whole and on disk, before any name
// changes; not open when it could not be made or written.
bool WriteReplacement(DosFs& fs, const TargetImage& image, Replacement& replacement) {
  DosWrite(fs, replacement.handle, image.bytes, image.length);
  DosSync(fs, replacement.handle);
  if (DosTakeStatus(fs) == 0) return true;
  DosDiscardReplacement(fs, replacement);
  return false;
}

// Writes a whole new file and puts it in place of the target in one step,
// so the target is always either the old file or the new one. False when
// no such file can be made here that passes for the target: its owner and
// group, and nothing beyond its entry such as extended attributes.
bool Replace(DosFs& fs, const TargetImage& image, const TargetFile& file, const FileFacts& now,
             SaveReport& report) {
  Replacement replacement;
  if (!DosCreateReplacement(fs, file.name, now, Likeness::Whole, replacement)) {
    DosTakeStatus(fs);
    return false;
  }
  if (!WriteReplacement(fs, image, replacement)) {
    Report(report, kUnchangedMessage);
    return true;
  }
  FileFacts again;
  const char* failure = nullptr;
  if (Check check = StillLoaded(fs, file, again); check != Check::Same) {
    failure = MessageFor(check);
  } else if (!DosCommitReplacement(fs, replacement, file.name, Placing::Target)) {
    failure = DosFailedPastChange(fs) ? kWritingMessage : kUnchangedMessage;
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

// Whether the backup's name is another name of the target, as a keeping
// save cut short between its two steps leaves it.
bool SharesTheBackup(DosFs& fs, const TargetFile& file, const FileFacts& now) {
  if (now.links < 2) return false;
  char backup[kNameCapacity];
  BackupName(file.name, backup);
  FileFacts facts;
  bool shared =
      DosLookup(fs, backup, facts) && facts.volume == now.volume && facts.serial == now.serial;
  DosTakeStatus(fs);
  return shared;
}

void SaveInPlace(DosFs& fs, const TargetImage& image, const TargetFile& file, const FileFacts& now,
                 SaveReport& report) {
  // Writing through the backup's name would lose the original it keeps.
  if (SharesTheBackup(fs, file, now)) {
    if (!Replace(fs, image, file, now, report)) Report(report, kUnchangedMessage);
    return;
  }
  if (now.links == 1 && Replace(fs, image, file, now, report)) return;
  WriteOver(fs, image, file, report);
}

// The new content is whole and on disk before any name changes; then the
// original takes the backup's name, and the new content the target's, so
// that the target is never a part-written file (nor, where the volume
// changes both names at once, missing).
void SaveKeepingOriginal(DosFs& fs, const TargetImage& image, const TargetFile& file,
                         SaveReport& report) {
  char backup[kNameCapacity];
  BackupName(file.name, backup);

  if (!DosTemporaryNameFree(fs, file.name)) {
    Report(report, kNoTemporaryNameMessage);
    return;
  }

  // Under the target's own name, as the file that was loaded.
  Replacement replacement;
  if (!DosCreateReplacement(fs, file.name, file.loaded, Likeness::NewFile, replacement) ||
      !WriteReplacement(fs, image, replacement)) {
    DosTakeStatus(fs);
    Report(report, kUnchangedMessage);
    return;
  }
  FileFacts again;
  if (Check check = StillLoaded(fs, file, again); check != Check::Same) {
    DosDiscardReplacement(fs, replacement);
    Report(report, MessageFor(check));
    return;
  }

  // An older backup that cannot be opened counts as absent.
  FileHandle old = DosOpen(fs, backup);
  if (DosTakeStatus(fs) == 0) {
    DosClose(fs, old);
    DosDelete(fs, backup);
    if (DosTakeStatus(fs) != 0) Report(report, kErasingMessage);
  }

  // Where the volume lets both names change in one step, the target is
  // never missing.
  switch (DosKeepReplacing(fs, replacement, file.name, backup)) {
    case Exchange::Done:
      DosSyncDirectory(fs);
      DosTakeStatus(fs);  // the directory flush is never reported
      return;
    case Exchange::Failed: {
      // Once the names' write went out, the rename may have happened.
      bool past = DosFailedPastChange(fs);
      DosTakeStatus(fs);
      DosDiscardReplacement(fs, replacement);
      DosTakeStatus(fs);
      Report(report, past ? kWritingMessage : kRenamingMessage);
      return;
    }
    case Exchange::NotHere: break;
  }

  Kept kept = DosKeepAs(fs, file.name, backup);
  if (DosTakeStatus(fs) != 0 || kept == Kept::No) {
    // Nothing has been kept, so writing now could lose the original.
    DosDiscardReplacement(fs, replacement);
    Report(report, kRenamingMessage);
    return;
  }

  // Linked, the target's name still holds the original until the new file
  // takes it; renamed, the name is free and must be found so.
  Placing placing = kept == Kept::Linked ? Placing::Over : Placing::Vacant;
  if (!DosCommitReplacement(fs, replacement, file.name, placing)) {
    bool past = DosFailedPastChange(fs);
    DosTakeStatus(fs);
    DosDiscardReplacement(fs, replacement);
    bool unchanged = !past && (kept == Kept::Linked || DosRename(fs, backup, file.name));
    DosTakeStatus(fs);
    Report(report, unchanged ? kUnchangedMessage : kWritingMessage);
    return;
  }
  DosSyncDirectory(fs);
  DosTakeStatus(fs);  // the directory flush is never reported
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
  Check check = StillLoaded(fs, file, now);
  // A create on DOS fails for a read-only file; so does this save.
  if (check == Check::Same && !now.writable && mode == SaveMode::InPlace) {
    Report(report, kUnchangedMessage);
    return report;
  }
  if (check == Check::Same && now.writable) check = StillHoldsWhatWasLoaded(fs, file, image.length);
  if (check != Check::Same) {
    Report(report, MessageFor(check));
    return report;
  }
  // What a save cut short wrote: these bytes but for the colors.
  SaveContent content;
  content.bytes = image.bytes;
  content.length = image.length;
  if (uint16_t block = FindSignature(image, kSignature, image.length); block != 0) {
    content.looseFrom = block + kColorOffset;
    content.looseCount = kSlotCount;
  }
  DosRemoveLeftovers(fs, file.name, content);
  if (mode == SaveMode::InPlace) {
    SaveInPlace(fs, image, file, now, report);
  } else {
    SaveKeepingOriginal(fs, image, file, report);
  }
  return report;
}

}  // namespace tintwell
