#include "decode/h264/h264_parameter_sets.h"

#include "common/bit_reader.h"
#include "decode/h264/h264_nal.h"
#include "decode/h264/h264_refusal.h"

namespace vantorel {
namespace {

using h264::in_range;
using h264::invalid;
using h264::kMaxRefIdxMinus1;
using h264::refuse;

constexpr uint32_t kMaxSpsId = 31;
constexpr uint32_t kMaxPpsId = 255;
// frame_num and pic_order_cnt_lsb are at most 16 bits wide.
constexpr uint32_t kMaxLog2Minus4 = 12;
// MaxDpbFrames never exceeds 16.
constexpr uint32_t kMaxRefFrames = 16;
// The widest picture a VA picture parameter buffer describes: 65536
// macroblocks in each direction.
constexpr uint32_t kMaxSizeInMbsMinus1 = 65535;

// The crop offsets of one direction leave at least one crop unit (two luma
// samples) of `coded` samples.
bool crop_fits(uint32_t first, uint32_t second, uint32_t coded) {
  return (uint64_t{first} + second) * 2 < coded;
}

}  // namespace

std::expected<H264Sps, VideoDecodeError> parse_h264_sps(std::span<const uint8_t> rbsp) {
  if (rbsp.empty()) return invalid();
  H264Sps sps;
  sps.profile_idc = rbsp[0];
  if (sps.profile_idc != 66 && sps.profile_idc != 77) {
    return std::unexpected(VideoDecodeError::Unsupported);
  }
  if (rbsp.size() < 3) return invalid();
  // constraint_set flags and level_idc are not looked at.
  BitReader r(rbsp.subspan(3));
  const uint32_t sps_id = r.read_ue();
  if (r.overrun() || sps_id > kMaxSpsId) return invalid();
  sps.seq_parameter_set_id = uint8_t(sps_id);
  sps.log2_max_frame_num_minus4 = r.read_ue();
  if (r.overrun() || sps.log2_max_frame_num_minus4 > kMaxLog2Minus4) return invalid();
  sps.pic_order_cnt_type = r.read_ue();
  if (sps.pic_order_cnt_type != 0) return refuse(r, VideoDecodeError::Unsupported);
  sps.log2_max_pic_order_cnt_lsb_minus4 = r.read_ue();
  if (r.overrun() || sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) return invalid();
  sps.max_num_ref_frames = r.read_ue();
  if (r.overrun() || sps.max_num_ref_frames > kMaxRefFrames) return invalid();
  sps.gaps_in_frame_num_value_allowed_flag = r.read_bit();
  sps.pic_width_in_mbs_minus1 = r.read_ue();
  sps.pic_height_in_map_units_minus1 = r.read_ue();
  if (r.overrun() || sps.pic_width_in_mbs_minus1 > kMaxSizeInMbsMinus1 ||
      sps.pic_height_in_map_units_minus1 > kMaxSizeInMbsMinus1) {
    return invalid();
  }
  const bool frame_mbs_only = r.read_bit();
  if (!frame_mbs_only) return refuse(r, VideoDecodeError::Unsupported);
  sps.direct_8x8_inference_flag = r.read_bit();
  sps.frame_cropping_flag = r.read_bit();
  if (sps.frame_cropping_flag) {
    sps.frame_crop_left_offset = r.read_ue();
    sps.frame_crop_right_offset = r.read_ue();
    sps.frame_crop_top_offset = r.read_ue();
    sps.frame_crop_bottom_offset = r.read_ue();
  }
  if (r.overrun()) return invalid();
  if (!crop_fits(sps.frame_crop_left_offset, sps.frame_crop_right_offset, sps.coded_width()) ||
      !crop_fits(sps.frame_crop_top_offset, sps.frame_crop_bottom_offset, sps.coded_height())) {
    return invalid();
  }
  return sps;
}

std::expected<H264Pps, VideoDecodeError> parse_h264_pps(std::span<const uint8_t> rbsp) {
  BitReader r(rbsp);
  H264Pps pps;
  pps.pic_parameter_set_id = r.read_ue();
  const uint32_t sps_id = r.read_ue();
  if (r.overrun() || pps.pic_parameter_set_id > kMaxPpsId || sps_id > kMaxSpsId) return invalid();
  pps.seq_parameter_set_id = uint8_t(sps_id);
  pps.entropy_coding_mode_flag = r.read_bit();
  pps.bottom_field_pic_order_in_frame_present_flag = r.read_bit();
  const uint32_t num_slice_groups_minus1 = r.read_ue();
  if (num_slice_groups_minus1 != 0) return refuse(r, VideoDecodeError::Unsupported);
  const uint32_t l0_minus1 = r.read_ue();
  const uint32_t l1_minus1 = r.read_ue();
  if (r.overrun() || l0_minus1 > kMaxRefIdxMinus1 || l1_minus1 > kMaxRefIdxMinus1) {
    return invalid();
  }
  pps.num_ref_idx_l0_default_active = l0_minus1 + 1;
  pps.weighted_pred_flag = r.read_bit();
  pps.weighted_bipred_idc = uint8_t(r.read_bits(2));
  pps.pic_init_qp_minus26 = r.read_se();
  pps.pic_init_qs_minus26 = r.read_se();
  pps.chroma_qp_index_offset = r.read_se();
  if (r.overrun() || !in_range(pps.pic_init_qp_minus26, -26, 25) ||
      !in_range(pps.pic_init_qs_minus26, -26, 25) ||
      !in_range(pps.chroma_qp_index_offset, -12, 12)) {
    return invalid();
  }
  pps.deblocking_filter_control_present_flag = r.read_bit();
  pps.constrained_intra_pred_flag = r.read_bit();
  pps.redundant_pic_cnt_present_flag = r.read_bit();
  if (r.overrun()) return invalid();
  if (h264_more_rbsp_data(rbsp, r.bit_position())) {
    const bool transform_8x8_mode = r.read_bit();
    const bool scaling_matrix_present = r.read_bit();
    if (transform_8x8_mode || scaling_matrix_present) {
      return refuse(r, VideoDecodeError::Unsupported);
    }
    pps.second_chroma_qp_index_offset = r.read_se();
    if (r.overrun() || !in_range(pps.second_chroma_qp_index_offset, -12, 12)) return invalid();
  } else {
    pps.second_chroma_qp_index_offset = pps.chroma_qp_index_offset;
  }
  return pps;
}

}  // namespace vantorel
