// Speed of one key on the model, and what presenting it costs in bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "minimal_encoding.h"
#include "sample_target.h"
#include "screen/main_screen.h"
#include "settings/commands.h"
#include "target/config_block.h"
#include "terminal/presenter.h"

using namespace tintwell;

namespace {

// Always has the same key waiting.
class RepeatingKeys : public KeySource {
 public:
  explicit RepeatingKeys(uint8_t key) : key_(key) {}
  bool KeyWaiting() override { return true; }
  // Leaves the key in place, so one object can serve any number of iterations without being
  // refilled.
  uint8_t ReadKeyCode() override { return key_; }
  void WaitForKey() override {}
  bool BreakPending() override { return false; }
  void DiscardKeys() override {}

 private:
  uint8_t key_;
};

// A finished session in memory, built anew for each benchmark function call. Settings changed by
// one benchmark therefore never reach the next.
struct Setup {
  std::unique_ptr<TargetImage> image = std::make_unique<TargetImage>();
  TargetFile file;
  ColorSettings settings;
  DosFs fs;
  uint16_t position = 0;
  std::unique_ptr<Console> console = std::make_unique<Console>();
  std::unique_ptr<Presenter> presenter = std::make_unique<Presenter>();

  Setup() {
    auto bytes = sample::MakeTarget(30000);
    std::memcpy(image->bytes, bytes.data(), bytes.size());
    image->length = 30000;
    file.length = 30000;
    // The order matters from here on: the block is decoded at the position found, and the screen
    // is drawn from the decoded settings.
    position = FindSignature(*image, kSignature, image->length);
    DecodeBlock(*image, position, settings);
    DrawMainScreen(*console, settings, kMainScreenLayout);
    // Spends the first full frame here, so that later calls on this presenter are measured as
    // changes to a screen already shown.
    Present(*presenter, *console);
  }
};

// Settings carry over between iterations, so each key press acts on the result of the one before.
void KeyCycle(benchmark::State& state, uint8_t key, bool present) {
  Setup s;
  RepeatingKeys keys(key);
  s.console->keys = &keys;
  const SaveContext save{s.fs, *s.image, s.file, s.position};
  size_t bytes = 0;
  for (auto _ : state) {
    uint8_t code = ReadCommandKey(*s.console);
    ApplyCommand(*s.console, code, s.settings, save);
    DrawMainScreen(*s.console, s.settings, kMainScreenLayout);
    if (present) bytes += Present(*s.presenter, *s.console);
    // Keeps the compiler from dropping the drawing as unused when nothing is presented.
    benchmark::DoNotOptimize(s.console->cells);
  }
  // Bytes were summed over the whole run, so this is the mean per key.
  if (present) state.counters["bytes_per_key"] = double(bytes) / double(state.iterations());
}

void BM_ColorKey(benchmark::State& state) {
  KeyCycle(state, 'M', false);
}
void BM_UnboundKey(benchmark::State& state) {
  KeyCycle(state, 'X', false);
}
void BM_ColorKeyPresented(benchmark::State& state) {
  KeyCycle(state, 'M', true);
}
void BM_UnboundKeyPresented(benchmark::State& state) {
  KeyCycle(state, 'X', true);
}

BENCHMARK(BM_ColorKey);
BENCHMARK(BM_UnboundKey);
BENCHMARK(BM_ColorKeyPresented);
BENCHMARK(BM_UnboundKeyPresented);

// The bytes a present sends, beside the minimal encoding of the same change.
void BM_BytesPerColorKey(benchmark::State& state) {
  static const uint8_t kKeys[] = {'C', 'W', 'B', 'E', 'F', 'H', 'M', 'R'};
  const uint8_t key = kKeys[state.range(0)];
  Setup s;
  Pen pen;
  // The result is dropped; the call is for the pen. It ends at row 25, column min(79 + 2, 80) =
  // 80, with the last cell's attribute, ready for the first key's change.
  MinimalBytes(s.presenter->palette, nullptr, s.console->cells, pen);
  size_t sent = 0;
  size_t minimal = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto before = std::make_unique<Console>(*s.console);
    state.ResumeTiming();
    // This key source lives for one pass only, so the console must be pointed at the new one each
    // time.
    RepeatingKeys keys(key);
    s.console->keys = &keys;
    const SaveContext save{s.fs, *s.image, s.file, s.position};
    ApplyCommand(*s.console, ReadCommandKey(*s.console), s.settings, save);
    DrawMainScreen(*s.console, s.settings, kMainScreenLayout);
    // Overwritten, not summed: the counters show the last pass alone.
    sent = Present(*s.presenter, *s.console);
    state.PauseTiming();
    minimal = MinimalBytes(s.presenter->palette, &before->cells, s.console->cells, pen);
    state.ResumeTiming();
  }
  state.SetLabel(std::string(1, char(key)));
  state.counters["bytes"] = double(sent);
  state.counters["minimal_bytes"] = double(minimal);
}
// The arguments 0 to 7 index the eight entries of kKeys. The fixed count makes the reported pass
// the sixteenth press from a fresh setup.
BENCHMARK(BM_BytesPerColorKey)->DenseRange(0, 7)->Iterations(16);

void BM_FirstFrameBytes(benchmark::State& state) {
  Setup s;
  size_t bytes = 0;
  for (auto _ : state) {
    // A new presenter each pass; reusing one would measure a repeat of an unchanged screen.
    auto presenter = std::make_unique<Presenter>();
    bytes = Present(*presenter, *s.console);
  }
  // Position and attribute start unknown, so the first cell pays for a full position (3 bytes for
  // row 1, column 1) and an SGR that includes a reset.
  Pen pen;
  state.counters["bytes"] = double(bytes);
  state.counters["minimal_bytes"] =
      double(MinimalBytes(s.presenter->palette, nullptr, s.console->cells, pen));
}
BENCHMARK(BM_FirstFrameBytes);

}  // namespace

BENCHMARK_MAIN();
