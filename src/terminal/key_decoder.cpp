#include "terminal/key_decoder.h"

#include "screen/cp437.h"
#include "terminal/pc_keys.h"

namespace tintwell {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kQuitKey = 0x1C;  // Ctrl-backslash

using namespace pc;  // the PC's key codes

// Other scan codes of the PC keyboard.
enum OtherScan : uint8_t {
  kShiftTab = 0x0F,
  kCtrlAt = 0x03,
  kAltKeypadEnter = 0xA6,
};

// Alt with a letter or a digit.
uint8_t AltScan(uint8_t c) {
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x78 + c - '1');
  if (c == '0') return 0x81;
  return 0;
}

// The xterm modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
Modifier ModifierOf(int parameter) {
  if (parameter < 2) return kPlain;
  int bits = parameter - 1;
  if (bits & 4) return kCtrl;
  if (bits & 2) return kAlt;
  return kShift;
}

void Push(KeyDecoder& decoder, uint8_t code) {
  PushKey(decoder.keys, code);
}

void PushExtended(KeyDecoder& decoder, uint8_t scan) {
  if (scan == 0) return;  // no such key on the PC: swallowed
  PushExtendedKey(decoder.keys, scan);
}

// What a prefix of the pending bytes makes.
enum class Outcome { NeedMore, Done };

struct Parsed {
  Outcome outcome;
  size_t used;  // bytes consumed when done
};

// Parameters of a control sequence: up to two numbers.
struct Parameters {
  int first = -1;
  int second = -1;
};

Parameters ReadParameters(const uint8_t* p, size_t n) {
  Parameters result;
  int* slot = &result.first;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] >= '0' && p[i] <= '9') {
      if (*slot < 0) *slot = 0;
      if (*slot < 1000) *slot = *slot * 10 + (p[i] - '0');
    } else if (p[i] == ';') {
      if (slot == &result.second) return result;
      slot = &result.second;
    }
  }
  return result;
}

// Keys whose sequences end in a letter, alike after CSI and SS3: arrows,
// Home, End, the keypad centre, F1-F4; 0 for any other letter.
uint8_t LetterKey(uint8_t final, Modifier modifier) {
  switch (final) {
    case 'A': return NavigationScan(kUp, modifier);
    case 'B': return NavigationScan(kDown, modifier);
    case 'C': return NavigationScan(kRight, modifier);
    case 'D': return NavigationScan(kLeft, modifier);
    case 'H': return NavigationScan(kHome, modifier);
    case 'F': return NavigationScan(kEnd, modifier);
    case 'E':
    case 'G': return NavigationScan(kCenter, modifier);
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return FunctionScan(final - 'P' + 1, modifier);
    default: return 0;
  }
}

// rxvt's arrows with a lower-case final: shifted after CSI, with Ctrl after SS3.
uint8_t RxvtArrow(uint8_t final, Modifier modifier) {
  constexpr uint8_t kArrows[] = {kUp, kDown, kRight, kLeft};
  return NavigationScan(kArrows[final - 'a'], modifier);
}

// An Esc before a whole sequence is Alt, whatever else the sequence says.
void DecodeCsi(KeyDecoder& decoder, const uint8_t* params, size_t n, uint8_t final, bool alt) {
  for (size_t i = 0; i < n; ++i) {
    // Private or intermediate bytes mark reports and mouse events: not keys.
    if (params[i] != ';' && (params[i] < '0' || params[i] > '9')) return;
  }
  Parameters p = ReadParameters(params, n);
  Modifier modifier = alt ? kAlt : ModifierOf(p.second);
  if (uint8_t scan = LetterKey(final, modifier)) {
    PushExtended(decoder, scan);
    return;
  }
  if (final == 'Z' && !alt) PushExtended(decoder, kShiftTab);
  if (final >= 'a' && final <= 'd') PushExtended(decoder, RxvtArrow(final, alt ? kAlt : kShift));
  if (final != '~' && final != '^' && final != '$' && final != '@') return;
  // rxvt marks Ctrl with '^', Shift with '$', both with '@'.
  if (final == '^' || final == '@') modifier = kCtrl;
  if (final == '$') modifier = kShift;
  if (alt) modifier = kAlt;
  switch (p.first) {
    case 1:
    case 7: PushExtended(decoder, NavigationScan(kHome, modifier)); return;
    case 2: PushExtended(decoder, NavigationScan(kInsert, modifier)); return;
    case 3: PushExtended(decoder, NavigationScan(kDelete, modifier)); return;
    case 4:
    case 8: PushExtended(decoder, NavigationScan(kEnd, modifier)); return;
    case 5: PushExtended(decoder, NavigationScan(kPgUp, modifier)); return;
    case 6: PushExtended(decoder, NavigationScan(kPgDn, modifier)); return;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: PushExtended(decoder, FunctionScan(p.first - 10, modifier)); return;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: PushExtended(decoder, FunctionScan(p.first - 11, modifier)); return;
    case 23:
    case 24: PushExtended(decoder, FunctionScan(p.first - 12, modifier)); return;
    // rxvt and VT220: F13..F20 are the shifted F3..F10.
    case 25:
    case 26: PushExtended(decoder, FunctionScan(p.first - 22, kShift)); return;
    case 28:
    case 29: PushExtended(decoder, FunctionScan(p.first - 23, kShift)); return;
    case 31:
    case 32:
    case 33:
    case 34: PushExtended(decoder, FunctionScan(p.first - 24, kShift)); return;
    default: return;
  }
}

