// A whole run allocates nothing: every allocation function of this binary is
// replaced by one that counts while a run is under way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "fat/search.h"
#include "flow/run_program.h"
#include "flow/script.h"
#include "sample_target.h"
#include "screen/main_screen.h"
#include "support/sample_scheme.h"
#include "support/sample_settings.h"
#include "support/scripted_keys.h"
#include "support/temp_dir.h"
#include "target/dos_files_image.h"
#include "terminal/presenter.h"

namespace {

// Both have constant initializers, so they are ready before any allocation made while other
// globals are being built. Counting is on only around the code under test, which leaves out the
// set-up and the test framework's own allocations.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

// Runs inside the allocation functions themselves, so it must not allocate: that would call it
// again.
void Count() {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
}

}  // namespace

// malloc(0) may return null, but new has to give a real pointer even for size 0, hence at least
// one byte. Where malloc is replaced too, a single new is counted twice, here and there; the tests
// look for zero, so that does no harm.
void* operator new(std::size_t size) {
  Count();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// Both forms of new take their memory from malloc, so each delete hands it to free. Releases
// aren't counted.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

#if !defined(__SANITIZE_ADDRESS__)
// The C library's allocations too, where no sanitizer owns malloc.
extern "C" {
// glibc's own names for its allocator: a replacement that called malloc would call itself without
// end. free isn't replaced, since the blocks still come from glibc.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  Count();
  return __libc_realloc(p, size);
}
}
#endif

