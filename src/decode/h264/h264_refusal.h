// The refusals and limits the H.264 header parsers share.
#pragma once

#include <cstdint>
#include <expected>

#include "common/bit_reader.h"
#include "decode/video_decode_error.h"

namespace vantorel::h264 {

// num_ref_idx_l0/l1 counts: at most 32 references (minus1 at most 31).
inline constexpr uint32_t kMaxRefIdxMinus1 = 31;

inline std::unexpected<VideoDecodeError> invalid() {
  return std::unexpected(VideoDecodeError::InvalidInput);
}

// A refusal while reading: once a read failed, the value a refusal rests on
// was never read, so the answer is InvalidInput whatever the value said.
inline std::unexpected<VideoDecodeError> refuse(const BitReader& r, VideoDecodeError kind) {
  return std::unexpected(r.overrun() ? VideoDecodeError::InvalidInput : kind);
}

inline bool in_range(int64_t value, int64_t low, int64_t high) {
  return value >= low && value <= high;
}

}  // namespace vantorel::h264
