/*
 * Puts the save of a target file through failing operations and sudden ends, then judges it by the
 * files left in a scratch directory. FaultCases lists which call fails and what must follow;
 * CheckSaveFaultMatrix plays each case through a runner the caller supplies. SweepKilledSaves
 * instead ends a save at its first operation, then its second, and so on until one runs to its
 * end, with an ordinary save after each kill to clear up. The remaining checks cover backups in
 * another letter case and which temporary files a save may delete. They start from kOriginal under
 * VORLUND.EXE, with kOlder standing for an earlier backup.
 */
#include "support/save_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/loaded_target.h"

namespace tintwell::test_support {

// Must not be a beginning of kOriginal: CheckRemovesWhatEndedSavesLeft uses it as content that no
// save could have left.
const std::vector<uint8_t> kOlder = {'o', 'l', 'd', 'e', 'r'};

// The size test comes first because std::equal would read past the end of a shorter whole. An
// empty part counts as a prefix.
bool IsPrefixOf(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Looks at the two ends of the name only, so ".VORLUND.EXE.notes.tmp" passes too. That is enough
// for the sweep, which puts no such file in its directories.
bool IsLeftover(const std::string& name) {
  return name.rfind(".VORLUND.EXE.", 0) == 0 && name.size() > 4 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Finds out by making a real replacement for an empty file: an open handle with no name means the
// platform can hold one unnamed. The answer is taken before the discard gives the replacement up.
bool UnnamedFilesHere() {
  TempDir dir;
  dir.Write("PROBE", {});
  Replacement replacement;
  FileFacts facts;
  EXPECT_TRUE(DosLookup(dir.fs(), "PROBE", facts));
  EXPECT_TRUE(DosCreateReplacement(dir.fs(), "PROBE", facts, Likeness::Whole, replacement));
  bool unnamed = IsOpen(replacement.handle) && !replacement.named;
  DosDiscardReplacement(dir.fs(), replacement);
  return unnamed;
}

namespace {

// What VORLUND.EXE must hold after the save. Torn is the first 2000 bytes of the new content with
// the original's bytes from there on.
enum class Exe : uint8_t { Original, New, Empty, Half, Torn, Missing };

// One failing call and the state it must lead to. FileOp::None makes a case without a fault, the
// plain run the others compare with.
struct FaultCase {
  SaveMode mode;
  bool linked;  // a second name for the target, so it is written in place
  FileOp op;
  // Counts the calls of op from 1 within the save, not the load: when a file is replaced, Sync 1
  // is the new file's flush and Sync 2 the directory's.
  uint8_t nth;
  // The whole report in order; empty means the save must say nothing, even though a call failed.
  std::vector<std::string> lines;
  Exe exe;
  const std::vector<uint8_t>* old;  // nullptr: no backup afterwards
};

// Built on each call because the rows from naming() depend on the platform. The order of the rows
// has no effect on the results, as each is played in a new directory.
std::vector<FaultCase> FaultCases(bool unnamedReplacements) {
  const std::string erase = kErasingMessage, rename = kRenamingMessage, write = kWritingMessage,
                    unchanged = kUnchangedMessage, changed = kChangedMessage,
                    reading = kReadingMessage;
  // Values for FaultCase::linked. With a second hard link the save has to write over the file,
  // since a new file put under one name would leave the other name on the old bytes.
  constexpr bool kReplace = false, kOver = true;
  // Naming the unnamed file, where there is one: otherwise no such step.
  auto naming = [&](SaveMode mode, const std::vector<uint8_t>* old) {
    // Where the replacement has a name from the start, the planned Link fault never strikes, so
    // that row expects a silent, finished save. The backup is the same either way, being settled
    // before this step.
    return unnamedReplacements
               ? FaultCase{mode, kReplace, FileOp::Link, 1, {unchanged}, Exe::Original, old}
               : FaultCase{mode, kReplace, FileOp::Link, 1, {}, Exe::New, old};
  };
  // Within a group the rows roughly follow the save's steps, so the expected backup tells how far
  // it got. With KeepOriginal it is still kOlder when Delete 1 fails, gone when Rename 1 fails,
  // and kOriginal when Rename 2 fails.
  return {
      // A whole new file replaces the target.
      {SaveMode::InPlace, kReplace, FileOp::None, 1, {}, Exe::New, &kOlder},
      // The checks that it is still the file that was loaded cannot be
      // made: nothing is risked, and nothing is said to have changed.
      {SaveMode::InPlace, kReplace, FileOp::Lookup, 1, {reading}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Open, 1, {reading}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Read, 1, {reading}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Close, 1, {reading}, Exe::Original, &kOlder},
      // No replacement can be made: written over the file instead.
      {SaveMode::InPlace, kReplace, FileOp::Create, 1, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Write, 1, {unchanged}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::ShortWrite, 1, {unchanged}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Sync, 1, {unchanged}, Exe::Original, &kOlder},
      // The second look, just before the replacement goes in.
      {SaveMode::InPlace, kReplace, FileOp::Lookup, 2, {reading}, Exe::Original, &kOlder},
      naming(SaveMode::InPlace, &kOlder),
      {SaveMode::InPlace, kReplace, FileOp::Rename, 1, {unchanged}, Exe::Original, &kOlder},
      // The directory flush after the replace: the new file is whole.
      {SaveMode::InPlace, kReplace, FileOp::Sync, 2, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Open, 2, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kReplace, FileOp::Delete, 1, {}, Exe::New, &kOlder},

      // Written over the file itself.
      {SaveMode::InPlace, kOver, FileOp::None, 1, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Lookup, 1, {reading}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Open, 1, {reading}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Close, 1, {reading}, Exe::Original, &kOlder},
      // Whether the backup is another name of the file can't be told: it
      // is a file of its own, as it is.
      {SaveMode::InPlace, kOver, FileOp::Lookup, 2, {}, Exe::New, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Open, 2, {unchanged}, Exe::Original, &kOlder},
      // The facts of the opened file cannot be had.
      {SaveMode::InPlace, kOver, FileOp::Lookup, 3, {unchanged}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Write, 1, {write}, Exe::Original, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::ShortWrite, 1, {write}, Exe::Torn, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Sync, 1, {write}, Exe::New, &kOlder},
      {SaveMode::InPlace, kOver, FileOp::Close, 2, {}, Exe::New, &kOlder},

      {SaveMode::KeepOriginal, kReplace, FileOp::None, 1, {}, Exe::New, &kOriginal},
      {SaveMode::KeepOriginal, kReplace, FileOp::Lookup, 1, {reading}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Open, 1, {reading}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Read, 1, {reading}, Exe::Original, &kOlder},
      // The new content can't be made whole: no name has changed yet.
      {SaveMode::KeepOriginal, kReplace, FileOp::Create, 1, {unchanged}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Write, 1, {unchanged}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal,
       kReplace,
       FileOp::ShortWrite,
       1,
       {unchanged},
       Exe::Original,
       &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Sync, 1, {unchanged}, Exe::Original, &kOlder},
      // The second look, once the new content is whole.
      {SaveMode::KeepOriginal, kReplace, FileOp::Lookup, 2, {reading}, Exe::Original, &kOlder},
      // The older backup cannot be opened, so it stays, and blocks the rename.
      {SaveMode::KeepOriginal, kReplace, FileOp::Open, 2, {rename}, Exe::Original, &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Close, 2, {erase}, Exe::New, &kOriginal},
      {SaveMode::KeepOriginal,
       kReplace,
       FileOp::Delete,
       1,
       {erase, rename},
       Exe::Original,
       &kOlder},
      {SaveMode::KeepOriginal, kReplace, FileOp::Rename, 1, {rename}, Exe::Original, nullptr},
      // The new content can't take the target's name: the original keeps it.
      naming(SaveMode::KeepOriginal, &kOriginal),
      {SaveMode::KeepOriginal, kReplace, FileOp::Rename, 2, {unchanged}, Exe::Original, &kOriginal},
      // The directory flush is never reported.
      {SaveMode::KeepOriginal, kReplace, FileOp::Sync, 2, {}, Exe::New, &kOriginal},
  };
}

}  // namespace

// Attaches the plan only now, after the load, so that the load's own operations don't use up the
// count. The plan is held by pointer and not detached here: it must outlive the save.
std::vector<std::string> SaveDirectly(TempDir& dir, Loaded& loaded, SaveMode mode,
                                      FaultPlan& plan) {
  dir.fs().faults = &plan;
  return Lines(SaveTarget(dir.fs(), *loaded.image, loaded.file, mode));
}

// The runner makes the save under the plan and returns its lines; the rest is read from the
// directory, so different ways of starting a save can be held to the same table.
void CheckSaveFaultMatrix(bool unnamedReplacements, SaveRunner run) {
  const std::string write = kWritingMessage;
  const std::vector<uint8_t> fresh = NewContent();
  for (const FaultCase& c : FaultCases(unnamedReplacements)) {
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("VORLUND.OLD", kOlder);
    // Linked before the load, so that the save finds the file as the load saw it.
    if (c.linked) dir.Link("VORLUND.EXE", "second");
    Loaded loaded = Load(dir.fs());
    FaultPlan plan{c.op, c.nth};
    // All rows share the expectations below; without the trace a failure would not tell which row
    // it came from.
    SCOPED_TRACE(std::string(c.mode == SaveMode::InPlace ? "in place" : "keeping") +
                 (c.linked ? ", written over" : "") + ", op " + std::to_string(int(c.op)) + " #" +
                 std::to_string(c.nth));
    const std::vector<std::string> lines = run(dir, loaded, c.mode, plan);
    EXPECT_EQ(lines, c.lines);

    const std::vector<uint8_t> exe = dir.Read("VORLUND.EXE");
    switch (c.exe) {
      case Exe::Original: EXPECT_EQ(exe, kOriginal); break;
      case Exe::New: EXPECT_EQ(exe, fresh); break;
      case Exe::Empty: EXPECT_TRUE(exe.empty()); break;
      case Exe::Half:
        EXPECT_EQ(exe, std::vector<uint8_t>(fresh.begin(), fresh.begin() + 2000));
        break;
      case Exe::Torn: {
        // Writing over the file does not cut it first, so its length stays and the old bytes stand
        // behind the 2000 that were written.
        std::vector<uint8_t> torn(fresh.begin(), fresh.begin() + 2000);
        torn.insert(torn.end(), kOriginal.begin() + 2000, kOriginal.end());
        EXPECT_EQ(exe, torn);
        break;
      }
      case Exe::Missing: EXPECT_FALSE(dir.Exists("VORLUND.EXE")); break;
    }
    // No backup is right only where the older one was deleted and the rename that should have
    // filled its name failed.
    if (c.old == nullptr) {
      EXPECT_FALSE(dir.Exists("VORLUND.OLD"));
    } else {
      EXPECT_EQ(dir.Read("VORLUND.OLD"), *c.old);
    }
    // The invariants: the file is torn only where the message says it may
    // be invalid, a whole copy of the original survives every other
    // failure, and no temporary file is left.
    if (!lines.empty() && lines.back() != write) {
      // Either name will do: when Rename 1 fails only the target holds the original, while after
      // the failing Close 2 of KeepOriginal only the backup does.
      EXPECT_TRUE(exe == kOriginal || dir.Read("VORLUND.OLD") == kOriginal);
    }
    if (c.exe != Exe::Torn) {
      EXPECT_TRUE(exe == kOriginal || IsPrefixOf(exe, fresh));
    }
    // Had the save put a new file under VORLUND.EXE, the second name would still show the original
    // bytes.
    if (c.linked) {
      EXPECT_EQ(dir.Read("second"), exe) << "one file under two names";
    }
    for (const std::string& name : dir.Entries()) {
      EXPECT_TRUE(name == "VORLUND.EXE" || name == "VORLUND.OLD" || name == "second") << name;
    }
    // Checked in silent rows too: a failure the save got over must not stay behind in the status.
    EXPECT_EQ(dir.fs().status, 0) << "no stale status";
  }
}

// Needs no count of a save's operations: nth rises until a run is not killed. If a save had 12,
// nth 1 to 12 would kill it and 13 would finish. hardLinks decides only whether a missing target
// is accepted.
void SweepKilledSaves(KilledSaveRunner run, bool hardLinks) {
  struct Sweep {
    const char* name;
    SaveMode mode;
    bool linked;
  } sweeps[] = {{"in place, replaced", SaveMode::InPlace, false},
                {"in place, written over", SaveMode::InPlace, true},
                {"keeping the original", SaveMode::KeepOriginal, false},
                {"keeping the original, with a second name", SaveMode::KeepOriginal, true}};
  const std::vector<uint8_t> fresh = NewContent();
  for (const Sweep& sweep : sweeps) {
    int kills = 0, leftovers = 0;
    bool finished = false;
    // The limit of 100 keeps a runner that kills every time from looping for ever; finished then
    // stays false and fails below.
    for (uint8_t nth = 1; nth < 100 && !finished; ++nth) {
      SCOPED_TRACE(std::string(sweep.name) + ", killed at operation " + std::to_string(nth));
      TempDir dir;
      dir.Write("VORLUND.EXE", kOriginal);
      dir.Write("VORLUND.OLD", kOlder);
      if (sweep.linked) dir.Link("VORLUND.EXE", "second");
      KilledSave outcome = run(dir, sweep.mode, nth);
      if (outcome != KilledSave::Killed) {
        // Any outcome but Killed ends the sweep, so a runner that could not do its work has to be
        // told apart from a save that finished.
        EXPECT_EQ(outcome, KilledSave::Finished) << "the save that ran to its end";
        // Without this, a runner that never killed anything would finish at nth 1 and pass with
        // nothing checked.
        EXPECT_GT(kills, 3) << "the sweep reached the save's operations";
        finished = true;
        continue;
      }
      ++kills;

      // Where the volume has no hard links there is an instant with no target.
      const bool missingTarget = !dir.Exists("VORLUND.EXE") && !hardLinks;
      const std::vector<uint8_t> exe = missingTarget ? kOriginal : dir.Read("VORLUND.EXE");
      const std::vector<uint8_t> old = dir.Read("VORLUND.OLD");
      // The last alternative is for in-place saves: once done, they leave no copy of the original,
      // as the backup is still kOlder.
      EXPECT_TRUE(exe == kOriginal || old == kOriginal || exe == fresh)
          << "a whole copy of the original, or the save done";
      // Asked of the written-over sweeps as well, so the runner must end the save between
      // operations, not midway through a write's bytes.
      EXPECT_TRUE(exe == kOriginal || exe == fresh) << "never part-written";
      if (sweep.mode == SaveMode::InPlace) {
        EXPECT_EQ(old, kOlder);
      } else if (exe == fresh) {
        EXPECT_EQ(old, kOriginal) << "the original kept before the target changes";
      }
      if (missingTarget) {
        EXPECT_FALSE(dir.Exists("VORLUND.EXE")) << "only ever missing, never empty";
        EXPECT_EQ(old, kOriginal);
      }
      bool leftover = false;
      for (const std::string& name : dir.Entries()) {
        bool known = name == "VORLUND.EXE" || name == "VORLUND.OLD" || name == "second";
        leftover = leftover || IsLeftover(name);
        EXPECT_TRUE(known || IsLeftover(name)) << name;
      }
      // Counts runs, not files: a directory with two temporary files still adds one.
      leftovers += leftover ? 1 : 0;

      // The next run's save clears what this one left, and keeps the
      // backup as it is, even where it is another name of the target.
      if (dir.Exists("VORLUND.EXE")) {
        Loaded again = Load(dir.fs());
        // In place whatever the sweep's mode, because KeepOriginal would replace the very backup
        // that is compared below.
        SaveReport report = SaveTarget(dir.fs(), *again.image, again.file, SaveMode::InPlace);
        EXPECT_EQ(report.count, 0);
        for (const std::string& name : dir.Entries()) EXPECT_FALSE(IsLeftover(name)) << name;
        // A killed save may leave both names on one file. Writing over the target would then
        // change the backup too, which the bytes read earlier bring to light.
        EXPECT_EQ(dir.Read("VORLUND.OLD"), old) << "the next save keeps the backup";
      }
    }
    EXPECT_TRUE(finished) << sweep.name << ": a save that is never killed ends";
    std::printf("%s: %d kills, %d left a temporary file for the next save to remove\n", sweep.name,
                kills, leftovers);
  }
}

// Both parts compare the exact directory listing, so on a volume that tells letter cases apart a
// second backup beside the first would be noticed.
void CheckBackupsInAnotherLetterCase() {
  {
    SCOPED_TRACE("a read-only backup in another letter case blocks the rename");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("vorlund.old", kOlder, 0444);
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
    // Only the rename is reported, not a failed erase, just as in the fault table when the older
    // backup cannot be opened.
    EXPECT_EQ(Lines(report), std::vector<std::string>{kRenamingMessage});
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "vorlund.old"}));
    EXPECT_EQ(dir.Read("VORLUND.EXE"), kOriginal);
    EXPECT_EQ(dir.Read("vorlund.old"), kOlder);
  }
  {
    SCOPED_TRACE("a writable backup in another letter case is replaced");
    TempDir dir;
    dir.Write("VORLUND.EXE", kOriginal);
    dir.Write("Vorlund.Old", kOlder);
    Loaded loaded = Load(dir.fs());
    SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
    EXPECT_EQ(report.count, 0);
    // The new backup carries the save's own spelling, not that of the file it replaced.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD"}));
    EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
  }
}

