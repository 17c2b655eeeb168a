// The screen's line naming the program that has an image open for writing:
// at most 80 columns whatever the names, the file's name cut from the front.
#include "flow/run_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tintwell {
namespace {

TEST(ImageWriterLine, FitsEightyColumnsCuttingTheFilesNameFromTheFront) {
  const std::string longFile = std::string(100, 'a') + ".img";
  const std::string longHolder(63, 'q');
  struct Case {
    std::string path;
    std::string holder;
    long pid;
    std::string line;
  };
  const Case cases[] = {
      {"/images/disk.img", "sleep", 4242, "disk.img is open in sleep (process 4242)."},
      {"disk.img", "", 7, "disk.img is open in another program (process 7)."},
      {"C:\\images\\disk.img", "dosbox", 12, "disk.img is open in dosbox (process 12)."},
      {"/images/" + longFile, "qemu-system-x86", 123456,
       "..." + longFile.substr(longFile.size() - 32) +
           " is open in qemu-system-x86 (process 123456)."},
      // Longer than any name the system gives; the line still fits.
      {"disk.img", longHolder, 4242,
       "disk.img is open in " + longHolder.substr(0, 31) + " (process 4242)."},
      {longFile, longHolder, 4242,
       "..." + longFile.substr(longFile.size() - 18) + " is open in " + longHolder.substr(0, 31) +
           " (process 4242)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " held by " + c.holder);
    fat::Holder holder;
    holder.pid = c.pid;
    std::snprintf(holder.name, sizeof holder.name, "%s", c.holder.c_str());
    char line[81];
    ImageWriterLine(c.path.c_str(), holder, line);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(std::string(line).size(), 80u);
  }
}

}  // namespace
}  // namespace tintwell
