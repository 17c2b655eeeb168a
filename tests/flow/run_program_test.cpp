/*
 * Plays whole runs of RunProgram against files in a temporary directory and checks what is left
 * behind: the exit status, the rows of the screen, the files with their bytes and names, and the
 * keys not read. RunWith feeds a list of key codes to one run and returns all this as a RunResult.
 * Target builds both the file before a run and the one expected after it, so comparing the two
 * covers every byte and not just the colors. A key list must end in a key that quits or saves, or
 * the script runs dry and the run ends as a break, with status 255.
 */
#include "flow/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sample_target.h"
#include "screen/screen_dump.h"
#include "support/scripted_keys.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using test_support::kBreak;
using test_support::ScriptedKeys;
using test_support::TempDir;

constexpr uint32_t kLength = 3000;
constexpr uint32_t kStart = 2800;  // where the signature starts

// The sample's own colours unless others are given.
std::vector<uint8_t> Target(std::initializer_list<uint8_t> colors = {}) {
  sample::BlockLayout layout;
  layout.offset = kStart;
  int k = 0;
  // Values go into the slots from the first one on, and a shorter list leaves the sample's colors
  // in the rest. Judging by the tests below, those are 1, 1, 15, 14, 7, 11, 12, 10.
  for (uint8_t value : colors) layout.colors[k++] = value;
  return sample::MakeTarget(kLength, layout);
}

struct RunResult {
  // Held by pointer, so that a RunResult can be returned while the console stays at the same
  // address.
  std::unique_ptr<Console> console = std::make_unique<Console>();
  // A status no run here ends with, so a result that was never filled in stands out.
  int status = -1;
  size_t unread = 0;  // keys of the script left unread

  std::string Row(int row) const { return Trimmed(RowText(*console, row)); }
  // The menu's side of a main screen row.
  std::string Menu(int row) const { return Trimmed(RowText(*console, row).substr(0, 44)); }

