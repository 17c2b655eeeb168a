// Arbitrary console operations: the cursor stays on the screen and no byte
// outside the grid changes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "screen/console.h"

using namespace tintwell;

namespace {

struct Guarded {
  uint8_t before[64];
  Console console;
  uint8_t after[64];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Guarded g;
  std::memset(g.before, 0x5A, sizeof g.before);
  std::memset(g.after, 0x5A, sizeof g.after);
  g.console = Console{};
  Console& c = g.console;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    switch (next() % 9) {
      case 0: ClearScreen(c); break;
      case 1: {
        uint8_t column = next();
        MoveCursor(c, column, next());
        break;
      }
      case 2: SetTextColor(c, next()); break;
      case 3: SetTextBackground(c, next()); break;
      case 4: {
        size_t n = next();
        if (n > size - at) n = size - at;
        WriteText(c, std::string_view(reinterpret_cast<const char*>(data + at), n));
        at += n;
        break;
      }
      case 5: WriteLine(c); break;
      case 6: WriteNumber(c, static_cast<unsigned>(next()) * 257u * next()); break;
      case 7: {
        uint8_t hot = next(), column = next(), row = next(), fg = next(), bg = next();
        size_t n = next();
        if (n > size - at) n = size - at;
        WriteLabel(c, std::string_view(reinterpret_cast<const char*>(data + at), n), hot, column,
                   row, fg, bg);
        at += n;
        break;
      }
      default: WriteFixed2(c, next()); break;
    }
    if (c.column < 1 || c.column > kColumns || c.row < 1 || c.row > kRows) std::abort();
  }
  for (uint8_t byte : g.before)
    if (byte != 0x5A) std::abort();
  for (uint8_t byte : g.after)
    if (byte != 0x5A) std::abort();
  return 0;
}
