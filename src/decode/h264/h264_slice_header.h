// The H.264 slice header, read as far as the decoder's subset allows: one
// slice per picture, I and P slices, P slices with one reference and no
// list modification, weighted prediction or CABAC, no adaptive reference
// marking.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "common/bit_reader.h"
#include "decode/h264/h264_parameter_sets.h"
#include "decode/video_decode_error.h"

namespace vantorel {

enum class H264SliceType : uint8_t { P = 0, I = 2 };

struct H264SliceHeader {
  // Where the slice data begins, in bits from the start of the RBSP (the
  // NAL header byte not counted).
  uint64_t bit_position_after_header = 0;
  uint32_t first_mb_in_slice = 0;  // always 0
  uint32_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  uint32_t pic_order_cnt_lsb = 0;
  uint32_t num_ref_idx_l0_active = 0;           // 1 for a P slice, 0 for an I slice
  int32_t slice_qp_delta = 0;                   // 26 + pic_init_qp_minus26 + this is 0 to 51
  int32_t slice_alpha_c0_offset_div2 = 0;       // -6 to 6; 0 when not coded
  int32_t slice_beta_offset_div2 = 0;           // -6 to 6; 0 when not coded
  H264SliceType slice_type = H264SliceType::I;  // slice_type modulo 5
  uint8_t disable_deblocking_filter_idc = 0;    // 0 to 2; 0 when not coded
  uint8_t idr = 0;                              // the NAL unit type is 5
  uint32_t idr_pic_id = 0;                      // IDR slices only
};

// The header of the slice in `rbsp` (a type 1 or 5 NAL unit's RBSP), with
// its NAL unit's nal_ref_idc and IDR flag, read with the stored parameter
// sets. InvalidInput: no SPS or PPS, cut short, a value out of range, a
// pic_parameter_set_id other than the PPS's (found after the whole header is
// read). Unsupported: anything outside the subset above.
std::expected<H264SliceHeader, VideoDecodeError> parse_h264_slice_header(
    std::span<const uint8_t> rbsp, uint8_t nal_ref_idc, bool idr, const std::optional<H264Sps>& sps,
    const std::optional<H264Pps>& pps);

// dec_ref_pic_marking() at the reader's position. IDR: its two flags are read
// and ignored. Otherwise adaptive_ref_pic_marking_mode_flag 1 is
// Unsupported. Out of data: InvalidInput.
std::expected<void, VideoDecodeError> parse_h264_dec_ref_pic_marking(BitReader& r, bool idr);

}  // namespace vantorel
