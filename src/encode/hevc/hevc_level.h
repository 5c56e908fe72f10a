// general_level_idc for a picture size: the lowest HEVC level whose
// maximum luma picture size (and the width and height bound that follows
// from it) admits the picture.
#pragma once

#include <cstdint>

namespace vantorel {

// 30 x the level number (30 for level 1 ... 186 for level 6.2); 255 (level
// 8.5, no picture size limit) for pictures larger than level 6.2 allows.
uint8_t hevc_level_idc(uint32_t width, uint32_t height);

}  // namespace vantorel
