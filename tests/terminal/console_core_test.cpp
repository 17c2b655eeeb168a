#include "terminal/console_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "flow/run_program.h"
#include "screen/too_small.h"

namespace tintwell {
namespace {

// Keys as they arrive: 0x100 + scan code stands for an extended key.
std::vector<std::vector<int>> Arrivals(std::initializer_list<std::initializer_list<int>> batches) {
  std::vector<std::vector<int>> result;
  for (auto batch : batches) {
    std::vector<int> codes;
    for (int code : batch) {
      if (code >= 0x100) {
        codes.push_back(0);
        codes.push_back(code - 0x100);
      } else {
        codes.push_back(code);
      }
    }
    result.push_back(codes);
  }
  return result;
}

void PushArrivals(KeyQueue& queue, const std::vector<int>& codes) {
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == 0) {
      PushExtendedKey(queue, static_cast<uint8_t>(codes[++i]));
    } else {
      PushKey(queue, static_cast<uint8_t>(codes[i]));
    }
  }
}

// A host whose input arrives in batches: the first is there from the
// start, each next one comes when the core waits. With nothing left to
// arrive, a wait breaks the run off, so no test can hang.
class FakeHost final : public ConsoleHost {
 public:
  FakeHost(std::vector<std::vector<int>> batches, bool notice)
      : notice(notice), batches_(std::move(batches)) {}
  void TakeKeys(KeyQueue& queue, bool anew) override {
    if (anew) ++freshLooks;
    if (waited_ && next_ < batches_.size()) PushArrivals(queue, batches_[next_++]);
    waited_ = false;
  }
  bool BreakPending() override { return broken; }
  bool NoticeShown() override { return notice; }
  void ShowFrame() override { ++frames; }
  void AwaitInput() override {
    waited_ = true;
    if (next_ >= batches_.size()) broken = true;
  }
  void DiscardInput() override {
    ++discards;
    next_ = batches_.size();
  }
  bool notice;
  int frames = 0;
  int freshLooks = 0;
  int discards = 0;
  bool broken = false;

 private:
  std::vector<std::vector<int>> batches_;
  size_t next_ = 0;
  bool waited_ = true;
};

struct HostedKeys {
  HostedKeys(std::vector<std::vector<int>> batches, bool notice)
      : host(std::move(batches), notice), keys(host, queue, IsQuitKey) {}
  std::vector<int> ReadAll() {
    std::vector<int> read;
    for (int i = 0; i < 100; ++i) {
      keys.WaitForKey();
      if (queue.count == 0) break;
      read.push_back(keys.ReadKeyCode());
    }
    return read;
  }
  FakeHost host;
  KeyQueue queue;
  ConsoleKeys keys;
};

TEST(ConsoleKeys, UnderTheNoticeOnlyTheQuitKeysAndTheBreakAct) {
  constexpr int kPgDn = 0x100 + 0x51;  // its scan code is the code of Q
  constexpr int kUp = 0x100 + 0x48;
  struct Case {
    const char* what;
    std::vector<std::vector<int>> arrivals;
    std::vector<int> read;  // before the run is broken off
  } cases[] = {
      {"a colour key and a save dropped, then q", Arrivals({{'c', 's', 'q'}}), {'q'}},
      {"upper-case Q", Arrivals({{'w', 'Q'}}), {'Q'}},
      {"Esc", Arrivals({{kUp, 'x'}, {0x1B}}), {0x1B}},
      {"an extended key whose scan code is Q's code is dropped whole",
       Arrivals({{kPgDn, 'k'}, {kPgDn}, {'q'}}),
       {'q'}},
      {"nothing but dropped keys: only the break ends the wait", Arrivals({{'s', kUp}, {'k'}}), {}},
  };
  for (const Case& c : cases) {
    HostedKeys run(c.arrivals, true);
    EXPECT_EQ(run.ReadAll(), c.read) << c.what;
  }
}

TEST(ConsoleKeys, WithTheFrameShownEveryKeyActsAndExtendedKeysComeAsPairs) {
  HostedKeys run(Arrivals({{'c', 0x100 + 0x51, 'q'}, {0x1B}}), false);
  EXPECT_EQ(run.ReadAll(), (std::vector<int>{'c', 0, 0x51, 'q', 0x1B}));
}

