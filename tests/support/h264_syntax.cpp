/*
 * Writes H.264 syntax bit by bit with BitBuilder: a header byte plus escaped RBSP for NAL units,
 * 4-byte start codes for Annex B, and SPS, PPS and slice RBSPs in the standard's field order. The
 * slice header reads the SPS and PPS records to choose field widths and which optional fields
 * appear.
 */
#include "support/h264_syntax.h"

namespace vantorel::test {
namespace {

// Profiles whose SPS carries chroma_format_idc, the bit depths and the scaling matrix fields. Any
// other profile_idc skips that whole block.
bool has_chroma_format_fields(uint8_t profile_idc) {
  for (const uint8_t high : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}) {
    if (profile_idc == high) return true;
  }
  return false;
}

}  // namespace

std::vector<uint8_t> h264_nal(uint8_t nal_ref_idc, uint8_t nal_unit_type,
                              std::span<const uint8_t> rbsp) {
  // Packs forbidden_zero_bit 0, nal_ref_idc in bits 5-6 and the type in the low 5 bits, so
  // nal_ref_idc 3 with type 7 gives 0x67.
  std::vector<uint8_t> out{uint8_t(nal_ref_idc << 5 | nal_unit_type)};
  const auto escaped = escape_rbsp(rbsp);
  out.insert(out.end(), escaped.begin(), escaped.end());
  return out;
}

