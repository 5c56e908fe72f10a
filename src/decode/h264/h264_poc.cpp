/*
 * Computes the type 0 picture order count, placing each lsb in the wrap closest to the previous
 * reference picture's lsb.
 */
#include "decode/h264/h264_poc.h"

#include <limits>

namespace vantorel {

std::expected<H264Poc, VideoDecodeError> h264_picture_order_count(const H264PocState& state,
                                                                  uint32_t lsb, uint32_t lsb_bits) {
  if (lsb_bits > 31) return std::unexpected(VideoDecodeError::InvalidInput);
  const int64_t max_lsb = int64_t{1} << lsb_bits;
  if (lsb >= max_lsb) return std::unexpected(VideoDecodeError::InvalidInput);
  const int64_t prev_lsb = state.prev_lsb;
  const int64_t cur = lsb;
  int64_t msb = state.prev_msb;
  // Example with a 4-bit lsb (max 16): prev 14 and lsb 1 differ by 13, which is at least 8, so msb
  // grows by 16. Prev 1 and lsb 14 lower msb by 16.
  if (cur < prev_lsb && prev_lsb - cur >= max_lsb / 2) {
    msb += max_lsb;
  } else if (cur > prev_lsb && cur - prev_lsb > max_lsb / 2) {
    msb -= max_lsb;
  }
  const int64_t poc = msb + cur;
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  if (msb < lo || msb > hi || poc < lo || poc > hi) {
    return std::unexpected(VideoDecodeError::InvalidInput);
  }
  return H264Poc{.msb = static_cast<int32_t>(msb), .poc = static_cast<int32_t>(poc)};
}

}  // namespace vantorel