TEST(ConsoleKeys, ShowsTheFrameOnlyWhenItWaitsAndAsksAnewOnlyWithAnEmptyQueue) {
  HostedKeys run(Arrivals({{'c', 'w'}, {'b'}}), false);
  EXPECT_TRUE(run.keys.KeyWaiting());
  EXPECT_EQ(run.host.freshLooks, 1) << "the queue was empty";
  EXPECT_TRUE(run.keys.KeyWaiting());
  EXPECT_EQ(run.host.freshLooks, 1) << "keys were queued already";
  EXPECT_EQ(run.keys.ReadKeyCode(), 'c');
  EXPECT_EQ(run.keys.ReadKeyCode(), 'w');
  EXPECT_EQ(run.host.frames, 0) << "no frame while keys wait";
  EXPECT_EQ(run.keys.ReadKeyCode(), 'b');
  EXPECT_EQ(run.host.frames, 1) << "one frame for the one wait";
  EXPECT_FALSE(run.keys.BreakPending());
  EXPECT_EQ(run.keys.ReadKeyCode(), 0) << "nothing more: broken off";
  EXPECT_TRUE(run.keys.BreakPending());
}

TEST(ConsoleKeys, DiscardingEmptiesTheQueueAndForgetsAHalfReadExtendedKey) {
  HostedKeys run(Arrivals({{0x100 + 0x48, 'c', 'q'}}), false);
  EXPECT_EQ(run.keys.ReadKeyCode(), 0);
  run.keys.DiscardKeys();
  EXPECT_EQ(run.host.discards, 1);
  EXPECT_EQ(run.queue.count, 0u);
  // Under the notice now, a 0 that starts the next key must be dropped with
  // its scan code, not kept as the half-read key's second half.
  run.host.notice = true;
  PushExtendedKey(run.queue, 'q');
  PushKey(run.queue, 'x');
  EXPECT_FALSE(run.keys.KeyWaiting());
}

TEST(ConsoleKeys, TheQueueKeepsAnExtendedKeyWholeOrDropsIt) {
  KeyQueue queue;
  for (size_t i = 0; i + 1 < sizeof queue.codes; ++i) PushKey(queue, 'x');
  PushExtendedKey(queue, 0x48);
  EXPECT_EQ(Room(queue), 1u) << "no room for both halves: neither goes in";
  PushKey(queue, 'y');
  PushKey(queue, 'z');
  EXPECT_EQ(Room(queue), 0u);
  for (size_t i = 0; i + 1 < sizeof queue.codes; ++i) PopKey(queue);
  EXPECT_EQ(PopKey(queue), 'y') << "a full queue drops what comes";
  EXPECT_EQ(PopKey(queue), 0) << "empty";
}

TEST(SmallWindow, TheFrameNeedsTheFullWidthAndTheRowsDownToItsLastText) {
  auto console = std::make_unique<Console>();
  WriteLabel(*console, "text", 0, 1, 23, 7, 0);
  EXPECT_TRUE(FrameFits(80, 23, *console));
  EXPECT_FALSE(FrameFits(80, 22, *console));
  EXPECT_FALSE(FrameFits(79, 25, *console));
  // At the end: a frame on the window already keeps it when rows are
  // missing, which come in at the foot; a narrow window takes plain text.
  EXPECT_FALSE(LastScreenAsText(80, 20, *console, true));
  EXPECT_TRUE(LastScreenAsText(80, 20, *console, false));
  EXPECT_TRUE(LastScreenAsText(79, 25, *console, true));
  EXPECT_FALSE(LastScreenAsText(80, 23, *console, false));
}

TEST(SmallWindow, PlainTextEndsAtTheLastGlyphThatShows) {
  auto console = std::make_unique<Console>();
  WriteLabel(*console, "one", 0, 1, 2, 7, 0);
  WriteLabel(*console, "two", 0, 5, 4, 12, 1);
  console->cells[3][10] = Cell{0xFF, 0x07};  // shows nothing, as the PC drew it
  console->cells[3][11] = Cell{0, 0x07};
  console->cells[5][0] = Cell{' ', 0x10};  // colour, but no glyph
  EXPECT_EQ(PlainTextRows(*console), 4);
  EXPECT_EQ(PlainTextLength(*console, 1), 0);
  EXPECT_EQ(PlainTextLength(*console, 2), 3);
  EXPECT_EQ(PlainTextLength(*console, 4), 7);
  EXPECT_EQ(PlainTextLength(*console, 6), 0);

  char text[80];
  EXPECT_EQ(FormatNotice(kTooSmallNotice, 23, 80, text), 44);
  EXPECT_STREQ(text, "Tintwell needs a terminal of at least 80x23.");
  EXPECT_EQ(FormatNotice(kConsoleTooSmallNotice, 23, 10, text), 10);
  EXPECT_STREQ(text, "Tintwell n");
}

}  // namespace
}  // namespace tintwell
