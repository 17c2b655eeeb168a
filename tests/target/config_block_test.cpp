/*
 * Checks finding the colour block in a target image, decoding it into settings and encoding it
 * back. FindSignature returns the offset just past the signature, or 0 for no match, and
 * DecodeBlock and EncodeBlock take that value as the block's position. The images are built from
 * filler with text put in at chosen offsets, or from a sample layout, so each expected offset can
 * be worked out from the case itself.
 */
#include "target/config_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sample_target.h"

namespace tintwell {
namespace {

// The length is stored in 16 bits, and the bytes must fit the image's own array. The empty case
// skips memcpy because data() may then be null.
std::unique_ptr<TargetImage> ImageOf(const std::vector<uint8_t>& bytes) {
  auto image = std::make_unique<TargetImage>();
  if (!bytes.empty()) std::memcpy(image->bytes, bytes.data(), bytes.size());
  image->length = static_cast<uint16_t>(bytes.size());
  return image;
}

// Stops at the end of bytes without growing them, so a text put near the end is cut off there.
void Put(std::vector<uint8_t>& bytes, size_t at, const char* text) {
  for (size_t i = 0; text[i] != 0 && at + i < bytes.size(); ++i) bytes[at + i] = text[i];
}

// The last start offset that is too early is length - 500. With 3000 bytes, a match at 2501 gives
// 2501 + 4 = 2505, while one at 2500 gives 0. A match in the last four bytes gives 3000, the
// length itself, which is still a hit.
TEST(FindSignature, SearchesTheLast499StartOffsets) {
  struct Case {
    const char* name;
    uint32_t length;
    std::vector<std::pair<size_t, const char*>> puts;
    uint16_t expected;
  } cases[] = {
      {"shorter than 500", 499, {{100, "IBM-"}}, 0},
      {"empty", 0, {}, 0},
      {"exactly 500, at offset 0", 500, {{0, "IBM-"}}, 0},
      {"exactly 500, at offset 1", 500, {{1, "IBM-"}}, 5},
      {"at length-499", 3000, {{2501, "IBM-"}}, 2505},
      {"at length-500", 3000, {{2500, "IBM-"}}, 0},
      {"two: the lower wins", 3000, {{2800, "IBM-"}, {2700, "IBM-"}}, 2704},
      {"lower case", 3000, {{2800, "ibm-"}}, 0},
      {"partial, another byte", 3000, {{2800, "IBM_"}}, 0},
      {"last four bytes", 3000, {{2996, "IBM-"}}, 3000},
      {"first three in the last three", 3000, {{2997, "IBM"}}, 0},
      {"largest image, near the end", 60001, {{59990, "IBM-"}}, 59994},
      {"largest image, last three", 60001, {{59998, "IBM"}}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = sample::Filler(c.length);
    for (const auto& [at, text] : c.puts) Put(bytes, at, text);
    auto image = ImageOf(bytes);
    EXPECT_EQ(FindSignature(*image, kSignature, image->length), c.expected) << c.name;
  }
}

TEST(FindSignature, NeverMatchesBytesPastTheLength) {
  // A signature in the image beyond the file's length is no file data.
  std::vector<uint8_t> bytes = sample::Filler(1000);
  Put(bytes, 998, "IBM-");
  auto image = ImageOf(bytes);
  image->length = 1000;
  std::memcpy(image->bytes + 998, "IBM-", 4);  // two of its bytes lie past the end
  EXPECT_EQ(FindSignature(*image, kSignature, 1000), 0);
}

// The signature and the length are the caller's: neither is taken as the
// block's own four bytes or the image's length.
TEST(FindSignature, HonoursTheSignatureAndLengthItIsGiven) {
  // No 'I' in the filler: every match below is one of these.
  std::vector<uint8_t> bytes = sample::Filler(3000);
  Put(bytes, 1700, "IBMX");
  Put(bytes, 2600, "IBM-#");
  auto image = ImageOf(bytes);
  struct Case {
    const char* signature;
    uint16_t length;
    uint16_t expected;
  } cases[] = {
      {"IBM-", 3000, 2604}, {"IBM", 3000, 2603}, {"IBM-#", 3000, 2605},
      {"IBM-X", 3000, 0},   {"I", 2000, 1701},   {"IBMX", 2000, 1704},
      {"IBMX", 1704, 1704}, {"IBMX", 1703, 0},   {"IBM-", 2000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindSignature(*image, c.signature, c.length), c.expected)
        << c.signature << " within " << c.length;
  }
}

constexpr uint32_t kLength = 2000;
constexpr uint32_t kStart = 1800;  // the signature's offset
// What FindSignature returns for this block: 1804, just past the four signature bytes.
constexpr uint16_t kPosition = kStart + 4;

std::unique_ptr<TargetImage> BlockImage(const uint8_t (&colors)[8], uint8_t major = 3,
                                        uint8_t minor = 5) {
  sample::BlockLayout layout;
  layout.offset = kStart;
  std::memcpy(layout.colors, colors, 8);
  layout.major = major;
  layout.minor = minor;
  return ImageOf(sample::MakeTarget(kLength, layout));
}

TEST(DecodeBlock, AcceptsOnlyColorBytesUpTo15) {
  struct Case {
    const char* name;
    uint8_t colors[8];
    bool valid;
  } cases[] = {
      {"all 15", {15, 15, 15, 15, 15, 15, 15, 15}, true},
      {"all 0", {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"backgrounds 8..15", {12, 8, 1, 2, 3, 4, 5, 6}, true},
      {"16 in slot 0", {16, 1, 1, 1, 1, 1, 1, 1}, false},
      {"16 in slot 3", {1, 1, 1, 16, 1, 1, 1, 1}, false},
      {"16 in slot 7", {1, 1, 1, 1, 1, 1, 1, 16}, false},
      {"255 in slot 1", {1, 255, 1, 1, 1, 1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    auto image = BlockImage(c.colors, 255, 0);
    ColorSettings settings;
    // The settings start with values that differ from the block's, so a refused block can be seen
    // to leave every field as it was. The version 255.0 shows that the limit of 15 applies to
    // colours alone.
    std::memset(settings.slot, 9, sizeof settings.slot);
    settings.VersionMajor = 42;
    settings.VersionMinor = 43;
    ASSERT_EQ(FindSignature(*image, kSignature, image->length), kPosition);
    EXPECT_EQ(DecodeBlock(*image, kPosition, settings), c.valid) << c.name;
    for (int k = 0; k < kSlotCount; ++k) {
      EXPECT_EQ(settings.slot[k], c.valid ? c.colors[k] : 9) << c.name << " slot " << k;
    }
    EXPECT_EQ(settings.VersionMajor, c.valid ? 255 : 42) << c.name;
    EXPECT_EQ(settings.VersionMinor, c.valid ? 0 : 43) << c.name;
  }
}

// A block takes 24 bytes from the start of its signature: at 1976 it ends exactly at 2000, at 1977
// it would need one byte more. The signature is still found in each case, so the refusal has to
// come from DecodeBlock.
TEST(DecodeBlock, RefusesABlockThatRunsPastTheEndOfTheFile) {
  struct Case {
    uint32_t start;
    bool valid;
  } cases[] = {{kLength - 24, true}, {kLength - 23, false}, {kLength - 4, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = sample::Filler(kLength);
    Put(bytes, c.start, "IBM-");
    // With valid colours throughout, only the length can be the reason for a refusal.
    for (uint32_t i = c.start + 4; i < kLength; ++i) bytes[i] = 1;  // plausible colours
    auto image = ImageOf(bytes);
    uint16_t position = FindSignature(*image, kSignature, image->length);
    ASSERT_EQ(position, c.start + 4);
    ColorSettings settings;
    EXPECT_EQ(DecodeBlock(*image, position, settings), c.valid) << c.start;
  }
}

TEST(EncodeBlock, WritesOnlyTheEightColorBytes) {
  const uint8_t colors[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  auto image = BlockImage(colors);
  const std::vector<uint8_t> loaded(image->bytes, image->bytes + image->length);
  ColorSettings settings;
  ASSERT_TRUE(DecodeBlock(*image, kPosition, settings));

  EncodeBlock(*image, kPosition, settings);
  EXPECT_EQ(std::vector<uint8_t>(image->bytes, image->bytes + image->length), loaded);

  // Every slot takes a different value, so each colour byte has to change, and a change anywhere
  // else shows up as a stray write. Slot 0 goes from 0 to 1 and slot 7 from 7 to 8, at offsets 14
  // and 21 from the signature.
  for (int k = 0; k < kSlotCount; ++k) CycleValue(settings.slot[k], SteppingMaximum(ColorSlot(k)));
  EncodeBlock(*image, kPosition, settings);
  for (uint32_t i = 0; i < kLength; ++i) {
    bool colorByte = i >= kStart + 14 && i <= kStart + 21;
    EXPECT_EQ(image->bytes[i] != loaded[i], colorByte) << "offset " << i;
  }
  EXPECT_EQ(image->bytes[kStart + 14], 1);
  EXPECT_EQ(image->bytes[kStart + 21], 8);
}

}  // namespace
}  // namespace tintwell
