// What the host build's console model shows and writes for a DOSBox case:
// the same files, the same keys as they come out of the BIOS buffer, and
// the break where the test's resident hook delivers it. The DOS program's
// screens and files are held to these.
//
//   dos-expect DIR OUT [--break N] [--fault OP:N] [WORD...]
//       runs in DIR (whose files it changes as a run does), writes the
//       final screen to OUT as text memory holds it (4,000 bytes, then the
//       cursor's row and column from 0) and prints the exit status.
//   dos-expect --compare EXPECTED ACTUAL
//       status 0 when the screens and cursors match, else 1, with the rows
//       that differ.
//   dos-expect --golden GOLDEN ACTUAL
//       status 0 when the screen is the reviewed one of tests/screen/golden
//       (its glyphs and colors, as screen_dump.h writes them), else 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flow/run_program.h"
#include "screen/screen_dump.h"
#include "target/dos_files.h"
#include "terminal/console_core.h"

namespace {

using namespace tintwell;

// The BIOS keyboard buffer as the program reads it (INT 16h), with the
// test hook's break: on the Nth time the program finds the buffer empty,
// the buffer is emptied, the break raised and key 0000h stored, as the
// BIOS does on Ctrl-Break.
class BiosBuffer final : public ConsoleHost {
 public:
  BiosBuffer(std::deque<uint16_t> keys, int breakAt) : keys_(std::move(keys)), breakAt_(breakAt) {}

  void TakeKeys(KeyQueue& queue, bool /*anew*/) override {
    while (Room(queue) >= 2 && Peek()) {
      uint16_t key = keys_.front();
      keys_.pop_front();
      if (key == 0) continue;
      if ((key & 0xFF) != 0) {
        PushKey(queue, static_cast<uint8_t>(key));
      } else {
        PushExtendedKey(queue, static_cast<uint8_t>(key >> 8));
      }
    }
  }
  bool BreakPending() override { return broken_; }
  bool NoticeShown() override { return false; }
  void ShowFrame() override {}
  // The program polls while it waits; every poll finds the buffer empty.
  void AwaitInput() override {
    while (!broken_ && !Peek()) {
      if (emptyPeeks_ >= breakAt_) {
        // Nothing will ever come: a case that waits for more keys than it
        // gave is a case written wrong.
        std::fprintf(stderr, "dos-expect: the run waits for a key the case never gives\n");
        std::exit(3);
      }
    }
  }
  void DiscardInput() override {
    while (Peek()) keys_.pop_front();
  }

