// A problem's place as the user would find the file: under the -C
// directories of the system's, or inside an image, with the image's own
// separator however the directories were typed.
#include "flow/problem.h"

#include <gtest/gtest.h>

#include <cstdio>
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
  WriteProblem(err, "disk.img:/GAMES/VORLUND/VORLUND.EXE", "read-only (marked read-only)");
  WriteProblem(err, nullptr, "disk.img is in use by another program.");
  std::rewind(err);
  char text[256] = {};
  const size_t got = std::fread(text, 1, sizeof text - 1, err);
  std::fclose(err);
  EXPECT_EQ(std::string(text, got),
            "tintwell: disk.img:/GAMES/VORLUND/VORLUND.EXE: read-only (marked read-only).\n"
            "tintwell: disk.img is in use by another program.\n");
}

}  // namespace
}  // namespace tintwell
