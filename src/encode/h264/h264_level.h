// The level an H.264 stream of a given picture size claims.
#pragma once

#include <cstdint>

namespace vantorel {

// level_idc of the lowest level (3.0 at least) whose frame size limits
// (MaxFS, and width and height each at most sqrt(8 x MaxFS) macroblocks)
// and decoded picture buffer (MaxDpbMbs for `reference_frames` frames)
// admit the picture. A picture beyond every level claims the highest, 6.2.
uint8_t h264_level_for(uint32_t width_in_mbs, uint32_t height_in_mbs,
                       uint32_t reference_frames = 1);

}  // namespace vantorel
