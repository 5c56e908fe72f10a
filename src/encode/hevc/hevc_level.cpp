#include "encode/hevc/hevc_level.h"

#include <array>

namespace vantorel {
namespace {

struct Level {
  uint8_t idc;
  uint64_t max_luma_ps;
};

// The maximum luma picture sizes of the general tier levels; levels that
// share a size with a lower one (4.1, 5.1, 5.2, 6.1, 6.2) are never the
// lowest that admits a picture and are left out.
constexpr std::array<Level, 8> kLevels{{
    {30, 36864},      // 1
    {60, 122880},     // 2
    {63, 245760},     // 2.1
    {90, 552960},     // 3
    {93, 983040},     // 3.1
    {120, 2228224},   // 4
    {150, 8912896},   // 5
    {180, 35651584},  // 6
}};

constexpr uint8_t kUnlimitedLevelIdc = 255;

}  // namespace

uint8_t hevc_level_idc(uint32_t width, uint32_t height) {
  const uint64_t w = width;
  const uint64_t h = height;
  for (const Level& level : kLevels) {
    // Both sides are also bounded by sqrt(8 x MaxLumaPs).
    if (w * h <= level.max_luma_ps && w * w <= 8 * level.max_luma_ps &&
        h * h <= 8 * level.max_luma_ps) {
      return level.idc;
    }
  }
  return kUnlimitedLevelIdc;
}

}  // namespace vantorel