// A temporary name carries a process number and a counter: with ended 4321,
// ".VORLUND.EXE.4321-0.tmp" must go. ended has to be a process that no longer runs, self one that
// does. markGone may be null; otherwise it gets the first such file once it is written.
void CheckRemovesWhatEndedSavesLeft(unsigned long ended, unsigned long self, MarkFile markGone) {
  TempDir dir;
  dir.Write("VORLUND.EXE", kOriginal);
  const std::string gone = ".VORLUND.EXE." + std::to_string(ended) + "-0.tmp";
  const std::string running = ".VORLUND.EXE." + std::to_string(self) + "-7.tmp";
  // Names that rule deletion out: a process still running, no numbers at all, a character after
  // ".tmp", and another target's file.
  const std::vector<std::string> kept = {running, ".VORLUND.EXE.notes.tmp",
                                         ".VORLUND.EXE." + std::to_string(ended) + "-0.tmp~",
                                         ".OTHER.EXE." + std::to_string(ended) + "-0.tmp"};
  // What an ended save wrote, whole or in part, but for the colors.
  const std::string partly = ".VORLUND.EXE." + std::to_string(ended) + "-1.tmp";
  std::vector<uint8_t> otherColors = kOriginal;
  // Flips two bits of one color byte, so the file differs from the original yet must still be
  // recognised as a save's work.
  otherColors[3814] ^= 0x0A;
  dir.Write(gone, otherColors);
  // Stops at 2000 bytes, well before the color at 3814: a shorter file counts as a save's work if
  // it matches as far as it goes.
  dir.Write(partly, std::vector<uint8_t>(kOriginal.begin(), kOriginal.begin() + 2000));
  if (markGone != nullptr) markGone(dir, gone);
  for (const std::string& name : kept) dir.Write(name, kOlder);
  // Files of such names that hold anything else are somebody's own.
  std::vector<uint8_t> otherCode = kOriginal;
  // One bit outside the colors is enough to make the file somebody else's.
  otherCode[100] ^= 0x01;
  std::vector<uint8_t> longer = kOriginal;
  // Every byte of the original matches, but no save writes more than the target's length, so the
  // extra byte keeps the file.
  longer.push_back(0);
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> foreign = {
      {".VORLUND.EXE." + std::to_string(ended) + "-2.tmp", kOlder},
      {".VORLUND.EXE." + std::to_string(ended) + "-3.tmp", otherCode},
      {".VORLUND.EXE." + std::to_string(ended) + "-4.tmp", longer},
  };
  for (const auto& [name, bytes] : foreign) dir.Write(name, bytes);
  Loaded loaded = Load(dir.fs());
  SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::InPlace);
  EXPECT_EQ(report.count, 0);
  EXPECT_FALSE(dir.Exists(gone));
  EXPECT_FALSE(dir.Exists(partly));
  for (const std::string& name : kept) EXPECT_TRUE(dir.Exists(name)) << name;
  // Compares the bytes, since these files must be left unchanged, not merely present.
  for (const auto& [name, bytes] : foreign) EXPECT_EQ(dir.Read(name), bytes) << name;
  EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
}

}  // namespace tintwell::test_support
