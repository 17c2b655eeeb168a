#include "flow/problem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tintwell {
namespace {

std::string Printed(const char* text) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  WritePrintable(out, text);
  std::fclose(out);
  std::string printed(buffer, size);
  free(buffer);
  return printed;
}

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
  WriteProblem(out, "disk\n.img:/GAMES", "its backing file x\ny can't be read.");
  std::fclose(out);
  const std::string line(buffer, size);
  free(buffer);
  EXPECT_EQ(line, "tintwell: disk\\012.img:/GAMES: its backing file x\\012y can't be read.\n");
}

}  // namespace
}  // namespace tintwell
