// What the console model shows, for the page's tests to hold the page to:
// run under node on the real file system.
//   oracle sample PATH LENGTH [C0 .. C7]   writes a target (colours in slot order)
//   oracle filler PATH LENGTH              an executable without the block
//   oracle run DIR KEYS [IN_PLACE KEEPING] runs in DIR, prints the last screen
// KEYS: characters as typed, '~' for Esc and '!' for a break.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "flow/run_program.h"
#include "sample_target.h"
#include "screen/screen_dump.h"
#include "support/scripted_keys.h"
#include "target/dos_files.h"

using namespace tintwell;

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "sample") == 0) {
    sample::BlockLayout layout;
    const auto length = static_cast<uint32_t>(std::atol(argv[3]));
    layout.offset = length - 200;
    for (int i = 0; i < 8 && 4 + i < argc; ++i) layout.colors[i] = uint8_t(std::atoi(argv[4 + i]));
    return sample::WriteFile(argv[2], sample::MakeTarget(length, layout)) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "filler") == 0) {
    return sample::WriteFile(argv[2], sample::Filler(uint32_t(std::atol(argv[3])))) ? 0 : 1;
  }
  if (argc >= 4 && std::strcmp(argv[1], "run") == 0 && chdir(argv[2]) == 0) {
    test_support::ScriptedKeys keys;
    for (const char* k = argv[3]; *k != '\0'; ++k) {
      keys.Add(*k == '~' ? 27 : *k == '!' ? test_support::kBreak : *k);
    }
    auto console = std::make_unique<Console>();
    auto fs = std::make_unique<DosFs>();
    DosOpenDirectory(*fs, ".");
    SavedLines lines;
    if (argc >= 6) lines = SavedLines{argv[4], argv[5]};
    RunEnd end;
    RunWithKeys(*console, keys, *fs, lines, end);
    std::fputs(DumpScreen(*console).c_str(), stdout);
    return 0;
  }
  std::fputs("usage: oracle sample|filler|run ...\n", stderr);
  return 2;
}
