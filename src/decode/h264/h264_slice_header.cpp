/*
 * Reads an H.264 slice header field by field with the SPS and PPS the caller supplies, refusing
 * each feature outside the decoder's subset as soon as its field is read. The SPS gives the
 * frame_num and POC lsb widths. PPS flags decide whether the bottom POC delta, the redundant count
 * and the deblocking fields are present. Reference marking goes through
 * parse_h264_dec_ref_pic_marking, whose errors pass straight through.
 */
#include "decode/h264/h264_slice_header.h"

#include "decode/h264/h264_refusal.h"

namespace vantorel {
namespace {

using h264::in_range;
using h264::invalid;
using h264::kMaxRefIdxMinus1;
using h264::refuse;

constexpr uint32_t kMaxSliceType = 9;
constexpr uint32_t kMaxRedundantPicCnt = 127;
constexpr uint32_t kMaxDeblockingFilterIdc = 2;
constexpr int32_t kMaxSliceQp = 51;

}  // namespace

std::expected<void, VideoDecodeError> parse_h264_dec_ref_pic_marking(BitReader& r, bool idr) {
  if (idr) {
    r.read_bit();             // no_output_of_prior_pics_flag
    r.read_bit();             // long_term_reference_flag
  } else if (r.read_bit()) {  // adaptive_ref_pic_marking_mode_flag
    return refuse(r, VideoDecodeError::Unsupported);
  }
  if (r.overrun()) return invalid();
  return {};
}

std::expected<H264SliceHeader, VideoDecodeError> parse_h264_slice_header(
    std::span<const uint8_t> rbsp, uint8_t nal_ref_idc, bool idr, const std::optional<H264Sps>& sps,
    const std::optional<H264Pps>& pps) {
  if (!sps || !pps) return invalid();
  BitReader r(rbsp);
  H264SliceHeader h;
  h.idr = idr;
  h.first_mb_in_slice = r.read_ue();
  // Only slices starting at macroblock 0 are accepted; a read that ran out counts as InvalidInput
  // instead.
  if (h.first_mb_in_slice != 0) return refuse(r, VideoDecodeError::Unsupported);
  const uint32_t slice_type = r.read_ue();
  if (r.overrun() || slice_type > kMaxSliceType) return invalid();
  // Types 5 to 9 repeat 0 to 4, so after the modulo only P (0) and I (2) remain.
  if (slice_type % 5 != 0 && slice_type % 5 != 2)
    return std::unexpected(VideoDecodeError::Unsupported);
  h.slice_type = H264SliceType(slice_type % 5);
  const bool p_slice = h.slice_type == H264SliceType::P;
  if (p_slice && (pps->weighted_pred_flag || pps->entropy_coding_mode_flag)) {
    return std::unexpected(VideoDecodeError::Unsupported);
  }
  h.pic_parameter_set_id = r.read_ue();
  h.frame_num = r.read_bits(sps->frame_num_bits());
  if (idr) h.idr_pic_id = r.read_ue();
  h.pic_order_cnt_lsb = r.read_bits(sps->pic_order_cnt_lsb_bits());
  if (pps->bottom_field_pic_order_in_frame_present_flag) {
    r.read_se();  // delta_pic_order_cnt_bottom
  }
  if (pps->redundant_pic_cnt_present_flag) {
    const uint32_t redundant_pic_cnt = r.read_ue();
    if (r.overrun() || redundant_pic_cnt > kMaxRedundantPicCnt) return invalid();
    if (redundant_pic_cnt != 0) return std::unexpected(VideoDecodeError::Unsupported);
  }
  if (p_slice) {
    h.num_ref_idx_l0_active = pps->num_ref_idx_l0_default_active;
    if (r.read_bit()) {  // num_ref_idx_active_override_flag
      const uint32_t minus1 = r.read_ue();
      if (r.overrun() || minus1 > kMaxRefIdxMinus1) return invalid();
      h.num_ref_idx_l0_active = minus1 + 1;
    }
    // Only a single list-0 reference is accepted, whether it came from the PPS default or the
    // override.
    if (h.num_ref_idx_l0_active != 1) return refuse(r, VideoDecodeError::Unsupported);
    if (r.read_bit()) {  // ref_pic_list_modification_flag_l0
      return refuse(r, VideoDecodeError::Unsupported);
    }
  }
  // Non-reference pictures carry no dec_ref_pic_marking.
  if (nal_ref_idc != 0) {
    if (auto marking = parse_h264_dec_ref_pic_marking(r, idr); !marking) {
      return std::unexpected(marking.error());
    }
  }
  h.slice_qp_delta = r.read_se();
  // The sum is taken in 64 bits because slice_qp_delta can be any value read_se returns. Example:
  // pic_init_qp_minus26 0 with delta 30 gives 56, which fails.
  const int64_t slice_qp = 26 + int64_t{pps->pic_init_qp_minus26} + h.slice_qp_delta;
  if (r.overrun() || slice_qp < 0 || slice_qp > kMaxSliceQp) return invalid();
  if (pps->deblocking_filter_control_present_flag) {
    const uint32_t idc = r.read_ue();
    if (r.overrun() || idc > kMaxDeblockingFilterIdc) return invalid();
    h.disable_deblocking_filter_idc = uint8_t(idc);
    // idc 1 turns the filter off and codes no offsets, so they stay 0.
    if (idc != 1) {
      h.slice_alpha_c0_offset_div2 = r.read_se();
      h.slice_beta_offset_div2 = r.read_se();
      if (r.overrun() || !in_range(h.slice_alpha_c0_offset_div2, -6, 6) ||
          !in_range(h.slice_beta_offset_div2, -6, 6)) {
        return invalid();
      }
    }
  }
  if (r.overrun()) return invalid();
  h.bit_position_after_header = r.bit_position();
  // The id is compared only after the whole header was read using the supplied PPS's flags.
  if (h.pic_parameter_set_id != pps->pic_parameter_set_id) return invalid();
  return h;
}

}  // namespace vantorel