void DecodeSs3(KeyDecoder& decoder, uint8_t final, bool alt) {
  if (uint8_t scan = LetterKey(final, alt ? kAlt : kPlain)) PushExtended(decoder, scan);
  if (final >= 'a' && final <= 'd') PushExtended(decoder, RxvtArrow(final, alt ? kAlt : kCtrl));
  // Keypad Enter in application mode; with Alt, the PC's Alt with keypad Enter.
  if (final == 'M') {
    if (alt) {
      PushExtended(decoder, kAltKeypadEnter);
    } else {
      Push(decoder, 13);
    }
  }
}

// A sequence that begins with ESC [ or ESC O, at p.
Parsed DecodeSequence(KeyDecoder& decoder, const uint8_t* p, size_t n, bool alt) {
  if (p[1] == '[') {
    // Linux console function keys: ESC [ [ A .. E.
    if (n >= 3 && p[2] == '[') {
      if (n < 4) return {Outcome::NeedMore, 0};
      if (p[3] >= 'A' && p[3] <= 'E') {
        PushExtended(decoder, FunctionScan(p[3] - 'A' + 1, alt ? kAlt : kPlain));
      }
      return {Outcome::Done, 4};
    }
    for (size_t i = 2; i < n; ++i) {
      if (p[i] >= 0x40 && p[i] <= 0x7E) {
        DecodeCsi(decoder, p + 2, i - 2, p[i], alt);
        return {Outcome::Done, i + 1};
      }
      if (p[i] < 0x20 || p[i] > 0x3F) return {Outcome::Done, i};  // broken: swallow up to here
    }
    return {Outcome::NeedMore, 0};
  }
  if (n < 3) return {Outcome::NeedMore, 0};
  DecodeSs3(decoder, p[2], alt);
  return {Outcome::Done, 3};
}

size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes one key from the start of p[0..n).
Parsed DecodeOne(KeyDecoder& decoder, const uint8_t* p, size_t n) {
  uint8_t b = p[0];
  if (b == kEsc) {
    if (n < 2) return {Outcome::NeedMore, 0};
    uint8_t next = p[1];
    if (next == '[' || next == 'O') return DecodeSequence(decoder, p, n, false);
    // rxvt sends Alt with an extended key as Esc before the key's sequence:
    // that is the key with Alt, never the Esc key.
    if (next == kEsc) {
      if (n < 3) return {Outcome::NeedMore, 0};
      if (p[2] == '[' || p[2] == 'O') {
        Parsed parsed = DecodeSequence(decoder, p + 1, n - 1, true);
        if (parsed.outcome == Outcome::Done) ++parsed.used;
        return parsed;
      }
    }
    // Esc, then a key of its own: Esc again, a control key or a character.
    if (next < 0x20 || next >= 0x80) {
      Push(decoder, kEsc);
      return {Outcome::Done, 1};
    }
    // Alt with a key: only letters and digits have a PC scan code.
    PushExtended(decoder, AltScan(next));
    return {Outcome::Done, 2};
  }
  if (b == 0x7F) {
    Push(decoder, 8);  // Backspace, whichever byte the terminal sends
    return {Outcome::Done, 1};
  }
  if (b == 0) {
    PushExtended(decoder, kCtrlAt);  // Ctrl-@ has no character on the PC
    return {Outcome::Done, 1};
  }
  if (b == kQuitKey) {
    decoder.breakRequested = true;
    return {Outcome::Done, 1};
  }
  if (b < 0x80) {
    Push(decoder, b);
    return {Outcome::Done, 1};
  }
  if (!decoder.utf8) {
    int byte = UnicodeToCp437(decoder.upperHalf[b - 0x80]);
    if (byte >= 0) Push(decoder, static_cast<uint8_t>(byte));
    return {Outcome::Done, 1};
  }
  size_t length = Utf8Length(b);
  if (length == 0) return {Outcome::Done, 1};  // not the start of a character
  for (size_t i = 1; i < length && i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {Outcome::Done, i};  // broken character
  }
  if (n < length) return {Outcome::NeedMore, 0};
  uint32_t point = b & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) point = (point << 6) | (p[i] & 0x3F);
  int byte = UnicodeToCp437(point);
  if (byte >= 0) Push(decoder, static_cast<uint8_t>(byte));
  return {Outcome::Done, length};
}