std::vector<uint8_t> annex_b(std::initializer_list<std::span<const uint8_t>> units) {
  std::vector<uint8_t> out;
  for (const auto unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

std::vector<uint8_t> sps_rbsp(const SpsFields& s) {
  BitBuilder b;
  b.bits(s.profile_idc, 8).bits(s.constraint_flags, 8).bits(s.level_idc, 8);
  b.ue(s.seq_parameter_set_id);
  if (has_chroma_format_fields(s.profile_idc)) {
    b.ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) b.flag(s.separate_colour_plane_flag);
    b.ue(s.bit_depth_luma_minus8).ue(s.bit_depth_chroma_minus8);
    // seq_scaling_matrix_present_flag is 1 exactly when any list is given. Each list then writes
    // its present flag and its deltas as se(v).
    b.flag(false).flag(!s.scaling_lists.empty());  // qpprime_y_zero_transform_bypass_flag
    for (const auto& list : s.scaling_lists) {
      b.flag(!list.empty());
      for (const int64_t delta : list) b.se(delta);
    }
  }
  b.ue(s.log2_max_frame_num_minus4).ue(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) b.ue(s.log2_max_pic_order_cnt_lsb_minus4);
  if (s.pic_order_cnt_type == 1) {
    // POC type 1 writes delta_pic_order_always_zero_flag and both fixed offsets as 0, then the
    // cycle length as the vector's size.
    b.flag(false).se(0).se(0).ue(s.offset_for_ref_frame.size());
    for (const int64_t offset : s.offset_for_ref_frame) b.se(offset);
  }
  b.ue(s.max_num_ref_frames).flag(s.gaps_in_frame_num_value_allowed_flag);
  // The defaults 19 and 14 give 20x15 macroblocks, which is 320x240.
  b.ue(s.pic_width_in_mbs_minus1).ue(s.pic_height_in_map_units_minus1);
  b.flag(s.frame_mbs_only_flag);
  // Only field-capable streams carry this flag, and it is always written as 0.
  if (!s.frame_mbs_only_flag) b.flag(false);  // mb_adaptive_frame_field_flag
  b.flag(s.direct_8x8_inference_flag).flag(s.frame_cropping_flag);
  if (s.frame_cropping_flag) b.ue(s.crop_left).ue(s.crop_right).ue(s.crop_top).ue(s.crop_bottom);
  b.flag(s.vui);
  if (s.vui) {
    b.flag(true).bits(1, 8);  // aspect_ratio_info_present_flag, aspect_ratio_idc 1
    // Writes eight zero flags after the aspect ratio, closing the VUI with no further information.
    for (int i = 0; i < 8; ++i) b.flag(false);  // overscan .. bitstream_restriction
  }
  return b.trailing().bytes();
}

std::vector<uint8_t> pps_rbsp(const PpsFields& p) {
  BitBuilder b;
  b.ue(p.pic_parameter_set_id).ue(p.seq_parameter_set_id);
  b.flag(p.entropy_coding_mode_flag).flag(p.bottom_field_pic_order_in_frame_present_flag);
  b.ue(p.num_slice_groups_minus1);
  if (p.num_slice_groups_minus1 > 0) {
    b.ue(0);  // slice_group_map_type: interleaved
    // run_length_minus1 0 is written once for each group, so the loop runs num_slice_groups_minus1
    // + 1 times.
    for (uint64_t i = 0; i <= p.num_slice_groups_minus1; ++i) b.ue(0);
  }
  b.ue(p.num_ref_idx_l0_default_active_minus1).ue(p.num_ref_idx_l1_default_active_minus1);
  b.flag(p.weighted_pred_flag).bits(p.weighted_bipred_idc, 2);
  b.se(p.pic_init_qp_minus26).se(p.pic_init_qs_minus26).se(p.chroma_qp_index_offset);
  b.flag(p.deblocking_filter_control_present_flag).flag(p.constrained_intra_pred_flag);
  b.flag(p.redundant_pic_cnt_present_flag);
  // These fields form the PPS tail that only follows when more RBSP data remains, so leaving
  // extension unset ends the PPS at redundant_pic_cnt_present_flag.
  if (p.extension) {
    b.flag(p.transform_8x8_mode_flag).flag(p.pic_scaling_matrix_present_flag);
    b.se(p.second_chroma_qp_index_offset);
  }
  return b.trailing().bytes();
}

std::vector<uint8_t> slice_rbsp(const SliceFields& s, const SpsFields& sps, const PpsFields& pps,
                                std::size_t* header_bits, unsigned data_bits) {
  BitBuilder b;
  b.ue(s.first_mb_in_slice).ue(s.slice_type).ue(s.pic_parameter_set_id);
  // The field width comes from the SPS, so the default log2_max_frame_num_minus4 0 gives 4 bits.
  // With the default log2_max_pic_order_cnt_lsb_minus4 2, pic_order_cnt_lsb below takes 6 bits.
  b.bits(s.frame_num, unsigned(sps.log2_max_frame_num_minus4 + 4));
  if (s.idr) b.ue(s.idr_pic_id);
  b.bits(s.pic_order_cnt_lsb, unsigned(sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
  if (pps.bottom_field_pic_order_in_frame_present_flag) b.se(s.delta_pic_order_cnt_bottom);
  if (pps.redundant_pic_cnt_present_flag) b.ue(s.redundant_pic_cnt);
  const uint64_t kind = s.slice_type % 5;
  if (kind == 0 || kind == 1 || kind == 3) {
    if (kind == 1) b.flag(false);  // direct_spatial_mv_pred_flag
    b.flag(s.num_ref_idx_active_override_flag);
    if (s.num_ref_idx_active_override_flag) b.ue(s.num_ref_idx_l0_active_minus1);
    b.flag(s.ref_pic_list_modification_flag_l0);
  }
  // dec_ref_pic_marking is present only for reference pictures, that is, for nonzero nal_ref_idc.
  if (s.nal_ref_idc != 0) {
    if (s.idr) {
      b.flag(s.no_output_of_prior_pics_flag).flag(s.long_term_reference_flag);
    } else {
      b.flag(s.adaptive_ref_pic_marking_mode_flag);
      // memory_management_control_operation 0 ends the operation list at once.
      if (s.adaptive_ref_pic_marking_mode_flag) b.ue(0);  // end of the operations
    }
  }
  b.se(s.slice_qp_delta);
  if (pps.deblocking_filter_control_present_flag) {
    b.ue(s.disable_deblocking_filter_idc);
    if (s.disable_deblocking_filter_idc != 1) {
      b.se(s.slice_alpha_c0_offset_div2).se(s.slice_beta_offset_div2);
    }
  }
  // Measured before the slice data, so it counts exactly the header bits.
  if (header_bits) *header_bits = b.bit_count();
  // The slice data is data_bits 1-bits, 16 by default, and the trailing bits follow them.
  for (unsigned i = 0; i < data_bits; ++i) b.flag(true);
  return b.trailing().bytes();
}

}  // namespace vantorel::test
