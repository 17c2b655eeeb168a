#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tintwell {
namespace {

std::vector<int> Drain(KeyDecoder& decoder) {
  std::vector<int> codes;
  while (HasKeyCode(decoder)) codes.push_back(PopKeyCode(decoder));
  return codes;
}

// Feeds the pieces 5 ms apart, then lets every timeout run out.
std::vector<int> Decode(const std::vector<std::string>& pieces, KeyDecoder* keep = nullptr) {
  KeyDecoder local;
  KeyDecoder& decoder = keep != nullptr ? *keep : local;
  uint64_t now = 1000;
  for (const std::string& piece : pieces) {
    FeedBytes(decoder, reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), now);
    now += 5;
  }
  ExpireKeys(decoder, now + kEscapeTimeoutMs);
  return Drain(decoder);
}

struct Case {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<int> codes;
};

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
    for (int k = 0; k < 128; ++k) decoder.upperHalf[k] = static_cast<uint16_t>(0x80 + k);
    EXPECT_EQ(Decode(c.pieces, &decoder), c.codes) << c.name;
  }
}

TEST(KeyDecoder, DecidesALoneEscByTheClock) {
  KeyDecoder decoder;
  const uint8_t esc = 0x1b;
  FeedBytes(decoder, &esc, 1, 100);
  EXPECT_FALSE(HasKeyCode(decoder));
  EXPECT_EQ(MsUntilExpiry(decoder, 110), 15);
  ExpireKeys(decoder, 124);
  EXPECT_FALSE(HasKeyCode(decoder)) << "24 ms is not yet long enough";
  ExpireKeys(decoder, 125);
  EXPECT_EQ(Drain(decoder), std::vector<int>{27});
  EXPECT_EQ(MsUntilExpiry(decoder, 200), -1);

  // Esc, then a letter long after it: two keys, not Alt with the letter.
  FeedBytes(decoder, &esc, 1, 300);
  const uint8_t q = 'q';
  FeedBytes(decoder, &q, 1, 400);
  EXPECT_EQ(Drain(decoder), (std::vector<int>{27, 'q'}));

  // An overlong sequence that never ends is given up by the clock too, so
  // the next key is a key and not its end.
  const std::string overlong = "\x1b[" + std::string(40, '1');
  FeedBytes(decoder, reinterpret_cast<const uint8_t*>(overlong.data()), overlong.size(), 450);
  EXPECT_EQ(MsUntilExpiry(decoder, 460), 15);
  ExpireKeys(decoder, 475);
  FeedBytes(decoder, &q, 1, 480);
  EXPECT_EQ(Drain(decoder), std::vector<int>{'q'});

  // An unfinished sequence that times out is swallowed.
  const uint8_t partial[] = {0x1b, '[', '1'};
  FeedBytes(decoder, partial, sizeof partial, 500);
  ExpireKeys(decoder, 600);
  EXPECT_FALSE(HasKeyCode(decoder));
  EXPECT_EQ(MsUntilExpiry(decoder, 600), -1);
}

TEST(KeyDecoder, TheQuitKeyRequestsABreakAndIsNoKey) {
  KeyDecoder decoder;
  EXPECT_EQ(Decode({"a\x1c"
                    "b"},
                   &decoder),
            (std::vector<int>{'a', 'b'}));
  EXPECT_TRUE(decoder.breakRequested);
}

TEST(KeyDecoder, ExtendedKeysNeverLoseTheirSecondHalfWhenTheQueueFills) {
  KeyDecoder decoder;
  std::string many;
  for (int i = 0; i < 200; ++i) many += "\x1b[A";
  std::vector<int> codes = Decode({many}, &decoder);
  ASSERT_EQ(codes.size() % 2, 0u);
  for (size_t i = 0; i < codes.size(); i += 2) {
    EXPECT_EQ(codes[i], 0);
    EXPECT_EQ(codes[i + 1], 0x48);
  }
}

}  // namespace
}  // namespace tintwell