void Drop(KeyDecoder& decoder, size_t used) {
  for (size_t i = used; i < decoder.pendingLength; ++i) {
    decoder.pending[i - used] = decoder.pending[i];
  }
  decoder.pendingLength -= used;
}

void DecodePending(KeyDecoder& decoder) {
  while (decoder.pendingLength > 0) {
    if (decoder.skipping) {
      // The rest of an overlong control sequence, up to its final byte.
      uint8_t b = decoder.pending[0];
      Drop(decoder, 1);
      // A final byte, or a byte that cannot be in a sequence, ends it.
      decoder.skipping = b >= 0x20 && b < 0x40;
      continue;
    }
    Parsed parsed = DecodeOne(decoder, decoder.pending, decoder.pendingLength);
    if (parsed.outcome == Outcome::NeedMore) {
      if (decoder.pendingLength < sizeof decoder.pending) return;
      // Longer than any key: swallow it whole.
      decoder.skipping = decoder.pending[0] == kEsc && decoder.pending[1] == '[';
      decoder.pendingLength = 0;
      return;
    }
    Drop(decoder, parsed.used);
  }
}

// An overlong sequence being skipped waits for its end like pending bytes do.
bool Unfinished(const KeyDecoder& decoder) {
  return decoder.pendingLength > 0 || decoder.skipping;
}

}  // namespace

void FeedBytes(KeyDecoder& decoder, const uint8_t* bytes, size_t length, uint64_t nowMs) {
  ExpireKeys(decoder, nowMs);  // what waited too long is no part of these bytes
  for (size_t i = 0; i < length; ++i) {
    decoder.pending[decoder.pendingLength++] = bytes[i];
    decoder.lastByteMs = nowMs;
    if (decoder.pendingLength == sizeof decoder.pending || i + 1 == length) DecodePending(decoder);
  }
}

uint32_t EscapeDelayFrom(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultEscapeDelayMs;
  uint32_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kDefaultEscapeDelayMs;
    value = value * 10 + static_cast<uint32_t>(*c - '0');
    if (value > kMaxEscapeDelayMs) value = kMaxEscapeDelayMs;
  }
  return value;
}

size_t BytesWanted(const KeyDecoder& decoder) {
  size_t reserved = decoder.keys.count + 2 * decoder.pendingLength;
  if (reserved >= sizeof decoder.keys.codes) return 0;
  return (sizeof decoder.keys.codes - reserved) / 2;
}

void ExpireKeys(KeyDecoder& decoder, uint64_t nowMs) {
  if (!Unfinished(decoder) || nowMs - decoder.lastByteMs < decoder.escapeDelayMs) return;
  // Esc alone, or Esc twice, is that many Esc keys; anything else unfinished
  // is swallowed.
  bool escapes = !decoder.skipping;
  for (size_t i = 0; i < decoder.pendingLength; ++i)
    escapes = escapes && decoder.pending[i] == kEsc;
  if (escapes) {
    for (size_t i = 0; i < decoder.pendingLength; ++i) Push(decoder, kEsc);
  }
  decoder.pendingLength = 0;
  decoder.skipping = false;
}

int MsUntilExpiry(const KeyDecoder& decoder, uint64_t nowMs) {
  if (!Unfinished(decoder)) return -1;
  uint64_t waited = nowMs - decoder.lastByteMs;
  return waited >= decoder.escapeDelayMs ? 0 : static_cast<int>(decoder.escapeDelayMs - waited);
}

bool HasKeyCode(const KeyDecoder& decoder) {
  return decoder.keys.count > 0;
}

uint8_t PeekKeyCode(const KeyDecoder& decoder) {
  return PeekKey(decoder.keys);
}

uint8_t PopKeyCode(KeyDecoder& decoder) {
  return PopKey(decoder.keys);
}

void DiscardKeyCodes(KeyDecoder& decoder) {
  ClearKeys(decoder.keys);
  decoder.pendingLength = 0;
  decoder.skipping = false;
}

}  // namespace tintwell
