#include "terminal/terminal_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tintwell {
namespace {

using test_support::TempDir;

// Entries compiled by tic (ncurses-bin, on every Debian system): tw-wide
// has a number too large for 16 bits, so tic writes it in the 32-bit format.
const char kEntries[] =
    "tw-glass|a printing terminal, am, cols#80, bel=^G, cr=\\r,\n"
    "tw-screen|moves its cursor, cols#80, lines#25, clear=\\E[H\\E[2J, cr=\\r,"
    " cup=\\E[%i%p1%d;%p2%dH,\n"
    "tw-cancelled|cursor addressing cancelled, cup@, use=tw-screen,\n"
    "tw-wide|40000 columns, cols#40000, lines#25, cr=\\r, cup=\\E[%i%p1%d;%p2%dH,\n"
    // Names and booleans of odd length, so that a byte aligns the numbers,
    // and cup 128 bytes or more into the strings, after a long clear: read
    // a byte early, its offset would look negative.
    "tw-odd|o d, cols#80, lines#25, clear=\\E[H\\E[2J\\E[3J\\E[0m\\E[?25h\\E[?7h\\E[?1l\\E>"
    "\\E[r\\E[m\\E[H\\E[2J\\E[3J\\E[0m\\E[?25h\\E[?7h\\E[?1l\\E>\\E[r\\E[m\\E[H\\E[2J\\E[3J"
    "\\E[0m\\E[?25h\\E[?7h\\E[?1l\\E>\\E[r\\E[m\\E[H\\E[2J\\E[3J\\E[0m\\E[?25h\\E[?7h"
    "\\E[?1l\\E>\\E[r\\E[m\\E[H\\E[2J, cup=\\E[%i%p1%d;%p2%dH,\n"
    "tw-oddglass|o gl, cols#80, lines#25, clear=\\E[H\\E[2J,\n";

class TerminalKind : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "entries.src") << kEntries;
    std::string command = "tic -o '" + (dir_ / "terminfo") + "' '" + (dir_ / "entries.src") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // As a case-insensitive file system holds them: under the first
    // letter's code.
    command = "mkdir -p '" + (dir_ / "terminfo/74") + "' && cp '" + (dir_ / "terminfo/t/tw-glass") +
              "' '" + (dir_ / "terminfo/74/tw-hexglass") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string Terminfo() const { return dir_ / "terminfo"; }
  TempDir dir_;
};

TEST_F(TerminalKind, ReadsCursorAddressingFromTheTerminfoEntry) {
  struct Case {
    const char* term;
    bool screen;
  } cases[] = {
      {"tw-glass", false},    {"tw-screen", true}, {"tw-cancelled", false}, {"tw-wide", true},
      {"tw-hexglass", false}, {"tw-odd", true},    {"tw-oddglass", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanShowScreen(c.term, Terminfo().c_str(), nullptr, nullptr), c.screen) << c.term;
  }
  // tw-odd as tic wrote it: the layout the case is about.
  std::ifstream file(Terminfo() + "/t/tw-odd", std::ios::binary);
  const std::vector<uint8_t> entry((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  ASSERT_GE(entry.size(), 12u);
  auto get16 = [&entry](size_t at) { return entry[at] | entry[at + 1] << 8; };
  const size_t header = 12 + get16(2) + get16(4);
  ASSERT_EQ(header % 2, 1u);
  const size_t cup = header + 1 + get16(6) * 2 + 2 * 10;
  ASSERT_LT(cup + 1, entry.size());
  EXPECT_GE(get16(cup), 128) << "cup's offset";
  // The same entries found through TERMINFO_DIRS, after a directory
  // without them, and through ~/.terminfo.
  std::string dirs = dir_.path() + ":" + Terminfo();
  EXPECT_FALSE(CanShowScreen("tw-glass", nullptr, dirs.c_str(), nullptr));
  EXPECT_TRUE(CanShowScreen("tw-wide", nullptr, dirs.c_str(), nullptr));
  std::string command = "mv '" + Terminfo() + "' '" + (dir_ / ".terminfo") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_FALSE(CanShowScreen("tw-glass", nullptr, nullptr, dir_.path().c_str()));
  EXPECT_TRUE(CanShowScreen("tw-screen", nullptr, nullptr, dir_.path().c_str()));
}

// An entry that is a named pipe no one writes: passed over at once, and the
// next directory's entry decides.
TEST_F(TerminalKind, ANamedPipeEntryDoesNotHoldUpTheStart) {
  const std::string pipes = dir_ / "pipes";
  ASSERT_EQ(std::system(("mkdir -p '" + pipes + "/t'").c_str()), 0);
  for (const char* term : {"tw-glass", "tw-screen"}) {
    ASSERT_EQ(mkfifo((pipes + "/t/" + term).c_str(), 0600), 0) << term;
  }
  const std::string dirs = pipes + ":" + Terminfo();
  // Run apart, so that a hang fails the test instead of stopping it.
  auto looked = std::async(std::launch::async, [dirs] {
    return std::make_pair(CanShowScreen("tw-glass", nullptr, dirs.c_str(), nullptr),
                          CanShowScreen("tw-screen", nullptr, dirs.c_str(), nullptr));
  });
  if (looked.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the start waited on a named pipe";
    // A writer that comes and goes lets the waiting open end.
    for (int round = 0;
         round < 2 && looked.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
         ++round) {
      for (const char* term : {"tw-glass", "tw-screen"}) {
        const int fd = open((pipes + "/t/" + term).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
    }
  }
  const auto [glass, screen] = looked.get();
  EXPECT_FALSE(glass);
  EXPECT_TRUE(screen);
}

TEST_F(TerminalKind, WithoutAnEntryKnownNamesDecide) {
  struct Case {
    const char* term;
    bool screen;
  } cases[] = {
      {nullptr, true},  // unset: taken as a terminal of today
      {"", true},       {"dumb", false},           {"emacs", false},
      {"tty33", false}, {"tw-not-compiled", true},
  };
  // An empty TERMINFO directory, so that only the system's entries and the
  // names are left.
  for (const Case& c : cases) {
    EXPECT_EQ(CanShowScreen(c.term, dir_.path().c_str(), nullptr, nullptr), c.screen)
        << (c.term != nullptr ? c.term : "unset");
  }
}

TEST(TerminalEntry, RefusesWhatIsNoEntry) {
  std::vector<uint8_t> text(64, 'x');
  EXPECT_EQ(EntryAddressing(text.data(), text.size()), Addressing::Unknown);
  // A header whose sections run past the end.
  const uint8_t cut[] = {0x1a, 0x01, 10, 0, 0, 0, 0, 0, 40, 0, 80, 0, 'a'};
  EXPECT_EQ(EntryAddressing(cut, sizeof cut), Addressing::Unknown);
  EXPECT_EQ(EntryAddressing(cut, 4), Addressing::Unknown);
}

}  // namespace
}  // namespace tintwell
