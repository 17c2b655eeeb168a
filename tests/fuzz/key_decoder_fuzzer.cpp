// Arbitrary terminal bytes in arbitrary pieces at arbitrary times: decoding
// never stalls, everything fed is consumed once the clock runs on, and an
// extended key always comes as a 0 with a scan code after it.
#include <cstdint>
#include <cstdlib>

#include "terminal/key_decoder.h"

using namespace tintwell;

namespace {

void CheckDrained(KeyDecoder& decoder) {
  while (HasKeyCode(decoder)) {
    if (PopKeyCode(decoder) == 0) {
      if (!HasKeyCode(decoder) || PopKeyCode(decoder) == 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyDecoder decoder;
  uint64_t now = 1000;
  size_t at = 0;
  // Each piece: a length byte, a time gap byte, then that many bytes.
  while (at + 2 <= size) {
    size_t piece = data[at] % 40;
    now += data[at + 1] % 150;
    at += 2;
    if (piece > size - at) piece = size - at;
    FeedBytes(decoder, data + at, piece, now);
    at += piece;
    ExpireKeys(decoder, now);
    int wait = MsUntilExpiry(decoder, now);
    if (wait > static_cast<int>(decoder.escapeDelayMs)) std::abort();
    CheckDrained(decoder);
  }
  ExpireKeys(decoder, now + decoder.escapeDelayMs);
  if (decoder.pendingLength != 0 || decoder.skipping ||
      MsUntilExpiry(decoder, now + decoder.escapeDelayMs) != -1) {
    std::abort();  // something was left undecided
  }
  CheckDrained(decoder);
  return 0;
}
