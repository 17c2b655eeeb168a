#include "terminal/web_console.h"

#include <emscripten.h>

#include "screen/cp437.h"

namespace tintwell {
namespace {

// The page's key queue: -1 when empty, a character code, or 256 plus the
// scan code of a key without one.
EM_JS(int, PageNextKey, (), { return Module.tintwellNextKey(); });
EM_JS(int, PageBreak, (), { return Module.tintwellBreak ? 1 : 0; });
EM_JS(void, PageClearBreak, (), { Module.tintwellBreak = false; });
EM_JS(void, PageDropKeys, (), { Module.tintwellDropKeys(); });
EM_ASYNC_JS(void, PageAwaitInput, (), { await Module.tintwellAwaitInput(); });
// Cells as the model holds them, two bytes each, and the glyph of each byte.
EM_JS(void, PageShow, (const void* cells, const uint16_t* glyphs),
      { Module.tintwellShow(cells, glyphs); });

void TakeKeysFromPage(KeyQueue& queue) {
  // Both bytes of an extended key need room, or neither goes in.
  while (Room(queue) >= 2) {
    int code = PageNextKey();
    if (code < 0) return;
    if (code >= 256) {
      PushExtendedKey(queue, static_cast<uint8_t>(code - 256));
    } else {
      PushKey(queue, static_cast<uint8_t>(code));
    }
  }
}

}  // namespace

void WebConsoleHost::TakeKeys(KeyQueue& queue, bool) {
  TakeKeysFromPage(queue);
}

bool WebConsoleHost::BreakPending() {
  return PageBreak() != 0;
}

void WebConsoleHost::ShowFrame() {
  ShowOnPage(console_);
}

void WebConsoleHost::AwaitInput() {
  PageAwaitInput();
}

void WebConsoleHost::DiscardInput() {
  PageDropKeys();
}

void ShowOnPage(const Console& console) {
  PageShow(console.cells, kCp437);
}

void ClearPageBreak() {
  PageClearBreak();
}

}  // namespace tintwell
