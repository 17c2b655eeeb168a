// A problem's place as the user would find the file: under the -C
// directories of the system's, or inside an image, with the image's own
// separator however the directories were typed.
#include "flow/problem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace tintwell {
namespace {

std::string Place(const char* image, std::initializer_list<const char*> directories,
                  const char* name) {
  Options options;
  options.image = image;
  for (const char* directory : directories)
    options.directories[options.directoryCount++] = directory;
  // One buffer serves all calls. The return copies it into a std::string, so the next call can't
  // change an earlier result.
  static char place[kPlaceCapacity];
  PlaceOf(options, name, place);
  return place;
}

TEST(Problem, ThePlaceNamesTheImageAndThePathInsideIt) {
  struct Case {
    const char* image;
    std::initializer_list<const char*> directories;
    const char* name;
    const char* place;
  };
  // Inside an image the path starts at the root and uses forward slashes: "\\GAMES\\VORLUND\\" is
  // turned around and its last separator isn't doubled. A later directory that begins with a slash
  // starts over, so "games" disappears before "/VORLUND". A null name leaves the directory as the
  // place.
  const Case cases[] = {
    {"disk.img", {"/GAMES/VORLUND"}, "VORLUND.EXE", "disk.img:/GAMES/VORLUND/VORLUND.EXE"},
    {"disk.img", {"GAMES", "VORLUND"}, "VORLUND.EXE", "disk.img:/GAMES/VORLUND/VORLUND.EXE"},
    {"disk.img", {"\\GAMES\\VORLUND\\"}, "VORLUND.EXE", "disk.img:/GAMES/VORLUND/VORLUND.EXE"},
    {"disk.img", {}, "VORLUND.EXE", "disk.img:/VORLUND.EXE"},
    {"disk.img", {"/GAMES/"}, nullptr, "disk.img:/GAMES/"},
    {"/images/c.vhd", {"games", "/VORLUND"}, "VORLUND.OLD", "/images/c.vhd:/VORLUND/VORLUND.OLD"},
#if !defined(_WIN32)
    {nullptr, {"games"}, "VORLUND.EXE", "games/VORLUND.EXE"},
    {nullptr, {"games", "/mnt/c/GAMES/"}, "VORLUND.EXE", "/mnt/c/GAMES/VORLUND.EXE"},
    {nullptr, {}, "VORLUND.EXE", "VORLUND.EXE"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    EXPECT_EQ(Place(c.image, c.directories, c.name), c.place);
  }
}

TEST(Problem, ALineIsThePlaceAndTheCauseOrTheCauseAlone) {
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  // This cause has no full stop and gets one; the next already ends in one and isn't given a
  // second.
  WriteProblem(err, "disk.img:/GAMES/VORLUND/VORLUND.EXE", "read-only (marked read-only)");
  WriteProblem(err, nullptr, "disk.img is in use by another program.");
  // A stream just written to has to be repositioned before it can be read.
  std::rewind(err);
  char text[256] = {};
  const size_t got = std::fread(text, 1, sizeof text - 1, err);
  std::fclose(err);
  EXPECT_EQ(std::string(text, got),
            "tintwell: disk.img:/GAMES/VORLUND/VORLUND.EXE: read-only (marked read-only).\n"
            "tintwell: disk.img is in use by another program.\n");
}

std::string Printed(const char* text) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  WritePrintable(out, text);
  // Closing comes first, because the buffer and size are only certain to be up to date after a
  // flush or close. The buffer then belongs to the caller, who frees it.
  std::fclose(out);
  std::string printed(buffer, size);
  free(buffer);
  return printed;
}

// Well-formed UTF-8 passes unless it encodes a control; otherwise the bytes are shown one at a
// time, so 0x9B becomes \233. The C1 row ends with U+00A0, the first character past that range,
// which passes. Its literal is split because the digit 2 would otherwise be read as part of the
// \x9B escape.
TEST(Printable, ShowsWhatCouldMoveTheTerminalAsOctal) {
  struct Case {
    const char* what;
    const char* text;
    const char* shown;
  } cases[] = {
      {"a DOS path", "C:\\GAMES\\VORLUND.EXE", "C:\\GAMES\\VORLUND.EXE"},
      {"UTF-8 of two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a line end and a tab", "a\nb\tc\r", "a\\012b\\011c\\015"},
      {"a title and a cleared screen", "x\x1B]0;T\x07\x1B[2J", "x\\033]0;T\\007\\033[2J"},
      {"DEL", "a\x7F", "a\\177"},
      {"C1 controls in UTF-8",
       "\xC2\x85\xC2\x9B"
       "2J\xC2\xA0",
       "\\302\\205\\302\\2332J\xC2\xA0"},
      {"a byte of Latin-1", "caf\xE9", "caf\\351"},
      {"an overlong slash", "\xC0\xAF", "\\300\\257"},
      {"a surrogate", "\xED\xA0\x80", "\\355\\240\\200"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\364\\220\\200\\200"},
      {"cut short at the end", "ab\xE2\x82", "ab\\342\\202"},
      {"a lone continuation", "\x80z", "\\200z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printed(c.text), c.shown) << c.what;
  }
}

TEST(Printable, AProblemIsOneLine) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  // Line ends are put in both the place and the cause, since each has to be escaped: only the
  // newline that closes the line may remain.
  WriteProblem(out, "disk\n.img:/GAMES", "its backing file x\ny can't be read.");
  std::fclose(out);
  const std::string line(buffer, size);
  free(buffer);
  EXPECT_EQ(line, "tintwell: disk\\012.img:/GAMES: its backing file x\\012y can't be read.\n");
}

}  // namespace
}  // namespace tintwell
