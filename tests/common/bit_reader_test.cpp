#include "common/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {
namespace {

// Bytes holding the bits written as '0'/'1' characters, zero-padded at the
// end to a whole byte.
std::vector<uint8_t> bits(std::string_view text) {
  std::vector<uint8_t> out((text.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
  }
  return out;
}

TEST(BitReader, ReadsAnyWidthAtAnyOffsetLikeBitByBit) {
  const std::vector<uint8_t> bytes = {0xA5, 0x3C, 0xFF, 0x00, 0x81, 0x7E, 0x12, 0xEF};
  for (unsigned offset = 0; offset <= 32; ++offset) {
    for (unsigned width = 0; width <= 32; ++width) {
      BitReader r(bytes);
      r.skip_bits(offset);
      uint64_t expected = 0;
      for (unsigned i = offset; i < offset + width; ++i) {
        expected = expected << 1 | ((bytes[i / 8] >> (7 - i % 8)) & 1);
      }
      EXPECT_EQ(r.read_bits(width), expected) << "offset " << offset << " width " << width;
      EXPECT_EQ(r.bit_position(), offset + width);
      EXPECT_FALSE(r.overrun());
    }
  }
}

TEST(BitReader, ReadsExpGolombCodes) {
  struct Case {
    std::string code;
    uint32_t value;
  };
  const Case cases[] = {
      {"1", 0},
      {"010", 1},
      {"011", 2},
      {"00100", 3},
      {"0001000", 7},
      {"000010001", 16},
      // 31 leading zeros: the largest value that fits.
      {std::string(31, '0') + std::string(32, '1'), 0xFFFFFFFE},
  };
  for (const Case& c : cases) {
    // A marker bit behind the code shows the reader stopped at its end.
    const auto bytes = bits(c.code + "1");
    BitReader r(bytes);
    EXPECT_EQ(r.read_ue(), c.value) << c.code;
    EXPECT_EQ(r.bit_position(), c.code.size()) << c.code;
    EXPECT_TRUE(r.read_bit()) << c.code;
    EXPECT_FALSE(r.overrun()) << c.code;
  }
}

TEST(BitReader, ReadsSignedExpGolombCodes) {
  struct Case {
    std::string code;
    int32_t value;
  };
  const Case cases[] = {
      {"1", 0},
      {"010", 1},
      {"011", -1},
      {"00100", 2},
      {"00101", -2},
      {"0001000", 4},
      // Code 2^32 - 3 and 2^32 - 2: the largest magnitudes.
      {std::string(31, '0') + std::string(31, '1') + "0", 2147483647},
      {std::string(31, '0') + std::string(32, '1'), -2147483647},
  };
  for (const Case& c : cases) {
    const auto bytes = bits(c.code + "1");
    BitReader r(bytes);
    EXPECT_EQ(r.read_se(), c.value) << c.code;
    EXPECT_EQ(r.bit_position(), c.code.size()) << c.code;
    EXPECT_FALSE(r.overrun()) << c.code;
  }
}

TEST(BitReader, ExpGolombCodeTooLongForThirtyTwoBitsIsAnOverflowAfterItsZeros) {
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (const bool is_signed : {false, true}) {
    BitReader r(bytes);
    EXPECT_EQ(is_signed ? uint32_t(r.read_se()) : r.read_ue(), 0u);
    EXPECT_TRUE(r.overrun());
    EXPECT_EQ(r.error(), BitReadError::ExpGolombOverflow);
    EXPECT_EQ(r.bit_position(), 32u);
    // The first failure stays the one reported.
    r.skip_bits(1000);
    EXPECT_EQ(r.error(), BitReadError::ExpGolombOverflow);
  }
}

TEST(BitReader, FailuresBeforeAndAtTheEndReportEndOfData) {
  const std::vector<uint8_t> bytes = {0x80};
  BitReader r(bytes);
  EXPECT_EQ(r.error(), std::nullopt);
  EXPECT_EQ(r.read_bits(0), 0u);
  EXPECT_EQ(r.bit_position(), 0u);
  EXPECT_EQ(r.read_bits(8), 0x80u);
  EXPECT_EQ(r.error(), std::nullopt);
  EXPECT_EQ(r.read_bits(1), 0u);
  EXPECT_EQ(r.error(), BitReadError::EndOfData);
  EXPECT_EQ(r.bit_position(), 8u);
  // 31 zeros running into the end: end of data, not an overflow.
  const std::vector<uint8_t> zeros = {0x00, 0x00, 0x00};
  BitReader z(zeros);
  EXPECT_EQ(z.read_se(), 0);
  EXPECT_EQ(z.error(), BitReadError::EndOfData);
}

TEST(BitReader, ReadsPastTheEndSetAStickyOverrunAndYieldZero) {
  const std::vector<uint8_t> bytes = {0xFF, 0xFF};
  {
    BitReader r(bytes);
    EXPECT_EQ(r.read_bits(12), 0xFFFu);
    EXPECT_EQ(r.read_bits(5), 0u);  // only 4 left
    EXPECT_TRUE(r.overrun());
    EXPECT_EQ(r.bits_left(), 0u);
    EXPECT_FALSE(r.read_bit());
    EXPECT_EQ(r.read_bits(0), 0u);
    EXPECT_TRUE(r.overrun());
  }
  {
    BitReader r(bytes);
    r.skip_bits(16);
    EXPECT_FALSE(r.overrun());
    EXPECT_FALSE(r.read_bit());
    EXPECT_TRUE(r.overrun());
  }
  {
    BitReader r(bytes);
    r.skip_bits(SIZE_MAX);
    EXPECT_TRUE(r.overrun());
  }
  {
    // A code whose suffix is cut off, and one that is all zeros to the end.
    const auto cut = bits("0000011");  // one byte: five zeros, the 1, two of five suffix bits
    BitReader r(cut);
    EXPECT_EQ(r.read_ue(), 0u);
    EXPECT_TRUE(r.overrun());
    const std::vector<uint8_t> zeros = {0x00};
    BitReader z(zeros);
    EXPECT_EQ(z.read_ue(), 0u);
    EXPECT_TRUE(z.overrun());
  }
  {
    BitReader r(std::span<const uint8_t>{});
    EXPECT_EQ(r.read_bits(1), 0u);
    EXPECT_TRUE(r.overrun());
  }
}

}  // namespace
}  // namespace vantorel
