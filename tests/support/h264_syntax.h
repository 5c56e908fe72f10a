// Writes H.264 syntax for tests: NAL units with emulation prevention, Annex
// B streams, and parameter sets and slice headers from plain field records (defaults make a small
// valid stream inside the decoder's subset: Main profile, 320x240, POC type 0, CAVLC).
#ifndef VANTOREL_TESTS_SUPPORT_H264_SYNTAX_H
#define VANTOREL_TESTS_SUPPORT_H264_SYNTAX_H

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "support/bit_builder.h"

namespace vantorel::test {

// A NAL unit: header byte, then the escaped RBSP.
std::vector<uint8_t> h264_nal(uint8_t nal_ref_idc, uint8_t nal_unit_type,
                              std::span<const uint8_t> rbsp);

// NAL units behind 4-byte start codes.
std::vector<uint8_t> annex_b(std::initializer_list<std::span<const uint8_t>> units);

struct SpsFields {
  uint8_t profile_idc = 77;
  uint8_t constraint_flags = 0;
  uint8_t level_idc = 30;
  uint64_t seq_parameter_set_id = 0;
  // Written for the High profiles (100, 110, 122, 244, 44, 83, 86, 118, 128,
  // 138, 139, 134, 135) only. Each scaling list holds the delta_scale values
  // to write; an empty one is not present; none at all writes
  // seq_scaling_matrix_present_flag 0.
  uint64_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  uint64_t bit_depth_luma_minus8 = 0;
  uint64_t bit_depth_chroma_minus8 = 0;
  std::vector<std::vector<int64_t>> scaling_lists{};
  uint64_t log2_max_frame_num_minus4 = 0;
  uint64_t pic_order_cnt_type = 0;
  uint64_t log2_max_pic_order_cnt_lsb_minus4 = 2;
  // Picture order count type 1: offset_for_ref_frame, whose count is
  // written as num_ref_frames_in_pic_order_cnt_cycle (the other fields 0).
  std::vector<int64_t> offset_for_ref_frame{};
  uint64_t max_num_ref_frames = 1;
  bool gaps_in_frame_num_value_allowed_flag = false;
  uint64_t pic_width_in_mbs_minus1 = 19;
  uint64_t pic_height_in_map_units_minus1 = 14;
  bool frame_mbs_only_flag = true;
  bool direct_8x8_inference_flag = true;
  bool frame_cropping_flag = false;
  uint64_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  // A small VUI (aspect ratio 1:1 only) when set.
  bool vui = false;
};

struct PpsFields {
  uint64_t pic_parameter_set_id = 0;
  uint64_t seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  uint64_t num_slice_groups_minus1 = 0;  // nonzero writes slice_group_map_type 0 and run lengths 0
  uint64_t num_ref_idx_l0_default_active_minus1 = 0;
  uint64_t num_ref_idx_l1_default_active_minus1 = 0;
  bool weighted_pred_flag = false;
  unsigned weighted_bipred_idc = 0;
  int64_t pic_init_qp_minus26 = 0;
  int64_t pic_init_qs_minus26 = 0;
  int64_t chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present_flag = true;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  // transform_8x8_mode_flag, pic_scaling_matrix_present_flag (without lists)
  // and second_chroma_qp_index_offset, when set.
  bool extension = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  int64_t second_chroma_qp_index_offset = 0;
};

struct SliceFields {
  uint64_t first_mb_in_slice = 0;
  uint64_t slice_type = 7;  // I, all slices of the picture
  uint64_t pic_parameter_set_id = 0;
  uint64_t frame_num = 0;
  bool idr = true;
  uint64_t idr_pic_id = 0;
  uint64_t pic_order_cnt_lsb = 0;
  int64_t delta_pic_order_cnt_bottom = 0;
  uint64_t redundant_pic_cnt = 0;
  bool num_ref_idx_active_override_flag = false;
  uint64_t num_ref_idx_l0_active_minus1 = 0;
  bool ref_pic_list_modification_flag_l0 = false;
  uint8_t nal_ref_idc = 3;
  bool no_output_of_prior_pics_flag = false;
  bool long_term_reference_flag = false;
  bool adaptive_ref_pic_marking_mode_flag = false;
  int64_t slice_qp_delta = 0;
  uint64_t disable_deblocking_filter_idc = 0;
  int64_t slice_alpha_c0_offset_div2 = 0;
  int64_t slice_beta_offset_div2 = 0;
};

// The RBSPs (no NAL header), ending in rbsp_trailing_bits.
std::vector<uint8_t> sps_rbsp(const SpsFields& sps);
std::vector<uint8_t> pps_rbsp(const PpsFields& pps);
// A slice header written with the given parameter sets, followed by
// `data_bits` bits of 1 as slice data and the trailing bits. The header ends
// at bit `header_bits` of the RBSP when that is not null.
std::vector<uint8_t> slice_rbsp(const SliceFields& slice, const SpsFields& sps,
                                const PpsFields& pps, std::size_t* header_bits = nullptr,
                                unsigned data_bits = 16);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_H264_SYNTAX_H
