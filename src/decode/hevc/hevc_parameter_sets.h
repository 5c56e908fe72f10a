// HEVC sequence and picture parameter sets, as far as the decoder's subset
// needs them: 8-bit 4:2:0 Main, one sub-layer, no scaling lists, PCM, tiles,
// wavefronts, deblocking control, long-term pictures or SPS reference sets.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "decode/video_decode_error.h"

namespace vantorel {

struct HevcSps {
  uint32_t pic_width_in_luma_samples = 0;
  uint32_t pic_height_in_luma_samples = 0;
  uint32_t log2_max_pic_order_cnt_lsb = 0;  // 4 to 16
  uint32_t sps_max_dec_pic_buffering = 0;
  uint32_t log2_min_luma_coding_block_size = 0;
  uint32_t log2_diff_max_min_luma_coding_block_size = 0;
  uint32_t log2_min_luma_transform_block_size = 0;
  uint32_t log2_diff_max_min_luma_transform_block_size = 0;
  uint32_t max_transform_hierarchy_depth_inter = 0;
  uint32_t max_transform_hierarchy_depth_intra = 0;
  // The conformance window in luma samples (the coded offsets times two for
  // 4:2:0): what a decoded picture loses at each edge when it is handed out.
  uint32_t crop_left = 0;
  uint32_t crop_right = 0;
  uint32_t crop_top = 0;
  uint32_t crop_bottom = 0;
  uint8_t general_profile_idc = 0;
  uint8_t amp_enabled_flag = 0;
  uint8_t sample_adaptive_offset_enabled_flag = 0;
  uint8_t sps_temporal_mvp_enabled_flag = 0;
  uint8_t strong_intra_smoothing_enabled_flag = 0;

  // The picture inside the conformance window.
  uint32_t output_width() const { return pic_width_in_luma_samples - crop_left - crop_right; }
  uint32_t output_height() const { return pic_height_in_luma_samples - crop_top - crop_bottom; }
};

struct HevcPps {
  uint32_t pps_pic_parameter_set_id = 0;
  uint32_t num_extra_slice_header_bits = 0;
  uint32_t num_ref_idx_l0_default_active = 0;
  uint32_t num_ref_idx_l1_default_active = 0;
  int32_t init_qp = 0;
  uint32_t diff_cu_qp_delta_depth = 0;
  int32_t pps_cb_qp_offset = 0;
  int32_t pps_cr_qp_offset = 0;
  uint32_t log2_parallel_merge_level_minus2 = 0;
  uint8_t dependent_slice_segments_enabled_flag = 0;
  uint8_t output_flag_present_flag = 0;
  uint8_t sign_data_hiding_enabled_flag = 0;
  uint8_t cabac_init_present_flag = 0;
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t transform_skip_enabled_flag = 0;
  uint8_t cu_qp_delta_enabled_flag = 0;
  uint8_t pps_slice_chroma_qp_offsets_present_flag = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t weighted_bipred_flag = 0;
  uint8_t transquant_bypass_enabled_flag = 0;
  uint8_t pps_loop_filter_across_slices_enabled_flag = 0;
  uint8_t lists_modification_present_flag = 0;
};

// Both take an RBSP (after the two NAL header bytes). Features outside the
// subset are unsupported; data that ends early, values that overflow their
// stored form and values outside the standard's range are invalid input.
std::expected<HevcSps, VideoDecodeError> parse_hevc_sps(std::span<const uint8_t> rbsp);
std::expected<HevcPps, VideoDecodeError> parse_hevc_pps(std::span<const uint8_t> rbsp);

}  // namespace vantorel
