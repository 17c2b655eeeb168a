#include "target/save_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace tintwell {
namespace {

void Report(SaveReport& report, const char* line) {
  if (report.count < 3) report.lines[report.count++] = line;
}

bool Writable(const FileFacts& facts) {
  return S_ISREG(facts.mode) && (facts.mode & S_IWUSR) != 0;
}

// Writes the image to a fresh temporary file, flushes it, and renames it over
// the target, so the target is always either the old file or the new one.
void SaveInPlace(DosFs& fs, const TargetImage& image, const TargetFile& file, SaveReport& report) {
  FileFacts facts{S_IFREG | 0644, getuid(), getgid()};
  bool exists = DosLookup(fs, file.name, facts);
  // A create on DOS fails for a read-only file; so does this save.
  if (exists && !Writable(facts)) {
    Report(report, kWritingMessage);
    return;
  }
  char temporary[kNameCapacity];
  int handle = DosCreateTemp(fs, file.name, facts, temporary);
  if (handle >= 0) {
    DosWrite(fs, handle, image.bytes, image.length);
    DosSync(fs, handle);
  }
  DosClose(fs, handle);
  if (handle >= 0 && fs.status == 0) DosReplace(fs, temporary, file.name);
  if (DosTakeStatus(fs) != 0) {
    if (handle >= 0) DosDiscard(fs, temporary);
    Report(report, kWritingMessage);
    return;
  }
  // The content is safely on disk; only the rename's durability is at stake.
  DosSyncDirectory(fs);
  DosTakeStatus(fs);
}

void SaveKeepingOriginal(DosFs& fs, const TargetImage& image, const TargetFile& file,
                         SaveReport& report) {
  char backup[kNameCapacity];
  BackupName(file.name, backup);

  // An older backup that cannot be opened counts as absent.
  int old = DosOpen(fs, backup);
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

  FileFacts facts{S_IFREG | 0644, getuid(), getgid()};
  DosLookup(fs, backup, facts);
  int handle = DosCreate(fs, file.name, facts.mode | S_IWUSR);
  if (handle >= 0) {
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
  if (mode == SaveMode::InPlace) {
    SaveInPlace(fs, image, file, report);
  } else {
    SaveKeepingOriginal(fs, image, file, report);
  }
  return report;
}

}  // namespace tintwell
