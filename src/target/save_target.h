// Writing the image back over the target, in place or after keeping the
// existing file under the backup name.
#pragma once

#include <cstdint>

#include "target/dos_files.h"
#include "target/target_image.h"

namespace tintwell {

enum class SaveMode : uint8_t { InPlace, KeepOriginal };

inline constexpr const char* kErasingMessage = "Error erasing VORLUND.OLD.";
inline constexpr const char* kRenamingMessage = "Error renaming VORLUND.EXE to VORLUND.OLD.";
inline constexpr const char* kWritingMessage = "Error writing VORLUND.EXE.  File may be invalid.";
inline constexpr const char* kUnchangedMessage =
    "Error writing VORLUND.EXE.  The file is unchanged.";
inline constexpr const char* kReadingMessage = "Error reading VORLUND.EXE.  Nothing was saved.";
inline constexpr const char* kChangedMessage =
    "VORLUND.EXE has changed since it was read.  Nothing was saved.";
// Every temporary name a keeping save may give its new file is another
// file's, which it never takes.
inline constexpr const char* kNoTemporaryNameMessage =
    "VORLUND.$$$ and VORLUND.$$1 to VORLUND.$$9 are other files.  Nothing was saved.";

// The save draws nothing: its messages travel back to the caller, in order.
struct SaveReport {
  uint8_t count = 0;
  const char* lines[3] = {};
};

// The backup's name in the letter case of the target's: VORLUND.OLD for
// VORLUND.EXE, vorlund.old for vorlund.exe.
void BackupName(const char* target, char (&backup)[kNameCapacity]);

// Never loses the file, and never writes over a file other than the one
// that was loaded. In place, a whole new file replaces the old one in one
// step where that keeps all another program could notice of it (its one
// name, owner, group and permissions); otherwise the image is written over
// the file itself, unless the backup's name is another name of the file.
// Keeping the original, the new content is written whole to a file of its
// own before the original takes the backup's name, and then takes the
// target's own name in one step.
SaveReport SaveTarget(DosFs& fs, const TargetImage& image, const TargetFile& file, SaveMode mode);

}  // namespace tintwell
