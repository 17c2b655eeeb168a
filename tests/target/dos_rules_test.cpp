// The rules of the file layer over a backend chosen at run time: a table of
// the host's own primitives that counts what reaches it, and says whether
// its names fold case.
#include "target/dos_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/loaded_target.h"
#include "support/temp_dir.h"

namespace tintwell {
namespace {

using namespace test_support;  // the scratch directory and the loaded target

std::map<std::string, int> calls;

DosBackend Counting(bool foldsCase) {
  DosBackend backend = HostBackend();
  backend.foldsCase = foldsCase;
  backend.list = [](DosFs& fs, void (*visit)(const char*, void*), void* context) {
    ++calls["list"];
    return HostBackend().list(fs, visit, context);
  };
  backend.describe = [](DosFs& fs, const char* name, DirEntry& entry) {
    ++calls["describe"];
    return HostBackend().describe(fs, name, entry);
  };
  backend.open = [](DosFs& fs, const char* name) {
    ++calls["open"];
    return HostBackend().open(fs, name);
  };
  backend.createReplacement = [](DosFs& fs, const char* target, const FileFacts& like,
                                 Likeness likeness, Replacement& replacement) {
    ++calls["create"];
    return HostBackend().createReplacement(fs, target, like, likeness, replacement);
  };
  backend.keepAs = [](DosFs& fs, const char* from, const char* to) {
    ++calls["keep"];
    return HostBackend().keepAs(fs, from, to);
  };
  backend.processEnded = [](unsigned long) {
    ++calls["ended"];
    return true;
  };
  return backend;
}

TEST(DosRules, EveryOperationGoesThroughTheBackendTheRunChose) {
  const DosBackend backend = Counting(false);
  TempDir dir;
  dir.Write("VORLUND.EXE", kOriginal);
  dir.Write(".VORLUND.EXE.1-0.tmp", NewContent());  // a save's, cut short
  dir.fs().backend = &backend;
  calls.clear();
  Loaded loaded = Load(dir.fs());
  SaveReport report = SaveTarget(dir.fs(), *loaded.image, loaded.file, SaveMode::KeepOriginal);
  EXPECT_EQ(report.count, 0);
  EXPECT_EQ(dir.Read("VORLUND.EXE"), NewContent());
  EXPECT_EQ(dir.Read("VORLUND.OLD"), kOriginal);
  EXPECT_FALSE(dir.Exists(".VORLUND.EXE.1-0.tmp")) << "its process, the backend says, has ended";
  for (const char* name : {"list", "describe", "open", "create", "keep", "ended"}) {
    EXPECT_GT(calls[name], 0) << name;
  }
}

// Where the volume folds case, so do the leftover names, as DOS's would;
// where it doesn't, only the exact spelling is one of ours.
TEST(DosRules, LeftoverNamesFollowTheVolumesLetterCase) {
  struct Case {
    const char* name;
    unsigned long whereCaseCounts;
    unsigned long whereItFolds;
  } cases[] = {
      {".VORLUND.EXE.42-0.tmp", 42, 42},
      {".vorlund.exe.42-0.tmp", 0, 42},
      {".VORLUND.EXE.42-0.TMP", 0, 42},
      {".VORLUND.EXE.4294967295-3.tmp", 4294967295, 4294967295},
      {".VORLUND.EXE.4294967296-3.tmp", 0, 0},
      {".VORLUND.EXE.0-0.tmp", 0, 0},
      {".VORLUND.EXE.-5-0.tmp", 0, 0},
      {".VORLUND.EXE. 5-0.tmp", 0, 0},
      {".VORLUND.EXE.5-.tmp", 0, 0},
      {".VORLUND.EXE.5-0.tmp~", 0, 0},
      {".VORLUND.OLD.5-0.tmp", 0, 0},
  };
  const DosBackend exact = Counting(false);
  const DosBackend folding = Counting(true);
  DosFs fs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.backend = &exact;
    EXPECT_EQ(LeftoverOwner(fs, c.name, "VORLUND.EXE"), c.whereCaseCounts);
    fs.backend = &folding;
    EXPECT_EQ(LeftoverOwner(fs, c.name, "VORLUND.EXE"), c.whereItFolds);
  }
}

// An exact spelling first, else the least of those that match without
// regard to case; on a folding volume the listing alone decides.
TEST(DosRules, ANameFindsItsExactSpellingFirst) {
  for (bool folds : {false, true}) {
    SCOPED_TRACE(folds ? "folding" : "case counts");
    const DosBackend backend = Counting(folds);
    TempDir dir;
    dir.fs().backend = &backend;
    dir.Write("vorlund.exe", {'1'});
    dir.Write("Vorlund.Exe", {'2'});
    char actual[kNameCapacity];
    EXPECT_TRUE(DosResolve(dir.fs(), "VORLUND.EXE", actual));
    EXPECT_STREQ(actual, "Vorlund.Exe");
    EXPECT_TRUE(DosResolve(dir.fs(), "vorlund.exe", actual));
    EXPECT_STREQ(actual, "vorlund.exe");
    EXPECT_FALSE(DosResolve(dir.fs(), "VORLUND.OLD", actual));
    EXPECT_STREQ(actual, "VORLUND.OLD");
    DirEntry entry;
    EXPECT_TRUE(DosFindFirst(dir.fs(), "VORLUND.EXE", kAttrArchive, entry));
    EXPECT_STREQ(entry.name, "Vorlund.Exe");
    EXPECT_EQ(entry.size, 1u);
  }
}

}  // namespace
}  // namespace tintwell