namespace tintwell {
namespace {

TEST(NoAllocation, AThousandKeysOfEveryKindAndASaveAllocateNothing) {
  test_support::TempDir dir;
  dir.Write("VORLUND.EXE", sample::MakeTarget(30000));
  dir.Write("VORLUND.OLD", {1, 2, 3});
  // A second value of 0 or more is the rest of a key that arrives as two values, 0 and then a
  // code; -1 marks a key of one value.
  const int kinds[][2] = {
      {'C', -1}, {'w', -1}, {'B', -1}, {'e', -1}, {'F', -1},  {'h', -1}, {'M', -1}, {'r', -1},
      {'x', -1}, {'1', -1}, {3, -1},   {13, -1},  {0xE9, -1}, {0, 0x48}, {0, 0x3B}, {0, 0x86},
  };
  test_support::ScriptedKeys keys;
  int presses = 0;
  // With 16 kinds, 1,000 presses are 62 full rounds (992) and the first eight kinds once more. A
  // two-value key is one press.
  for (int i = 0; presses < 1000; ++i) {
    const int* kind = kinds[i % (sizeof kinds / sizeof kinds[0])];
    keys.Add(kind[0]);
    if (kind[1] >= 0) keys.Add(kind[1]);
    ++presses;
  }
  keys.Add('K');  // a save that keeps the original, the longest path
  auto console = std::make_unique<Console>();
  console->keys = &keys;

  // The counter itself sees both kinds of allocation.
  gAllocations = 0;
  gCounting = true;
  // The volatile pointers keep the compiler from dropping an allocation that is freed unused,
  // which would leave the counter nothing to see.
  int* volatile fresh = new int(1);
  delete fresh;
  void* volatile block = std::malloc(8);
  std::free(block);
  gCounting = false;
#if defined(__SANITIZE_ADDRESS__)
  ASSERT_EQ(gAllocations.load(), 1);
#else
  // The new is counted in operator new and again in the malloc it calls, and the direct malloc
  // adds one more.
  ASSERT_GE(gAllocations.load(), 2);
#endif

  gAllocations = 0;
  gCounting = true;
  int status = RunProgram(*console, dir.fs());
  gCounting = false;

  EXPECT_EQ(status, 0);
  // Nothing left over shows that the run read on to the save key and did not stop early.
  EXPECT_EQ(keys.remaining(), 0u);
  EXPECT_EQ(gAllocations.load(), 0) << "allocations during the run";
  std::printf("allocations during a run of 1,001 keys: %ld\n", gAllocations.load());
  EXPECT_NE(dir.Read("VORLUND.EXE"), dir.Read("VORLUND.OLD")) << "the save took place";
}

// The allocations of one script run that exits with expected, its streams'
// buffers set aside first, as the program does; -1 when it exits otherwise.
long ScriptAllocations(const Options& options, const SchemeText& scheme, DosFs& fs,
                       int expected = 0) {
  static char outBuffer[BUFSIZ], errBuffer[BUFSIZ];
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) return -1;
  // setvbuf has to come before any other use of a stream; without it the C library would allocate
  // a buffer at the first write, inside the counted run. The buffers are static and serve one call
  // after another, as both streams are closed before the return.
  std::setvbuf(out, outBuffer, _IOLBF, sizeof outBuffer);
  std::setvbuf(err, errBuffer, _IOLBF, sizeof errBuffer);
  gAllocations = 0;
  gCounting = true;
  int status = RunScript(options, scheme, fs, {out, err, "Ctrl-\\"}, BreakState{});
  // Stopped before the streams are closed, so closing them isn't counted.
  gCounting = false;
  std::fclose(out);
  std::fclose(err);
  // The callers expect 0, so -1 fails them: a run that ended the wrong way can't pass for one
  // without allocations.
  return status == expected ? gAllocations.load() : -1;
}

TEST(NoAllocation, AScriptThatReadsASchemeAndSavesAllocatesNothing) {
  test_support::TempDir dir;
  dir.Write("VORLUND.EXE", sample::MakeTarget(30000));
  dir.Write("VORLUND.OLD", {1, 2, 3});
  const char* argv[] = {"tintwell",   "--set",  "border=light-red,reports=1",
                        "--set-from", "scheme", "--keep"};
  Options options = ParseOptions(6, argv);
  // Takes in a comment line, CRLF line ends, a color name with a space, and border, which --set
  // gives as well.
  const std::string scheme = "# colours\r\nemphasis = Light magenta\r\nborder=2\r\n";
  EXPECT_EQ(ScriptAllocations(options, {scheme.data(), scheme.size(), nullptr}, dir.fs()), 0)
      << "allocations during a script's run";
  EXPECT_NE(dir.Read("VORLUND.EXE"), dir.Read("VORLUND.OLD")) << "the save took place";
}

// A dry run, --restore, and the one line on a file that can't be used,
// with the reason a read-only one is refused, allocate nothing either.
TEST(NoAllocation, ADryRunARestoreAndAProblemWithTheFileAllocateNothing) {
  test_support::TempDir dir;
  dir.Write("VORLUND.EXE", sample::MakeTarget(30000));
  // The same size as the target but in other colors, so that restoring it shows in the comparison
  // below.
  dir.Write("VORLUND.OLD", test_support::ColoredTarget(30000, {3, 5, 9, 14, 2, 11, 12, 0}));
  const char* dry[] = {"tintwell", "-n", "--set", "border=red"};
  EXPECT_EQ(ScriptAllocations(ParseOptions(4, dry), {}, dir.fs()), 0) << "a dry run";
  const char* restore[] = {"tintwell", "--restore"};
  EXPECT_EQ(ScriptAllocations(ParseOptions(2, restore), {}, dir.fs()), 0) << "--restore";
  EXPECT_EQ(dir.Read("VORLUND.EXE"), dir.Read("VORLUND.OLD")) << "restored";

  test_support::TempDir readOnly;
  readOnly.Write("VORLUND.EXE", sample::MakeTarget(30000), 0444);
  const char* set[] = {"tintwell", "-C", "games", "--set", "border=red"};
  // The last argument is the exit status expected: 0 allocations here also means the run ended
  // with 1.
  EXPECT_EQ(ScriptAllocations(ParseOptions(5, set), {}, readOnly.fs(), 1), 0) << "read-only";
  test_support::TempDir empty;
  EXPECT_EQ(ScriptAllocations(ParseOptions(5, set), {}, empty.fs(), 1), 0) << "not found";
}

// Inside a disk image: everything the image needs is set aside when it is
// opened, at start-up; reading, checking and saving allocate nothing.
TEST(NoAllocation, AScriptThatSavesInsideADiskImageAllocatesNothing) {
  test_support::TempDir dir;
  dir.Write("put", sample::MakeTarget(30000));
  const std::string image = dir / "floppy.img";
  if (std::system(("export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1; (mkfs.fat -C " +
                   image + " 1440 && mcopy -i " + image + " " + dir / "put" +
                   " ::/VORLUND.EXE && mcopy -i " + image + " " + dir / "put" +
                   " ::/VORLUND.OLD) >/dev/null 2>&1")
                      .c_str()) != 0) {
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  auto files = std::make_unique<ImageFiles>();
  ASSERT_EQ(OpenImageFiles(*files, image.c_str(), 0, ""), ImageOpen::kOpened);
  DosFs fs;
  // From here on fs depends on files, so the image stays open until the run is over.
  UseImageFiles(fs, *files);
  const char* argv[] = {"tintwell", "--set", "border=light-red", "--keep"};
  Options options = ParseOptions(4, argv);
  EXPECT_EQ(ScriptAllocations(options, {}, fs), 0)
      << "allocations during a script's run in an image";
  // Closed before fsck.fat reads the image; -n lets it only check, and it exits 0 when it finds no
  // errors.
  CloseImageFiles(*files);
  EXPECT_TRUE(
      std::system(("export PATH=\"$PATH:/usr/sbin:/sbin\"; fsck.fat -n " + image + " >/dev/null")
                      .c_str()) == 0);
}

// The search of a whole image for the target works in the walk's own
// fixed state.
TEST(NoAllocation, SearchingAnImageForTheTargetAllocatesNothing) {
  test_support::TempDir dir;
  dir.Write("put", sample::MakeTarget(30000));
  const std::string image = dir / "floppy.img";
  // The target lies two levels down in /C/D, with a branch that lacks it beside and a directory
  // below, so the walk has to go down and come back up more than once.
  if (std::system(("export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1; (mkfs.fat -C " +
                   image + " 1440 && mmd -i " + image + " ::/A ::/A/B ::/C ::/C/D ::/C/D/E" +
                   " && mcopy -i " + image + " " + dir / "put" +
                   " ::/C/D/VORLUND.EXE) >/dev/null 2>&1")
                      .c_str()) != 0) {
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  }
  auto files = std::make_unique<ImageFiles>();
  auto places = std::make_unique<fat::SearchPlaces>();
  ASSERT_EQ(OpenImageFiles(*files, image.c_str(), 0, ""), ImageOpen::kOpened);
  gAllocations = 0;
  gCounting = true;
  fat::SearchResult result = fat::FindEverywhere(files->volume, "VORLUND.EXE", *places);
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0) << "allocations during the search";
  EXPECT_EQ(result, fat::SearchResult::kOk);
  // Stops here if nothing was found, before places[0] is read.
  ASSERT_EQ(places->found, 1u);
  EXPECT_STREQ(places->places[0], "/C/D");
  CloseImageFiles(*files);
}

// The terminal side's share of a key: the frame put into bytes, in every
// palette and character set.
TEST(NoAllocation, PresentingFramesAllocatesNothing) {
  struct Mode {
    Palette palette;
    bool utf8;
  } modes[] = {{Palette::Ansi, true}, {Palette::Pc, true}, {Palette::Ansi, false}};
  for (const Mode& mode : modes) {
    auto console = std::make_unique<Console>();
    auto presenter = std::make_unique<Presenter>();
    presenter->palette = mode.palette;
    presenter->utf8 = mode.utf8;
    ColorSettings settings = test_support::SampleSettings();
    size_t sent = 0;
    gAllocations = 0;
    gCounting = true;
    // Starts at -1 to draw the settings unchanged first; each later pass changes one slot more,
    // giving kSlotCount + 1 frames.
    for (int slot = -1; slot < kSlotCount; ++slot) {
      if (slot >= 0) {
        auto which = static_cast<ColorSlot>(slot);
        CycleValue(settings.slot[which], SteppingMaximum(which));
      }
      DrawMainScreen(*console, settings, kMainScreenLayout);
      sent += Present(*presenter, *console);
    }
    sent += PresentFinal(*presenter, *console);
    gCounting = false;
    // Guards against a pass in which hardly anything was presented.
    EXPECT_GT(sent, 2000u);
    EXPECT_EQ(gAllocations.load(), 0) << "palette " << int(mode.palette) << ", utf8 " << mode.utf8;
  }
}

}  // namespace
}  // namespace tintwell