 private:
  bool Peek() {
    if (!keys_.empty()) return true;
    if (++emptyPeeks_ == breakAt_) {
      broken_ = true;
      keys_.push_back(0x0000);
      return true;
    }
    return false;
  }
  std::deque<uint16_t> keys_;
  int breakAt_;
  int emptyPeeks_ = 0;
  bool broken_ = false;
};

bool ParseFault(const char* text, FaultPlan& plan) {
  static const struct {
    const char* name;
    FileOp op;
  } kOps[] = {{"Open", FileOp::Open},     {"Close", FileOp::Close},   {"Delete", FileOp::Delete},
              {"Rename", FileOp::Rename}, {"Create", FileOp::Create}, {"Write", FileOp::Write},
              {"Sync", FileOp::Sync},     {"Read", FileOp::Read}};
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  for (const auto& op : kOps) {
    if (std::strncmp(text, op.name, static_cast<size_t>(colon - text)) == 0 &&
        std::strlen(op.name) == static_cast<size_t>(colon - text)) {
      plan.op = op.op;
      plan.nth = static_cast<uint8_t>(std::atoi(colon + 1));
      return plan.nth > 0;
    }
  }
  return false;
}

std::vector<unsigned char> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RowText(const std::vector<unsigned char>& screen, int row) {
  std::string text;
  for (int c = 0; c < kColumns; ++c) {
    unsigned char g = screen[static_cast<size_t>((row * kColumns + c) * 2)];
    text += g >= 32 && g < 127 ? static_cast<char>(g) : '#';
  }
  return text;
}

int Compare(const char* expectedPath, const char* actualPath) {
  auto expected = ReadAll(expectedPath);
  auto actual = ReadAll(actualPath);
  if (expected.size() < 4002 || actual.size() < 4002) {
    std::printf("screen missing: %zu and %zu bytes\n", expected.size(), actual.size());
    return 1;
  }
  bool same = true;
  for (int r = 0; r < kRows; ++r) {
    size_t at = static_cast<size_t>(r * kColumns * 2);
    if (std::memcmp(&expected[at], &actual[at], kColumns * 2) == 0) continue;
    same = false;
    std::printf("row %2d expected |%s|\n", r + 1, RowText(expected, r).c_str());
    std::printf("       actual   |%s|\n", RowText(actual, r).c_str());
    for (int c = 0; c < kColumns; ++c) {
      size_t cell = at + static_cast<size_t>(c * 2);
      if (expected[cell + 1] != actual[cell + 1]) {
        std::printf("       column %d: attribute %02X expected, %02X shown\n", c + 1,
                    expected[cell + 1], actual[cell + 1]);
        break;
      }
    }
  }
  if (expected[4000] != actual[4000] || expected[4001] != actual[4001]) {
    same = false;
    std::printf("cursor at row %d column %d expected, row %d column %d shown\n", expected[4000] + 1,
                expected[4001] + 1, actual[4000] + 1, actual[4001] + 1);
  }
  return same ? 0 : 1;
}

int CompareWithGolden(const char* goldenPath, const char* actualPath) {
  auto golden = ReadAll(goldenPath);
  auto actual = ReadAll(actualPath);
  if (golden.empty() || actual.size() < 4000) {
    std::printf("golden screen or screen missing\n");
    return 1;
  }
  static Console console;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      size_t at = static_cast<size_t>((r * kColumns + c) * 2);
      console.cells[r][c] = Cell{actual[at], actual[at + 1]};
    }
  }
  std::string shown = DumpScreen(console);
  if (shown == std::string(golden.begin(), golden.end())) return 0;
  std::printf("the screen is not %s; it shows:\n%s", goldenPath, shown.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return Compare(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--golden") == 0) {
    return CompareWithGolden(argv[2], argv[3]);
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: dos-expect DIR OUT [--break N] [--fault OP:N] [WORD...]\n");
    return 2;
  }
  int breakAt = 0;
  FaultPlan plan;
  std::deque<uint16_t> keys;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--break") == 0 && i + 1 < argc) {
      breakAt = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--fault") == 0 && i + 1 < argc) {
      if (!ParseFault(argv[++i], plan)) return 2;
    } else {
      keys.push_back(static_cast<uint16_t>(std::strtoul(argv[i], nullptr, 16)));
    }
  }
  if (keys.size() > 15) {
    std::fprintf(stderr, "dos-expect: the BIOS buffer holds 15 keys\n");
    return 2;
  }
  std::string out = argv[2][0] == '/' ? argv[2] : std::string(getcwd(nullptr, 0)) + "/" + argv[2];
  if (chdir(argv[1]) != 0) return 2;

  static Console console;
  static KeyQueue queue;
  BiosBuffer bios(std::move(keys), breakAt);
  ConsoleKeys source(bios, queue, IsQuitKey);
  DosFs fs;
  if (plan.op != FileOp::None) fs.faults = &plan;
  int status = RunWithKeys(console, source, fs);

  std::vector<unsigned char> screen;
  for (const auto& row : console.cells) {
    for (const Cell& cell : row) {
      screen.push_back(cell.glyph);
      screen.push_back(cell.attribute);
    }
  }
  screen.push_back(static_cast<unsigned char>(console.row - 1));
  screen.push_back(static_cast<unsigned char>(console.column - 1));
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(screen.data()),
             static_cast<std::streamsize>(screen.size()));
  std::printf("%d\n", status);
  return 0;
}
