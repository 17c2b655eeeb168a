/*
 * Feeds terminal bytes to a KeyDecoder and checks the PC key codes that come out, where a 0
 * announces an extended key and the next code tells which. The time is a number handed in with the
 * calls, so timeouts are tested without sleeping. Most tests follow the same path: feed bytes, let
 * pending ones expire, drain the queue. The last two tests put the queue itself under pressure,
 * first by overfilling it and then by feeding only as much as the decoder asks for.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tintwell {
namespace {

std::vector<int> Drain(KeyDecoder& decoder) {
  // Popping empties the queue, so a later call on the same decoder returns only what came since.
  // An extended key adds two entries.
  std::vector<int> codes;
  while (HasKeyCode(decoder)) codes.push_back(PopKeyCode(decoder));
  return codes;
}

// Feeds the pieces 5 ms apart, then lets every timeout run out.
std::vector<int> Decode(const std::vector<std::string>& pieces, KeyDecoder* keep = nullptr) {
  KeyDecoder local;
  // A caller passes its own decoder to set it up beforehand or to look at its state afterwards;
  // otherwise nothing pending can leak from one case into the next.
  KeyDecoder& decoder = keep != nullptr ? *keep : local;
  uint64_t now = 1000;
  for (const std::string& piece : pieces) {
    FeedBytes(decoder, reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), now);
    now += 5;
  }
  // One piece is fed at 1000, which leaves now at 1005; with the default delay of 100 this expires
  // at 1105, past any deadline set by the last piece. The 5 ms steps stay well under the delay, so
  // split sequences still join.
  ExpireKeys(decoder, now + decoder.escapeDelayMs);
  return Drain(decoder);
}

// The codes are the flat queue contents: {0, 0x48} is one key, {27, 27} is two.
struct Case {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<int> codes;
};

// Two Esc bytes stay undecided until more arrives. A whole sequence after them makes Alt with that
// key, as \x1b\x1b[A gives 0, 0x98; a letter makes the first Esc a key and the second its Alt, as
// \x1b\x1bx gives 27, 0, 0x2D; silence gives 27, 27.
TEST(KeyDecoder, TurnsTerminalBytesIntoPcKeyCodes) {
  const Case cases[] = {
      {"printable ASCII", {"aZ5 ~"}, {'a', 'Z', '5', ' ', '~'}},
      {"control codes as themselves", {"\r\t\x03\x13\x11\x16\b"}, {13, 9, 3, 0x13, 0x11, 0x16, 8}},
      {"DEL is Backspace", {"\x7f"}, {8}},
      {"Ctrl-@ is an extended key", {std::string(1, '\0')}, {0, 0x03}},
      {"lone Esc", {"\x1b"}, {27}},
      {"Esc twice", {"\x1b\x1b"}, {27, 27}},
      {"xterm arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
      {"application arrows", {"\x1bOA\x1bOD"}, {0, 0x48, 0, 0x4B}},
      {"xterm Home and End", {"\x1b[H\x1b[F\x1bOH\x1bOF"}, {0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x4F}},
      {"VT220 editing keys",
       {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~"},
       {0, 0x47, 0, 0x52, 0, 0x53, 0, 0x4F, 0, 0x49, 0, 0x51}},
      {"rxvt Home and End", {"\x1b[7~\x1b[8~"}, {0, 0x47, 0, 0x4F}},
      {"F1-F4, xterm", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E}},
      {"F1-F5, VT220", {"\x1b[11~\x1b[15~"}, {0, 0x3B, 0, 0x3F}},
      {"F6-F12", {"\x1b[17~\x1b[21~\x1b[23~\x1b[24~"}, {0, 0x40, 0, 0x44, 0, 0x85, 0, 0x86}},
      {"F1-F5, Linux console", {"\x1b[[A\x1b[[E"}, {0, 0x3B, 0, 0x3F}},
      {"Shift, Alt, Ctrl with F1, xterm",
       {"\x1b[1;2P\x1b[1;3P\x1b[1;5P"},
       {0, 0x54, 0, 0x68, 0, 0x5E}},
      {"Ctrl-F12 and Alt-F11", {"\x1b[24;5~\x1b[23;3~"}, {0, 0x8A, 0, 0x8B}},
      {"Ctrl and Alt with arrows", {"\x1b[1;5A\x1b[1;3D\x1b[1;5C"}, {0, 0x8D, 0, 0x9B, 0, 0x74}},
      {"Shift with an arrow is the arrow", {"\x1b[1;2B"}, {0, 0x50}},
      {"Ctrl-PgUp, Alt-Delete", {"\x1b[5;5~\x1b[3;3~"}, {0, 0x84, 0, 0xA3}},
      {"rxvt shifted arrows, Ctrl arrows", {"\x1b[a\x1bOc"}, {0, 0x48, 0, 0x74}},
      {"rxvt Ctrl-Delete and shifted F3", {"\x1b[3^\x1b[25~"}, {0, 0x93, 0, 0x56}},
      {"Shift-Tab", {"\x1b[Z"}, {0, 0x0F}},
      {"Alt with letters and digits",
       {"\x1bq\x1bM\x1b"
        "1\x1b"
        "0"},
       {0, 0x10, 0, 0x32, 0, 0x78, 0, 0x81}},
      {"Alt with punctuation is swallowed", {"\x1b.x"}, {'x'}},
      {"UTF-8 in code page 437", {"\xc3\xa9\xe2\x96\x92\xc3\x9f"}, {0x82, 0xB1, 0xE1}},
      {"UTF-8 outside code page 437 is swallowed",
       {"\xe4\xb8\xad"
        "a\xf0\x9f\x98\x80"
        "b"},
       {'a', 'b'}},
      {"a broken UTF-8 character is swallowed",
       {"\xc3"
        "a\x80\xff"
        "b"},
       {'a', 'b'}},
      {"unknown sequences are swallowed whole",
       {"\x1b[99~\x1b[?1;2c\x1b[200~x\x1b[<0;3;4M\x1bOz"},
       {'x'}},
      {"an overlong sequence is swallowed to its end",
       {"\x1b[" + std::string(60, '1') + "~q"},
       {'q'}},
      {"split into pieces", {"\x1b", "[", "1;", "5", "A", "\xe2\x96", "\x92"}, {0, 0x8D, 0xB1}},
      {"split Alt key", {"\x1b", "x"}, {0, 0x2D}},
      {"Esc three times", {"\x1b\x1b\x1b"}, {27, 27, 27}},
      {"Esc, then Alt with a letter", {"\x1b\x1bx"}, {27, 0, 0x2D}},
      // rxvt: Esc before a whole sequence is Alt with that key.
      {"Alt with arrows, rxvt",
       {"\x1b\x1b[A\x1b\x1b[B\x1b\x1b[C\x1b\x1b[D"},
       {0, 0x98, 0, 0xA0, 0, 0x9D, 0, 0x9B}},
      {"Alt with editing keys, rxvt",
       {"\x1b\x1b[7~\x1b\x1b[8~\x1b\x1b[5~\x1b\x1b[6~\x1b\x1b[2~\x1b\x1b[3~"},
       {0, 0x97, 0, 0x9F, 0, 0x99, 0, 0xA1, 0, 0xA2, 0, 0xA3}},
      {"Alt with function keys, rxvt and xterm",
       {"\x1b\x1b[11~\x1b\x1b[24~\x1b\x1bOP\x1b\x1b[[B"},
       {0, 0x68, 0, 0x8C, 0, 0x68, 0, 0x69}},
      {"Alt wins over other modifiers",
       {"\x1b\x1b[a\x1b\x1b[3^\x1b\x1b[1;5A\x1b\x1bOa"},
       {0, 0x98, 0, 0xA3, 0, 0x98, 0, 0x98}},
      {"Alt where the PC has none is swallowed, never Esc",
       {"\x1b\x1b[E\x1b\x1b[Z\x1b\x1b[99~\x1b\x1bOzq"},
       {'q'}},
      {"Alt with keypad Enter", {"\x1b\x1bOM"}, {0, 0xA6}},
      {"Alt with an arrow, split", {"\x1b", "\x1b", "[", "1", "A"}, {0, 0x98}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.pieces), c.codes) << c.name;
}

TEST(KeyDecoder, ReadsAnEightBitLocaleOneByteACharacter) {
  const Case cases[] = {
      {"Latin-1 letters in code page 437", {"\xe9\xdf\xc7"}, {0x82, 0xE1, 0x80}},
      {"what UTF-8 would join are two characters", {"\xc2\xb1"}, {0xF1}},
      {"a character outside code page 437 is swallowed", {"\xc3z"}, {'z'}},
      {"keys by sequence are as ever", {"\x1b[A", "\xb0"}, {0, 0x48, 0xF8}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    decoder.utf8 = false;
    // The table is indexed by byte minus 0x80 and here maps each byte to the same code point,
    // which is Latin-1. Byte 0xE9 is entry 105, holding U+00E9, which code page 437 has at 0x82.
    for (int k = 0; k < 128; ++k) decoder.upperHalf[k] = static_cast<uint16_t>(0x80 + k);
    EXPECT_EQ(Decode(c.pieces, &decoder), c.codes) << c.name;
  }
}

TEST(KeyDecoder, DecidesALoneEscByTheClock) {
  KeyDecoder decoder;
  // The times below are worked out from this default.
  ASSERT_EQ(decoder.escapeDelayMs, 100u);
  const uint8_t esc = 0x1b;
  FeedBytes(decoder, &esc, 1, 100);
  EXPECT_FALSE(HasKeyCode(decoder));
  // Fed at 100, the Esc is due at 200, so 90 ms remain at 110.
  EXPECT_EQ(MsUntilExpiry(decoder, 110), 90);
  ExpireKeys(decoder, 199);
  EXPECT_FALSE(HasKeyCode(decoder)) << "99 ms is not yet long enough";
  // The deadline itself counts as expired: 100 + 100 = 200.
  ExpireKeys(decoder, 200);
  EXPECT_EQ(Drain(decoder), std::vector<int>{27});
  // With nothing pending there is no deadline, and -1 says so.
  EXPECT_EQ(MsUntilExpiry(decoder, 300), -1);

  // Esc, then a letter long after it: two keys, not Alt with the letter.
  FeedBytes(decoder, &esc, 1, 300);
  const uint8_t q = 'q';
  // No ExpireKeys call comes between, so FeedBytes must settle the old Esc itself, at 300 + 100 =
  // 400, before it looks at the new byte.
  FeedBytes(decoder, &q, 1, 400);
  EXPECT_EQ(Drain(decoder), (std::vector<int>{27, 'q'}));

  // An overlong sequence that never ends is given up by the clock too, so
  // the next key is a key and not its end.
  const std::string overlong = "\x1b[" + std::string(40, '1');
  FeedBytes(decoder, reinterpret_cast<const uint8_t*>(overlong.data()), overlong.size(), 450);
  // Bytes being swallowed still hold a deadline: 450 + 100 - 460 = 90.
  EXPECT_EQ(MsUntilExpiry(decoder, 460), 90);
  ExpireKeys(decoder, 550);
  FeedBytes(decoder, &q, 1, 560);
  EXPECT_EQ(Drain(decoder), std::vector<int>{'q'});

  // An unfinished sequence that times out is swallowed.
  const uint8_t partial[] = {0x1b, '[', '1'};
  FeedBytes(decoder, partial, sizeof partial, 600);
  ExpireKeys(decoder, 700);
  EXPECT_FALSE(HasKeyCode(decoder));
  EXPECT_EQ(MsUntilExpiry(decoder, 700), -1);
}

// Each byte of a key fed at its own time, the rest of the timeouts run out.
std::vector<int> DecodeTimed(const std::vector<std::pair<uint64_t, char>>& bytes,
                             uint32_t delayMs = kDefaultEscapeDelayMs) {
  KeyDecoder decoder;
  decoder.escapeDelayMs = delayMs;
  for (const auto& [ms, byte] : bytes) {
    const auto b = static_cast<uint8_t>(byte);
    FeedBytes(decoder, &b, 1, ms);
    // Expiring at the moment of the feed must not disturb a key that is still arriving; only an
    // Esc whose full delay has passed may become a key.
    ExpireKeys(decoder, ms);
  }
  // The list must not be empty, since back() needs a last element.
  ExpireKeys(decoder, bytes.back().first + delayMs);
  return Drain(decoder);
}

TEST(KeyDecoder, ASlowLinkNeverTurnsAKeyIntoEsc) {
  EXPECT_EQ(DecodeTimed({{0, '\x1b'}, {40, '['}, {80, 'A'}}), (std::vector<int>{0, 0x48}))
      << "an arrow whose bytes come 40 ms apart";
  // The whole key takes 120 ms, more than the delay of 100, so the delay can't be counted from the
  // first byte; no single gap exceeds 40 ms.
  EXPECT_EQ(DecodeTimed({{0, '\x1b'}, {40, '\x1b'}, {80, '['}, {120, 'D'}}),
            (std::vector<int>{0, 0x9B}))
      << "Alt with an arrow, as slowly";
  EXPECT_EQ(DecodeTimed({{0, '\x1b'}, {250, '['}, {260, 'A'}}, 300), (std::vector<int>{0, 0x48}))
      << "a longer delay asked for by ESCDELAY";
  // A gap of exactly the delay is already too long, as with the default.
  EXPECT_EQ(DecodeTimed({{0, '\x1b'}, {300, 'q'}}, 300), (std::vector<int>{27, 'q'}))
      << "and still an end to it";
}

TEST(KeyDecoder, ReadsTheEscapeDelayAsCursesDoes) {
  // Only text made up wholly of digits counts: a sign, a leading space or a trailing letter gives
  // the default of 100. Zero is a valid delay, and a number too large to hold becomes 60,000
  // instead of wrapping round.
  const std::pair<const char*, uint32_t> cases[] = {
      {nullptr, 100},
      {"", 100},
      {"0", 0},
      {"25", 25},
      {"1000", 1000},
      {"abc", 100},
      {"10x", 100},
      {"-5", 100},
      {" 5", 100},
      {"60000", 60000},
      {"99999999999999999999", 60000},
  };
  for (const auto& [text, ms] : cases) {
    EXPECT_EQ(EscapeDelayFrom(text), ms) << (text != nullptr ? text : "(unset)");
  }
}

TEST(KeyDecoder, TheQuitKeyRequestsABreakAndIsNoKey) {
  KeyDecoder decoder;
  EXPECT_EQ(Decode({"a\x1c"
                    "b"},
                   &decoder),
            (std::vector<int>{'a', 'b'}));
  // The codes show no trace of the byte 0x1C, so the flag is the only sign of it; the b after it
  // still arrives as a key.
  EXPECT_TRUE(decoder.breakRequested);
}

TEST(KeyDecoder, ExtendedKeysNeverLoseTheirSecondHalfWhenTheQueueFills) {
  KeyDecoder decoder;
  std::string many;
  for (int i = 0; i < 200; ++i) many += "\x1b[A";
  std::vector<int> codes = Decode({many}, &decoder);
  // One piece asks for 400 codes with no draining in between. The number that arrives is left
  // open, but it must be even, and the loop below checks that the halves have not slipped out of
  // step.
  ASSERT_EQ(codes.size() % 2, 0u);
  for (size_t i = 0; i < codes.size(); i += 2) {
    EXPECT_EQ(codes[i], 0);
    EXPECT_EQ(codes[i + 1], 0x48);
  }
}

TEST(KeyDecoder, FedOnlyWhatItWantsItNeverDropsACode) {
  // The costliest input: bytes that make two codes each, sequences left
  // pending at the end of a piece, and Esc pairs.
  std::string input;
  for (int i = 0; i < 2000; ++i) {
    // Each round is 18 bytes that make 19 codes: twelve from the six NULs, one from the letter,
    // and two each from Ctrl-Up, Alt-Down and the last NUL. Ending on a complete key leaves
    // nothing pending, so no expiry is needed.
    input += std::string(6, '\0') + "a\x1b[1;5A\x1b\x1b[B" + std::string(1, '\0');
  }
  std::vector<int> expected;
  {
    KeyDecoder decoder;
    // The reference run drains after each piece, so its queue never builds up. As 7 and 18 share
    // no factor, the cuts move through every position of the round.
    for (size_t at = 0; at < input.size(); at += 7) {
      size_t n = std::min<size_t>(7, input.size() - at);
      FeedBytes(decoder, reinterpret_cast<const uint8_t*>(input.data() + at), n, 1000);
      for (int code : Drain(decoder)) expected.push_back(code);
    }
  }
  KeyDecoder decoder;
  std::vector<int> codes;
  size_t at = 0;
  // The slow reader takes at most five codes a turn, an odd number, so it can stop between the
  // halves of an extended key.
  while (at < input.size()) {
    size_t n = std::min(BytesWanted(decoder), input.size() - at);
    // Zero bytes wanted is fine while codes wait to be read; with an empty queue it would make
    // this loop run forever.
    ASSERT_GT(n + decoder.keys.count, 0u) << "it always wants more once the queue has room";
    FeedBytes(decoder, reinterpret_cast<const uint8_t*>(input.data() + at), n, 1000);
    at += n;
    // A slow reader takes only a few codes between reads.
    for (int i = 0; i < 5 && HasKeyCode(decoder); ++i) codes.push_back(PopKeyCode(decoder));
  }
  // The loop ends with the input, not with the queue, so codes may still be waiting.
  for (int code : Drain(decoder)) codes.push_back(code);
  // Comparing the counts first shows a dropped code as a plain difference in number.
  EXPECT_EQ(codes.size(), expected.size());
  EXPECT_EQ(codes, expected);
}

}  // namespace
}  // namespace tintwell