  static std::string Trimmed(const std::string& text) {
    // For a row of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, which
    // gives an empty string. Tests rely on this to compare blank rows with "".
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

RunResult RunWith(TempDir& dir, const std::vector<int>& keys) {
  ScriptedKeys script;
  for (int key : keys) script.Add(key);
  RunResult run;
  run.console->keys = &script;
  run.status = RunProgram(*run.console, dir.fs());
  // The script is local to this function while the console lives on in the result, so the pointer
  // must not be left behind.
  run.console->keys = nullptr;
  run.unread = script.remaining();
  return run;
}

const char* const kTitleRow = "Tintwell, Vorlund's color-changing program, version 1.00";

void ExpectBanner(const RunResult& run) {
  EXPECT_EQ(run.Row(1), kTitleRow);
  EXPECT_EQ(run.Row(2),
            "Sets the screen colors that Vorlund keeps inside its own file, VORLUND.EXE.");
  EXPECT_EQ(run.Row(3), "");
}

TEST(RunProgram, EndsWithGuidanceWhenTheTargetIsMissingOrNotAnOrdinaryFile) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> arrange;
  } cases[] = {
      {"no file", [](TempDir&) {}},
      {"read-only", [](TempDir& d) { d.Write("VORLUND.EXE", Target(), 0444); }},
      {"directory", [](TempDir& d) { mkdir((d / "VORLUND.EXE").c_str(), 0755); }},
      {"symbolic link",
       [](TempDir& d) {
         d.Write("real", Target());
         // The link's target is relative, so it leads to the file just written beside it. That
         // file is usable, and still the link is refused.
         symlink("real", (d / "VORLUND.EXE").c_str());
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.arrange(dir);
    RunResult run = RunWith(dir, {});
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.status, 0);
    ExpectBanner(run);
    EXPECT_EQ(run.Row(4), "VORLUND.EXE must be in the current drive and directory");
    EXPECT_EQ(run.Row(5), "and it may not be marked read-only, system, or hidden.");
    for (int row = 6; row <= 25; ++row) EXPECT_EQ(run.Row(row), "") << row;
    EXPECT_EQ(run.console->column, 1);
    // The cursor is left at the start of the row below the text, where a command prompt can
    // follow.
    EXPECT_EQ(run.console->row, 6);
    EXPECT_EQ(run.console->attribute, 0x07);
  }
}

TEST(RunProgram, EndsWithGuidanceWhenThereIsNoSignature) {
  const std::vector<std::string> guidance = {
      "Tintwell can't find the signature string in VORLUND.EXE.",
      "",
      "If you have compressed it with LZEXE or PKLITE, you must decompress",
      "it before you can use Tintwell.  You may recompress it afterward.",
      "",
      "If you haven't compressed the VORLUND.EXE file, it has probably been",
      "corrupted.  Simply copy your original VORLUND.EXE file over the corrupted",
      "one and try again.",
      "",
      "If neither of these procedures works, please call or write me (Kestlow)",
      "for assistance.  Vorlund's last help screen shows how I can be reached.",
      "Type \"vorlund/h\" and press a key twice to get to the last screen.  Thanks.",
  };
  // An empty file gets the same guidance as one without a signature, and not a read error.
  for (uint32_t length : {3000u, 499u, 0u}) {
    TempDir dir;
    // 499 bytes hold a whole block, but a file that short is never searched.
    dir.Write("VORLUND.EXE", length == 499 ? sample::MakeTarget(499) : sample::Filler(length));
    RunResult run = RunWith(dir, {});
    SCOPED_TRACE(length);
    EXPECT_EQ(run.status, 0);
    ExpectBanner(run);
    EXPECT_EQ(run.Row(4), "");
    EXPECT_EQ(run.Row(5), "") << "the status row is blank again";
    for (size_t i = 0; i < guidance.size(); ++i) EXPECT_EQ(run.Row(6 + int(i)), guidance[i]);
    EXPECT_EQ(run.console->column, 1);
    // The twelve lines of guidance fill rows 6 to 17, so the cursor ends on row 18.
    EXPECT_EQ(run.console->row, 18);
  }
}

TEST(RunProgram, EndsWithOneLineWhenTheBlockOrTheFileCannotBeUsed) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> arrange;
    FileOp fault;
    // The row of the one message, which depends on how far the run came: 4 when the file is
    // refused by its size, 5 for the other two.
    int row;
    const char* line;
  } cases[] = {
      {"a colour byte of 16",
       [](TempDir& d) {
         d.Write("VORLUND.EXE", Target({1, 1, 15, 14, 16, 11, 12, 10}));
       },
       FileOp::None, 5, "Configuration data is invalid. Get fresh copy of Vorlund."},
      {"too large", [](TempDir& d) { d.Write("VORLUND.EXE", sample::MakeTarget(65536 + 2000)); },
       FileOp::None, 4, "VORLUND.EXE is larger than 60,001 bytes and can't be loaded."},
      {"cannot be read", [](TempDir& d) { d.Write("VORLUND.EXE", Target()); }, FileOp::Read, 5,
       "Error reading VORLUND.EXE."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.arrange(dir);
    const std::vector<uint8_t> before = dir.Read("VORLUND.EXE");
    FaultPlan plan{c.fault};
    // The file system keeps only the address, so the plan must outlive the run; it does, as both
    // end with this turn of the loop.
    dir.fs().faults = &plan;
    RunResult run = RunWith(dir, {});
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.status, 0);
    ExpectBanner(run);
    // Goes over every remaining row, so a second message or leftover status text fails as well.
    for (int row = 4; row <= 25; ++row) EXPECT_EQ(run.Row(row), row == c.row ? c.line : "") << row;
    EXPECT_EQ(run.console->column, 1);
    EXPECT_EQ(run.console->row, c.row + 1);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), before);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
}

// Offsets of the colour bytes in Target().
constexpr uint32_t ColorByte(int slot) {
  return kStart + 14 + slot;
}

TEST(RunProgram, QuitsWithoutWritingAfterQOrEsc) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    // An extended key is two codes but one key. F1, 1, Ctrl-C, 0xE9 and Esc are five keys, so the
    // screen is drawn once before them and five times after: 1 + 6 clears.
    uint32_t clears;
  } cases[] = {
      // One clear at start-up, then one per drawing of the main screen.
      {"q in lower case", {'q'}, 1 + 2},
      {"Q", {'Q'}, 1 + 2},
      {"an arrow key, then Esc", {0, test_support::kUp, 27}, 1 + 3},
      {"F1, digits, Ctrl-C, a code above 127, then Esc",
       {0, test_support::kF1, '1', 3, 0xE9, 27},
       1 + 6},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    RunResult run = RunWith(dir, c.keys);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console->clears, c.clears) << "the main screen is drawn once more per key";
    EXPECT_EQ(run.unread, 0u);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
    EXPECT_EQ(run.Menu(9), "  Color background: Blue");
    EXPECT_EQ(run.Row(24), "");
    EXPECT_EQ(run.console->column, 64);
    EXPECT_EQ(run.console->row, 16);
  }
}

