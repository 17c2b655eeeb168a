// The save's fault matrix and kill sweep, shared by every platform's tests:
// what differs is how a second name is made, how a save is killed, and
// whether replacements start unnamed, and each platform gives only that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "target/dos_files.h"
#include "target/save_target.h"

namespace tintwell::test_support {

// An older backup, present before each save so that every step of keeping
// the original runs.
extern const std::vector<uint8_t> kOlder;

bool IsPrefixOf(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole);

// A temporary file of a save's new content.
bool IsLeftover(const std::string& name);

// Whether this build and file system keep a replacement unnamed until it
// is complete.
bool UnnamedFilesHere();

struct Loaded;

// Saves dir's target, loaded and changed as Load leaves it, in mode, with
// plan set on the file layer for the save's operations; the lines reported.
using SaveRunner = std::vector<std::string> (*)(TempDir& dir, Loaded& loaded, SaveMode mode,
                                                FaultPlan& plan);
std::vector<std::string> SaveDirectly(TempDir& dir, Loaded& loaded, SaveMode mode, FaultPlan& plan);

// Each file operation of a save failing in turn: the lines reported, what
// is left of the target and the backup, no temporary file, no stale status.
void CheckSaveFaultMatrix(bool unnamedReplacements, SaveRunner run = SaveDirectly);

enum class KilledSave : uint8_t { Killed, Finished, Failed };

// Runs, in a process of its own, a save of dir's target in mode that the
// fault seam kills at its nth file operation.
using KilledSaveRunner = KilledSave (*)(TempDir& dir, SaveMode mode, uint8_t nth);

// A save killed at each of its file operations in turn, as a power cut or
// a kill would end it: the directory always holds a whole copy of the
// original, the target is never torn, and what a kill leaves of the new
// content the next save removes.
void SweepKilledSaves(KilledSaveRunner run);

// A backup in another letter case: read-only, it blocks the rename and
// stays; writable, it is replaced under the name the target's case gives.
void CheckBackupsInAnotherLetterCase();

// Sets a platform's own mark on a file (may be null: none).
using MarkFile = void (*)(TempDir& dir, const std::string& name);

// A save removes the temporary file a save of the ended process left (once
// markGone has marked it), and keeps this process's and every name that
// only looks alike.
void CheckRemovesWhatEndedSavesLeft(unsigned long ended, unsigned long self, MarkFile markGone);

}  // namespace tintwell::test_support
