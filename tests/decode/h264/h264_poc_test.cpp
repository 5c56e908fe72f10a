/*
 * Checks picture order count type 0: the new lsb is placed in the msb wrap nearest the previous
 * picture. Widths, lsbs and sums that do not fit are refused.
 */
#include "decode/h264/h264_poc.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantorel {
namespace {

struct PocCase {
  const char* name;
  H264PocState state;
  uint32_t lsb;
  uint32_t bits;
  int32_t msb;
  int32_t poc;
};

TEST(H264PictureOrderCount, PlacesTheLsbInTheNearestWrap) {
  // With 4 bits the lsb wraps at 16, and the half distance is 8. For "wraps forward", 14 − 2 = 12
  // ≥ 8, so msb rises by 16 and POC is 16 + 2 = 18. For "half distance stays", 8 − 0 is not above
  // 8, so msb stays 0.
  const PocCase cases[] = {
      {"same wrap", {0, 4}, 6, 4, 0, 6},
      {"wraps forward", {0, 14}, 2, 4, 16, 18},
      {"wraps backward", {16, 2}, 14, 4, 0, 14},
      {"half distance stays", {0, 0}, 8, 4, 0, 8},
      {"half distance back wraps", {0, 8}, 0, 4, 16, 16},
      {"negative msb", {0, 0}, 12, 4, -16, -4},
  };
  for (const auto& c : cases) {
    const auto poc = h264_picture_order_count(c.state, c.lsb, c.bits);
    ASSERT_TRUE(poc) << c.name;
    EXPECT_EQ(poc->msb, c.msb) << c.name;
    EXPECT_EQ(poc->poc, c.poc) << c.name;
  }
}

TEST(H264PictureOrderCount, RefusesWidthsLsbsAndCountsThatDoNotFit) {
  EXPECT_EQ(h264_picture_order_count({}, 0, 32).error(), VideoDecodeError::InvalidInput);
  EXPECT_EQ(h264_picture_order_count({}, 16, 4).error(), VideoDecodeError::InvalidInput);
  // Here msb + 16 would pass INT32_MAX, and in the next case min − 16 would fall below INT32_MIN.
  const H264PocState high{.prev_msb = std::numeric_limits<int32_t>::max() - 15, .prev_lsb = 14};
  EXPECT_EQ(h264_picture_order_count(high, 2, 4).error(), VideoDecodeError::InvalidInput);
  const H264PocState low{.prev_msb = std::numeric_limits<int32_t>::min(), .prev_lsb = 2};
  EXPECT_EQ(h264_picture_order_count(low, 14, 4).error(), VideoDecodeError::InvalidInput);
}

}  // namespace
}  // namespace vantorel