TEST(RunProgram, KeysThatAreNoExitNeverEndTheLoop) {
  TempDir dir;
  dir.Write("VORLUND.EXE", Target());
  // The script runs out while the loop still waits: a break, status 255.
  RunResult run = RunWith(dir, {'X', 'x', 0, 0x4D, 13, 'z'});
  // Neither x nor Enter ends the run; had one done so, the status would be 0.
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
}

TEST(RunProgram, SavesTheSteppedColorsInPlace) {
  for (int save : {'S', 's'}) {
    TempDir dir;
    dir.Write("VORLUND.EXE", Target(), 0640);
    // C: 1 -> 2; W twice: 1 -> 3; R: 10 -> 11; B: 15 -> 0; c in lower case: 2 -> 3.
    RunResult run = RunWith(dir, {'C', 'W', 'W', 'R', 'b', 'c', save});
    SCOPED_TRACE(char(save));
    EXPECT_EQ(run.status, 0);
    // In slot order: W moved the first from 1 to 3, C and c together the second from 1 to 3, B
    // wrapped the third from 15 to 0, and R moved the last from 10 to 11. The other four stay as
    // they were.
    std::vector<uint8_t> expected = Target({3, 3, 0, 14, 7, 11, 12, 11});
    EXPECT_EQ(dir.Read("VORLUND.EXE"), expected);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"}) << "no temporary file left";
    // The file's permissions must survive the save, however the new contents get into place.
    EXPECT_EQ(dir.Mode("VORLUND.EXE"), 0640u);
    EXPECT_EQ(run.Menu(9), "  Color background: Cyan") << "the last screen shows the saved colours";
    EXPECT_EQ(run.Row(24), "Saved VORLUND.EXE.");
    // One clear at start-up, one for the first drawing, and one for each of the seven keys, the
    // save key included.
    EXPECT_EQ(run.console->clears, 1u + 8u);
  }
}

TEST(RunProgram, SavingWithNothingChangedWritesAnIdenticalFile) {
  TempDir dir;
  dir.Write("VORLUND.EXE", Target());
  RunResult run = RunWith(dir, {'S'});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
}

TEST(RunProgram, KeepsTheOriginalAsTheBackup) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> arrange;
    std::vector<uint8_t> exe, old;
    std::vector<std::string> rows;  // rows 24 and 25
  } cases[] = {
      {"no backup yet",
       [](TempDir&) {},
       Target({1, 1, 0, 14, 7, 11, 12, 10}),
       Target(),
       {"Saved VORLUND.EXE; the original is kept as VORLUND.OLD.", ""}},
      {"an older backup",
       [](TempDir& d) {
         d.Write("VORLUND.OLD", {1, 2, 3});
       },
       Target({1, 1, 0, 14, 7, 11, 12, 10}),
       Target(),
       {"Saved VORLUND.EXE; the original is kept as VORLUND.OLD.", ""}},
      {"a read-only older backup",
       [](TempDir& d) {
         // The save must fail as a whole here: the target keeps its old colors although B was
         // pressed, and the backup keeps its three bytes. The status is 0 all the same, so only
         // the screen tells of the failure.
         d.Write("VORLUND.OLD", {1, 2, 3}, 0444);
       },
       Target(),
       {1, 2, 3},
       {"Error renaming VORLUND.EXE to VORLUND.OLD.", ""}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    c.arrange(dir);
    RunResult run = RunWith(dir, {'B', 'k'});
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), c.exe);
    EXPECT_EQ(dir.Read("VORLUND.OLD"), c.old);
    // Also shows that no temporary file is left, even when the rename was refused.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"VORLUND.EXE", "VORLUND.OLD"}));
    EXPECT_EQ(run.Row(24), c.rows[0]);
    EXPECT_EQ(run.Row(25), c.rows[1]);
    EXPECT_EQ(run.Row(1), kTitleRow) << "the outcome never scrolls the screen";
  }
}

