/*
 * Tests checked arithmetic that gives an empty result when the true value leaves the type,
 * saturating arithmetic and casts that clamp to the type's bounds, range_fits over offset, length
 * and size, and codec_from_c's mapping of integers to Codec.
 */
#include "common/checked_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/codec.h"

namespace vantorel {
namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

TEST(CheckedMath, DetectsOverflow) {
  EXPECT_EQ(checked_add<uint64_t>(kMax64 - 1, 1), kMax64);
  EXPECT_FALSE(checked_add<uint64_t>(kMax64, 1));
  EXPECT_FALSE(checked_sub<uint32_t>(1, 2));
  // -1 - INT64_MAX is exactly INT64_MIN, the lowest result that fits, so it must not count as
  // overflow.
  EXPECT_EQ(checked_sub<int64_t>(-1, INT64_MAX), INT64_MIN);
  // 12 + 4 * count with a count read from a header.
  EXPECT_FALSE(checked_mul<uint32_t>(4, 0x40000000));
  // 4 * 0x3FFFFFFF = 0xFFFFFFFC fits, while 4 * 0x40000000 = 2^32 would wrap to 0.
  EXPECT_EQ(checked_mul<uint32_t>(4, 0x3FFFFFFF), 0xFFFFFFFCu);
}

TEST(CheckedMath, SaturatesAtTheBounds) {
  EXPECT_EQ(saturating_add<uint64_t>(kMax64 - 10, 1024), kMax64);
  EXPECT_EQ(saturating_add<int64_t>(INT64_MIN + 1, -5), INT64_MIN);
  EXPECT_EQ(saturate_cast<int64_t>(kMax64), INT64_MAX);
  EXPECT_EQ(saturate_cast<int64_t>(uint64_t{1024}), 1024);
  // -1 clamps up to 0, and 70000 clamps down to 65535.
  EXPECT_EQ(saturate_cast<uint16_t>(-1), 0);
  EXPECT_EQ(saturate_cast<uint16_t>(70000), 65535);
}

TEST(CheckedMath, RangeFitsNeverWraps) {
  struct Case {
    uint64_t offset, length, size;
    bool fits;
  };
  // An empty range at the very end fits, but one past it does not. 8 + (kMax64 - 4) wraps to 3 and
  // kMax64 + 1 wraps to 0, so a plain sum would wrongly pass.
  for (const Case c :
       {Case{0, 0, 0, true}, Case{0, 10, 10, true}, Case{10, 0, 10, true}, Case{11, 0, 10, false},
        Case{5, 6, 10, false}, Case{8, kMax64 - 4, 10, false}, Case{kMax64, 1, kMax64, false}}) {
    EXPECT_EQ(range_fits(c.offset, c.length, c.size), c.fits)
        << c.offset << "+" << c.length << " in " << c.size;
  }
}

TEST(Codec, ValuesOutsideTheNumberingAreUnknown) {
  EXPECT_EQ(codec_from_c(0), Codec::H264);
  // 0 through 12 name codecs. Anything from 13 up is Unknown.
  EXPECT_EQ(codec_from_c(12), Codec::Vp8);
  EXPECT_EQ(codec_from_c(13), Codec::Unknown);
  EXPECT_EQ(codec_from_c(255), Codec::Unknown);
  EXPECT_EQ(codec_from_c(256), Codec::Unknown);  // not H.264 through truncation
  EXPECT_EQ(codec_from_c(0x104), Codec::Unknown);
}

}  // namespace
}  // namespace vantorel
