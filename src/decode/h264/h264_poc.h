// Picture order count of type 0 (H.264 8.2.1.1): the decoder keeps the
// most significant part and the lsb of the previous reference picture, and
// each picture's lsb is placed in the wrap nearest to it.
#pragma once

#include <cstdint>
#include <expected>

#include "decode/video_decode_error.h"

namespace vantorel {

struct H264PocState {
  int32_t prev_msb = 0;
  uint32_t prev_lsb = 0;
};

struct H264Poc {
  int32_t msb = 0;
  int32_t poc = 0;
};

// The picture's POC from its pic_order_cnt_lsb and the lsb width
// (log2_max_pic_order_cnt_lsb_minus4 + 4). A width above 31, an lsb that
// does not fit in it, or a count outside 32 bits is invalid input.
std::expected<H264Poc, VideoDecodeError> h264_picture_order_count(const H264PocState& state,
                                                                  uint32_t lsb, uint32_t lsb_bits);

}  // namespace vantorel