// Keys during which another program rewrites the target, once the run is
// under way.
class KeysWhileTheFileChanges : public ScriptedKeys {
 public:
  KeysWhileTheFileChanges(std::initializer_list<int> keys, std::function<void()> change)
      : ScriptedKeys(keys), change_(std::move(change)) {}
  uint8_t ReadKeyCode() override {
    // Fires at the first key read, when the program has loaded the target and waits. The exchange
    // empties the member as it hands the function over, so later reads don't change the file
    // again.
    if (change_) std::exchange(change_, nullptr)();
    return ScriptedKeys::ReadKeyCode();
  }

 private:
  std::function<void()> change_;
};

TEST(RunProgram, ASaveOverAFileThatChangedSaysThatNothingWasSaved) {
  for (int save : {'S', 'K'}) {
    SCOPED_TRACE(char(save));
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    // As long as the original, so the length alone can't give the change away.
    const std::vector<uint8_t> theirs = Target({2, 2, 2, 2, 2, 2, 2, 2});
    // Calls RunProgram directly further down, because RunWith makes its own plain key script and
    // couldn't take this one.
    KeysWhileTheFileChanges keys({'B', save}, [&] { dir.Write("VORLUND.EXE", theirs); });
    auto console = std::make_unique<Console>();
    console->keys = &keys;
    EXPECT_EQ(RunProgram(*console, dir.fs()), 0);
    EXPECT_EQ(RunResult::Trimmed(RowText(*console, 24)),
              "VORLUND.EXE has changed since it was read.  Nothing was saved.");
    EXPECT_EQ(dir.Read("VORLUND.EXE"), theirs);
    // With K this also means that no backup was made: the change is noticed before anything is
    // renamed.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
  }
}

TEST(RunProgram, KeepsTheLetterCaseOfTheTargetsName) {
  TempDir dir;
  dir.Write("vorlund.exe", Target());
  RunResult run = RunWith(dir, {'E', 'K'});
  EXPECT_EQ(run.status, 0);
  // The backup's name follows the case of the name found on disk, so a lower-case target gets
  // vorlund.old.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"vorlund.exe", "vorlund.old"}));
  EXPECT_EQ(dir.Read("vorlund.old"), Target());
  // E steps the fourth color from 14 to 15, while the backup above still holds the 14.
  EXPECT_EQ(dir.Read("vorlund.exe"), Target({1, 1, 15, 15, 7, 11, 12, 10}));
}

TEST(RunProgram, AKeyboardBreakEndsTheRunWithoutWriting) {
  // Each list has an S waiting behind the break. If it were still obeyed, the status would be 0
  // and, in the second case, the file would hold the stepped color.
  struct Case {
    const char* name;
    std::vector<int> keys;
  } cases[] = {
      {"before any key", {kBreak, 'S'}},
      {"after a colour key", {'C', kBreak, 'S'}},
      {"between the halves of an extended key", {0, kBreak, test_support::kUp, 'S'}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    RunResult run = RunWith(dir, c.keys);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"VORLUND.EXE"});
    EXPECT_EQ(run.unread, 0u) << "waiting keys are discarded";
    // Looks through the whole screen, as the row where the ^C lands depends on where the cursor
    // stood.
    bool caret = false;
    for (int row = 1; row <= 25; ++row)
      caret = caret || run.Row(row).find("^C") != std::string::npos;
    EXPECT_TRUE(caret);
  }
}

TEST(RunProgram, ABreakOnceASaveHasStartedLetsItEndAndShowItsOutcome) {
  // Here the break comes after the save key, the reverse of the test above: the save is carried
  // through, the status is 0, and the file holds C's step from 1 to 2.
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::vector<std::string> entries;
    const char* outcome;
  } cases[] = {
      {"in place", {'C', 'S', kBreak}, {"VORLUND.EXE"}, "Saved VORLUND.EXE."},
      {"keeping the original",
       {'C', 'K', kBreak},
       {"VORLUND.EXE", "VORLUND.OLD"},
       "Saved VORLUND.EXE; the original is kept as VORLUND.OLD."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("VORLUND.EXE", Target());
    RunResult run = RunWith(dir, c.keys);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.Read("VORLUND.EXE"), Target({1, 2, 15, 14, 7, 11, 12, 10}));
    EXPECT_EQ(dir.Entries(), c.entries);
    EXPECT_EQ(run.Row(24), c.outcome);
    EXPECT_EQ(run.Row(1), kTitleRow) << "the last screen, not a break's ^C";
  }
}

}  // namespace
}  // namespace tintwell
