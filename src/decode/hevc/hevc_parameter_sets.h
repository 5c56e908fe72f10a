// HEVC sequence and picture parameter sets, as far as the decoder's subset
// needs them: 8-bit 4:2:0 Main, one sub-layer, no scaling lists, PCM, tiles,
// wavefronts, deblocking control, long-term pictures or SPS reference sets.
// The start of an SPS, through its bit depths, can also be read for any
// profile (the MP4 muxer's "hvcC" record and picture size).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "common/bit_reader.h"
#include "decode/video_decode_error.h"

namespace vantorel {

// The SPS from sps_video_parameter_set_id through bit_depth_chroma_minus8.
struct HevcSpsHead {
  // general_profile_space .. general_level_idc as coded, byte-aligned: the
  // profile byte, 4 compatibility bytes, 6 constraint bytes, the level.
  std::array<uint8_t, 12> profile_tier_level{};
  uint32_t max_sub_layers_minus1 = 0;  // 0 to 7
  bool temporal_id_nesting = false;
  uint32_t chroma_format_idc = 0;  // 0 to 3
  bool separate_colour_plane = false;
  uint32_t pic_width_in_luma_samples = 0;
  uint32_t pic_height_in_luma_samples = 0;
  // The conformance window offsets as coded, in chroma samples; all 0
  // without a window.
  uint32_t conf_win_left_offset = 0;
  uint32_t conf_win_right_offset = 0;
  uint32_t conf_win_top_offset = 0;
  uint32_t conf_win_bottom_offset = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;

  uint8_t general_profile_idc() const { return profile_tier_level[0] & 0x1F; }
  // Luma samples per conformance window offset (SubWidthC, SubHeightC).
  uint32_t window_unit_x() const;
  uint32_t window_unit_y() const;
  // The picture inside the conformance window, or nothing when the window
  // leaves no sample in a direction.
  std::optional<std::array<uint32_t, 2>> output_size() const;
};

// How far the head is checked: against the decoder's subset (one sub-layer,
// 4:2:0, 8 bits, a window that leaves a picture), or only as far as the
// syntax goes (any profile; chroma_format_idc above 3 is invalid).
enum class HevcSpsScope { kDecoderSubset, kAnyProfile };

// Reads the head from `r`, which stands after the two NAL header bytes. A
// head cut short is invalid input.
std::expected<HevcSpsHead, VideoDecodeError> read_hevc_sps_head(BitReader& r, HevcSpsScope scope);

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
