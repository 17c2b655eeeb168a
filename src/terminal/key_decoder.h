// Turns the bytes a terminal sends into the key codes of the PC keyboard:
// a character code, or 0 followed by the key's scan code for keys that have
// no character. Pure: the caller feeds bytes with the time they came and
// asks for expiry, so every decision can be tested without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/console_core.h"

namespace tintwell {

// How long a lone Esc waits for the rest of a sequence, unless ESCDELAY says
// otherwise: long enough for a key's bytes to cross a slow remote link.
inline constexpr uint32_t kDefaultEscapeDelayMs = 100;
inline constexpr uint32_t kMaxEscapeDelayMs = 60000;

struct KeyDecoder {
  uint8_t pending[32] = {};  // an unfinished sequence
  size_t pendingLength = 0;
  bool skipping = false;  // swallowing an overlong sequence to its end
  uint64_t lastByteMs = 0;
  uint32_t escapeDelayMs = kDefaultEscapeDelayMs;
  KeyQueue keys;                // decoded codes
  bool breakRequested = false;  // the quit key, Ctrl-\, stands for Ctrl-Break
  // false: each byte a character of the locale's 8-bit set, whose upper
  // half holds these code points (0: the byte stands for none).
  bool utf8 = true;
  uint16_t upperHalf[128] = {};
};

// ESCDELAY as curses reads it: milliseconds in decimal; the default when
// absent or not a number, the cap when larger.
uint32_t EscapeDelayFrom(const char* text);

// How many bytes may be fed without the queue overflowing: a byte makes at
// most two codes, and so may each byte still pending.
size_t BytesWanted(const KeyDecoder& decoder);

void FeedBytes(KeyDecoder& decoder, const uint8_t* bytes, size_t length, uint64_t nowMs);
// Settles an unfinished sequence once it has waited long enough.
void ExpireKeys(KeyDecoder& decoder, uint64_t nowMs);
// Milliseconds until ExpireKeys has something to settle; -1 when nothing waits.
int MsUntilExpiry(const KeyDecoder& decoder, uint64_t nowMs);

bool HasKeyCode(const KeyDecoder& decoder);
uint8_t PeekKeyCode(const KeyDecoder& decoder);  // 0 when none waits
uint8_t PopKeyCode(KeyDecoder& decoder);
void DiscardKeyCodes(KeyDecoder& decoder);

}  // namespace tintwell
