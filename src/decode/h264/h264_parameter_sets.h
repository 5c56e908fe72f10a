// H.264 sequence and picture parameter sets, read as far as the decoder's
// subset needs (progressive Baseline and Main streams, picture order count
// type 0, one slice group) and checked against that subset: anything outside
// it is Unsupported, malformed or out-of-range values are InvalidInput. The
// SPS can also be read for any profile, as far as the picture size it states.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "decode/video_decode_error.h"

namespace vantorel {

struct H264Sps {
  uint32_t log2_max_frame_num_minus4 = 0;          // 0 to 12
  uint32_t pic_order_cnt_type = 0;                 // always 0
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;  // 0 to 12
  uint32_t max_num_ref_frames = 0;                 // 0 to 16
  uint32_t pic_width_in_mbs_minus1 = 0;            // 0 to 65535
  uint32_t pic_height_in_map_units_minus1 = 0;     // 0 to 65535
  uint8_t profile_idc = 0;                         // 66 or 77
  uint8_t gaps_in_frame_num_value_allowed_flag = 0;
  uint8_t direct_8x8_inference_flag = 0;
  uint8_t seq_parameter_set_id = 0;  // 0 to 31
  // Always 1, 0 and 1 inside the decoder's subset (4:2:0, progressive).
  uint8_t chroma_format_idc = 1;  // 0 to 3
  uint8_t separate_colour_plane_flag = 0;
  uint8_t frame_mbs_only_flag = 1;
  // Frame cropping, in crop units (two luma samples each way for 4:2:0
  // progressive); all 0 without frame_cropping_flag. What they cut off
  // always leaves at least one crop unit in each direction.
  uint8_t frame_cropping_flag = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;

  // The decoded frame's size in luma samples: whole macroblocks, a map unit
  // being a pair of macroblock rows when fields may be coded.
  uint32_t coded_width() const { return (pic_width_in_mbs_minus1 + 1) * 16; }
  uint32_t coded_height() const {
    return (pic_height_in_map_units_minus1 + 1) * 16 * (2 - frame_mbs_only_flag);
  }
  // ChromaArrayType: 0 for monochrome and for separately coded colour planes.
  uint32_t chroma_array_type() const { return separate_colour_plane_flag ? 0 : chroma_format_idc; }
  // Luma samples per crop offset: the chroma subsampling, doubled vertically
  // when fields may be coded.
  uint32_t crop_unit_x() const {
    return chroma_array_type() == 1 || chroma_array_type() == 2 ? 2 : 1;
  }
  uint32_t crop_unit_y() const {
    return (chroma_array_type() == 1 ? 2 : 1) * (2 - frame_mbs_only_flag);
  }
  // The picture to show: the coded one less the cropped edges.
  uint32_t cropped_width() const {
    return coded_width() - crop_unit_x() * (frame_crop_left_offset + frame_crop_right_offset);
  }
  uint32_t cropped_height() const {
    return coded_height() - crop_unit_y() * (frame_crop_top_offset + frame_crop_bottom_offset);
  }
  // Bits of frame_num and pic_order_cnt_lsb in a slice header (4 to 16).
  unsigned frame_num_bits() const { return log2_max_frame_num_minus4 + 4; }
  unsigned pic_order_cnt_lsb_bits() const { return log2_max_pic_order_cnt_lsb_minus4 + 4; }
};

struct H264Pps {
  uint32_t pic_parameter_set_id = 0;           // 0 to 255
  uint32_t num_ref_idx_l0_default_active = 0;  // the coded minus1 value plus one: 1 to 32
  int32_t pic_init_qp_minus26 = 0;             // -26 to 25
  int32_t pic_init_qs_minus26 = 0;             // -26 to 25
  int32_t chroma_qp_index_offset = 0;          // -12 to 12
  int32_t second_chroma_qp_index_offset = 0;   // -12 to 12; chroma_qp_index_offset when absent
  uint8_t entropy_coding_mode_flag = 0;
  uint8_t bottom_field_pic_order_in_frame_present_flag = 0;
  uint8_t weighted_pred_flag = 0;
  uint8_t deblocking_filter_control_present_flag = 0;
  uint8_t constrained_intra_pred_flag = 0;
  uint8_t redundant_pic_cnt_present_flag = 0;
  uint8_t seq_parameter_set_id = 0;  // 0 to 31
  uint8_t weighted_bipred_idc = 0;
};

// The SPS in `rbsp` (the NAL unit after its header byte, emulation
// prevention removed). Unsupported: profile_idc other than 66 and 77,
// pic_order_cnt_type other than 0, frame_mbs_only_flag 0. InvalidInput: fewer
// than 3 bytes, cut short, a value outside its range above (frame_num and
// POC lsb widths above 16 bits, more than 16 reference frames, crops that
// leave nothing). Nothing after the frame cropping is read (no VUI).
std::expected<H264Sps, VideoDecodeError> parse_h264_sps(std::span<const uint8_t> rbsp);

// The same SPS read for any profile, for the picture size it states: the
// chroma format, bit depths and scaling matrices of the High profiles,
// picture order count types 1 and 2 and field coding are read rather than
// refused. Values outside the ranges above or the standard's (chroma format
// above 3, bit depths above 14, scaling deltas outside -128 to 127, a POC
// cycle of more than 255 frames, POC type above 2) are InvalidInput.
std::expected<H264Sps, VideoDecodeError> parse_h264_sps_any_profile(std::span<const uint8_t> rbsp);

// The PPS in `rbsp`. Unsupported: more than one slice group,
// transform_8x8_mode_flag or pic_scaling_matrix_present_flag set.
// InvalidInput: cut short or a value outside its range above.
std::expected<H264Pps, VideoDecodeError> parse_h264_pps(std::span<const uint8_t> rbsp);

}  // namespace vantorel
