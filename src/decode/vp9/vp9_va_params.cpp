/*
 * Fills the VA-API VP9 picture and slice parameters from a parsed header, after range checks that
 * let every narrowing cast below keep its value.
 */
#include "decode/vp9/vp9_va_params.h"

#include <cstdint>

namespace vantorel {

DecodeResult build_vp9_va_params(const Vp9FrameHeader& h,
                                 const std::array<VASurfaceID, 8>& references,
                                 std::size_t payload_size, Vp9VaParams& out) {
  // payload_size is compared with header_bytes before the subtraction, so the unsigned difference
  // never wraps.
  if (h.width > 0xFFFF || h.height > 0xFFFF || h.header_bytes > 0xFF ||
      payload_size < h.header_bytes || payload_size - h.header_bytes > UINT32_MAX) {
    return std::unexpected(VideoDecodeError::InvalidInput);
  }
  // Reset first, so every field not set below is zero.
  out = Vp9VaParams{};
  VADecPictureParameterBufferVP9& p = out.picture;
  p.frame_width = uint16_t(h.width);
  p.frame_height = uint16_t(h.height);
  for (std::size_t i = 0; i < 8; ++i) p.reference_frames[i] = references[i];
  auto& f = p.pic_fields.bits;
  // Fixed 4:2:0, profile 0 and 8 bits, matching the parser's subset; show_frame 1 and intra_only 0
  // hold because hidden frames are refused.
  f.subsampling_x = 1;
  f.subsampling_y = 1;
  f.frame_type = h.key_frame ? 0 : 1;
  f.show_frame = 1;
  f.error_resilient_mode = h.error_resilient_mode;
  f.intra_only = 0;
  f.allow_high_precision_mv = h.allow_high_precision_mv;
  f.mcomp_filter_type = uint32_t(h.interp_filter);
  f.frame_parallel_decoding_mode = h.frame_parallel_decoding_mode;
  f.reset_frame_context = h.reset_frame_context;
  f.refresh_frame_context = h.refresh_frame_context;
  f.frame_context_idx = h.frame_context_idx;
  f.last_ref_frame = h.ref_frame_idx[kVp9Last];
  f.last_ref_frame_sign_bias = h.ref_frame_sign_bias[kVp9Last];
  f.golden_ref_frame = h.ref_frame_idx[kVp9Golden];
  f.golden_ref_frame_sign_bias = h.ref_frame_sign_bias[kVp9Golden];
  f.alt_ref_frame = h.ref_frame_idx[kVp9AltRef];
  f.alt_ref_frame_sign_bias = h.ref_frame_sign_bias[kVp9AltRef];
  p.filter_level = h.loop_filter_level;
  p.sharpness_level = h.loop_filter_sharpness;
  p.frame_header_length_in_bytes = uint8_t(h.header_bytes);
  p.first_partition_size = h.header_size_in_bytes;
  p.profile = 0;
  p.bit_depth = 8;

  // The slice is the payload after the uncompressed header: a 1000-byte payload with a 19-byte
  // header gives size 981 at offset 19.
  out.slice.slice_data_size = uint32_t(payload_size - h.header_bytes);
  out.slice.slice_data_offset = uint32_t(h.header_bytes);
  out.slice.slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
  return {};
}

}  // namespace vantorel
