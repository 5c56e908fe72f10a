/*
 * Picks the H.264 level_idc for a picture size in macroblocks. It walks the table of level limits
 * from lowest to highest and returns the first level whose frame size, side length and decoded
 * picture buffer limits all admit the picture. A picture that no entry admits gets the last
 * entry's level.
 */
#include "encode/h264/h264_level.h"

#include <array>

namespace vantorel {

namespace {

struct LevelLimits {
  uint8_t level_idc;
  uint32_t max_frame_mbs;  // MaxFS
  uint32_t max_dpb_mbs;    // MaxDpbMbs
};

// H.264 Table A-1 from level 3 upward.
constexpr std::array<LevelLimits, 12> kLevels{{
    {30, 1620, 8100},
    {31, 3600, 18000},
    {32, 5120, 20480},
    {40, 8192, 32768},
    {41, 8192, 32768},
    {42, 8704, 34816},
    {50, 22080, 110400},
    {51, 36864, 184320},
    {52, 36864, 184320},
    {60, 139264, 696320},
    {61, 139264, 696320},
    {62, 139264, 696320},
}};

// The sides arrive widened to 64 bits, so the squares and products cannot overflow. Example: 120 x
// 68 macroblocks (8160) fails 3.2 (MaxFS 5120) but passes 4.0, since 8160 <= 8192, 14400 <= 65536,
// and 8160 x 1 frame <= 32768.
bool admits(const LevelLimits& level, uint64_t width, uint64_t height, uint64_t frames) {
  const uint64_t frame = width * height;
  const uint64_t side_squared_limit = uint64_t{8} * level.max_frame_mbs;
  return frame <= level.max_frame_mbs && width * width <= side_squared_limit &&
         height * height <= side_squared_limit && frame * frames <= level.max_dpb_mbs;
}

}  // namespace

uint8_t h264_level_for(uint32_t width_in_mbs, uint32_t height_in_mbs, uint32_t reference_frames) {
  for (const LevelLimits& level : kLevels) {
    if (admits(level, width_in_mbs, height_in_mbs, reference_frames)) return level.level_idc;
  }
  return kLevels.back().level_idc;
}

}  // namespace vantorel
