/*
 * Reads HEVC SPS and PPS RBSPs with BitReader, keeping the fields the decoder uses and refusing
 * the features its subset leaves out. The SPS is read in two steps. read_hevc_sps_head covers the
 * fields through the bit depths and is checked either against the subset or only for syntax.
 * parse_hevc_sps then continues on the same reader from where the head stopped. Refusals go
 * through the header_checks helpers, so a reader that ran out of data yields invalid input rather
 * than a decision made on missing bits.
 */
#include "decode/hevc/hevc_parameter_sets.h"

#include <cstdint>

#include "common/bit_reader.h"
#include "common/byte_writer.h"
#include "common/checked_math.h"
#include "decode/header_checks.h"

namespace vantorel {
namespace {

// `coded + add` as stored, or nothing when it does not fit 32 bits.
std::optional<uint32_t> plus(uint32_t coded, uint32_t add) { return checked_add(coded, add); }

// general_profile_space .. general_level_idc.
void read_general_profile(BitReader& r, std::array<uint8_t, 12>& out) {
  // Together these reads make 96 bits into 12 bytes. The 48 constraint bits exceed one 32-bit
  // read, so they are taken as 16 bits, then 32.
  out[0] = uint8_t(r.read_bits(8));  // profile_space, tier_flag, profile_idc
  store_be32(&out[1], r.read_bits(32));
  store_be16(&out[5], uint16_t(r.read_bits(16)));
  store_be32(&out[7], r.read_bits(32));
  out[11] = uint8_t(r.read_bits(8));
}

// The sub-layer part of profile_tier_level, none of it kept.
void skip_sub_layer_profiles(BitReader& r, uint32_t max_sub_layers_minus1) {
  // Eight entries suffice because max_sub_layers_minus1 is a 3-bit value, at most 7.
  std::array<bool, 8> profile_present{};
  std::array<bool, 8> level_present{};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = r.read_bit();
    level_present[i] = r.read_bit();
  }
  // The flag pairs are padded out to 8. Example: with max_sub_layers_minus1 1, one pair is read
  // and then 2 * 7 = 14 reserved bits are skipped.
  if (max_sub_layers_minus1 > 0) r.skip_bits(2 * (8 - max_sub_layers_minus1));
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    // A present sub-layer profile takes 88 bits, and a present level takes 8.
    if (profile_present[i]) r.skip_bits(88);
    if (level_present[i]) r.skip_bits(8);
  }
}

}  // namespace

uint32_t HevcSpsHead::window_unit_x() const {
  // 2 for 4:2:0 and 4:2:2; 1 for monochrome, 4:4:4 or separate colour planes.
  const bool subsampled =
      !separate_colour_plane && (chroma_format_idc == 1 || chroma_format_idc == 2);
  return subsampled ? 2 : 1;
}

uint32_t HevcSpsHead::window_unit_y() const {
  // 2 only for 4:2:0 without separate planes.
  return !separate_colour_plane && chroma_format_idc == 1 ? 2 : 1;
}

std::optional<std::array<uint32_t, 2>> HevcSpsHead::output_size() const {
  const uint64_t width = pic_width_in_luma_samples;
  const uint64_t height = pic_height_in_luma_samples;
  // Done in 64 bits so that neither the offset sum nor the product can overflow. Example: height
  // 1088 with a bottom offset of 4 in 4:2:0 cuts 8 rows, leaving 1080. A cut equal to or larger
  // than the picture gives no size.
  const uint64_t cut_x = window_unit_x() * (uint64_t{conf_win_left_offset} + conf_win_right_offset);
  const uint64_t cut_y = window_unit_y() * (uint64_t{conf_win_top_offset} + conf_win_bottom_offset);
  if (cut_x >= width || cut_y >= height) return std::nullopt;
  return std::array{uint32_t(width - cut_x), uint32_t(height - cut_y)};
}

std::expected<HevcSpsHead, VideoDecodeError> read_hevc_sps_head(BitReader& r, HevcSpsScope scope) {
  const bool subset = scope == HevcSpsScope::kDecoderSubset;
  HevcSpsHead head;
  // The reader starts right after the NAL header, so the first field is the 4-bit VPS id.
  r.skip_bits(4);  // sps_video_parameter_set_id
  head.max_sub_layers_minus1 = r.read_bits(3);
  // The subset takes one sub-layer only. The any-profile scope goes on and skips the sub-layer
  // syntax for any count up to 7.
  if (auto e = unsupported_if(r, subset && head.max_sub_layers_minus1 != 0)) {
    return std::unexpected(*e);
  }
  head.temporal_id_nesting = r.read_bit();
  read_general_profile(r, head.profile_tier_level);
  skip_sub_layer_profiles(r, head.max_sub_layers_minus1);

  r.read_ue();  // sps_seq_parameter_set_id
  head.chroma_format_idc = r.read_ue();
  // Outside the subset any chroma format is refused alike; else only
  // values the standard has none for.
  if (auto e = invalid_if(r, !subset && head.chroma_format_idc > 3)) return std::unexpected(*e);
  // separate_colour_plane_flag is coded only for 4:4:4.
  if (head.chroma_format_idc == 3) head.separate_colour_plane = r.read_bit();
  if (auto e = unsupported_if(r, subset && head.chroma_format_idc != 1)) {
    return std::unexpected(*e);
  }

  head.pic_width_in_luma_samples = r.read_ue();
  head.pic_height_in_luma_samples = r.read_ue();
  if (r.read_bit()) {  // conformance_window_flag
    head.conf_win_left_offset = r.read_ue();
    head.conf_win_right_offset = r.read_ue();
    head.conf_win_top_offset = r.read_ue();
    head.conf_win_bottom_offset = r.read_ue();
    // In the subset, a window that leaves no samples is invalid input; the any-profile scope keeps
    // the head as read.
    if (auto e = invalid_if(r, subset && !head.output_size())) return std::unexpected(*e);
  }
  head.bit_depth_luma_minus8 = r.read_ue();
  head.bit_depth_chroma_minus8 = r.read_ue();
  // Only 8-bit samples fit the NV12 surfaces the decoder reads back.
  if (auto e = unsupported_if(
          r, subset && (head.bit_depth_luma_minus8 != 0 || head.bit_depth_chroma_minus8 != 0))) {
    return std::unexpected(*e);
  }
  if (auto e = overrun_check(r)) return std::unexpected(*e);
  return head;
}

std::expected<HevcSps, VideoDecodeError> parse_hevc_sps(std::span<const uint8_t> rbsp) {
  BitReader r(rbsp);
  // Always the subset scope, so the later fields are read only for single-layer 8-bit 4:2:0
  // streams.
  const auto head = read_hevc_sps_head(r, HevcSpsScope::kDecoderSubset);
  if (!head) return std::unexpected(head.error());
  HevcSps sps;
  sps.general_profile_idc = head->general_profile_idc();
  sps.pic_width_in_luma_samples = head->pic_width_in_luma_samples;
  sps.pic_height_in_luma_samples = head->pic_height_in_luma_samples;
  // Offsets count chroma samples: two luma samples each in 4:2:0.
  sps.crop_left = 2 * head->conf_win_left_offset;
  sps.crop_right = 2 * head->conf_win_right_offset;
  sps.crop_top = 2 * head->conf_win_top_offset;
  sps.crop_bottom = 2 * head->conf_win_bottom_offset;
  // slice_pic_order_cnt_lsb is read with this many bits: 4 to 16.
  const uint32_t log2_max_poc_lsb_minus4 = r.read_ue();
  if (auto e = invalid_if(r, log2_max_poc_lsb_minus4 > 12)) return std::unexpected(*e);
  sps.log2_max_pic_order_cnt_lsb = log2_max_poc_lsb_minus4 + 4;

  r.skip_bits(1);  // sps_sub_layer_ordering_info_present_flag
  // Read now but checked together with the block sizes below. A failed read sets the reader's
  // overrun, which that one check also catches.
  const auto max_dec_pic_buffering = plus(r.read_ue(), 1);
  r.read_ue();  // sps_max_num_reorder_pics
  r.read_ue();  // sps_max_latency_increase_plus1

  // The minimum coding block log2 is coded minus 3, and the minimum transform block log2 minus 2.
  const auto min_cb = plus(r.read_ue(), 3);
  sps.log2_diff_max_min_luma_coding_block_size = r.read_ue();
  const auto min_tb = plus(r.read_ue(), 2);
  sps.log2_diff_max_min_luma_transform_block_size = r.read_ue();
  sps.max_transform_hierarchy_depth_inter = r.read_ue();
  sps.max_transform_hierarchy_depth_intra = r.read_ue();
  if (auto e = invalid_if(r, !max_dec_pic_buffering || !min_cb || !min_tb)) {
    return std::unexpected(*e);
  }
  sps.sps_max_dec_pic_buffering = *max_dec_pic_buffering;
  sps.log2_min_luma_coding_block_size = *min_cb;
  sps.log2_min_luma_transform_block_size = *min_tb;

  // Each feature outside the subset is refused as soon as its flag is read, so the syntax it would
  // add after the flag is never parsed.
  const bool scaling_list_enabled = r.read_bit();
  if (auto e = unsupported_if(r, scaling_list_enabled)) return std::unexpected(*e);
  sps.amp_enabled_flag = r.read_bit();
  sps.sample_adaptive_offset_enabled_flag = r.read_bit();
  const bool pcm_enabled = r.read_bit();
  if (auto e = unsupported_if(r, pcm_enabled)) return std::unexpected(*e);
  const uint32_t num_short_term_ref_pic_sets = r.read_ue();
  if (auto e = unsupported_if(r, num_short_term_ref_pic_sets != 0)) return std::unexpected(*e);
  const bool long_term_ref_pics_present = r.read_bit();
  if (auto e = unsupported_if(r, long_term_ref_pics_present)) return std::unexpected(*e);
  sps.sps_temporal_mvp_enabled_flag = r.read_bit();
  sps.strong_intra_smoothing_enabled_flag = r.read_bit();
  // The last two flags have no refusal after them, so running out of data there is caught here.
  if (auto e = overrun_check(r)) return std::unexpected(*e);
  return sps;
}

std::expected<HevcPps, VideoDecodeError> parse_hevc_pps(std::span<const uint8_t> rbsp) {
  BitReader r(rbsp);
  HevcPps pps;
  // The id is kept, but a later PPS always replaces the stored one whatever its id.
  pps.pps_pic_parameter_set_id = r.read_ue();
  r.read_ue();  // pps_seq_parameter_set_id: paired with the stored SPS whatever its id
  pps.dependent_slice_segments_enabled_flag = r.read_bit();
  pps.output_flag_present_flag = r.read_bit();
  pps.num_extra_slice_header_bits = r.read_bits(3);
  pps.sign_data_hiding_enabled_flag = r.read_bit();
  pps.cabac_init_present_flag = r.read_bit();
  // Both default counts are coded minus 1, and plus refuses a count whose increment would wrap.
  const auto l0 = plus(r.read_ue(), 1);
  const auto l1 = plus(r.read_ue(), 1);
  const int32_t init_qp_minus26 = r.read_se();
  // The sum is checked in int32 so an extreme signed value fails instead of overflowing. Example:
  // -26 gives 0.
  const auto init_qp = checked_add(init_qp_minus26, int32_t{26});
  if (auto e = invalid_if(r, !l0 || !l1 || !init_qp)) return std::unexpected(*e);
  pps.num_ref_idx_l0_default_active = *l0;
  pps.num_ref_idx_l1_default_active = *l1;
  pps.init_qp = *init_qp;
  pps.constrained_intra_pred_flag = r.read_bit();
  pps.transform_skip_enabled_flag = r.read_bit();
  pps.cu_qp_delta_enabled_flag = r.read_bit();
  // diff_cu_qp_delta_depth is present only with cu_qp_delta, and otherwise stays 0.
  if (pps.cu_qp_delta_enabled_flag) pps.diff_cu_qp_delta_depth = r.read_ue();
  pps.pps_cb_qp_offset = r.read_se();
  pps.pps_cr_qp_offset = r.read_se();
  pps.pps_slice_chroma_qp_offsets_present_flag = r.read_bit();
  pps.weighted_pred_flag = r.read_bit();
  pps.weighted_bipred_flag = r.read_bit();
  pps.transquant_bypass_enabled_flag = r.read_bit();
  // Tiles and wavefront (entropy coding sync) are adjacent bits, so both are read before one
  // refusal covers them.
  const bool tiles = r.read_bit();
  const bool wavefront = r.read_bit();
  if (auto e = unsupported_if(r, tiles || wavefront)) return std::unexpected(*e);
  pps.pps_loop_filter_across_slices_enabled_flag = r.read_bit();
  const bool deblocking_control = r.read_bit();
  if (auto e = unsupported_if(r, deblocking_control)) return std::unexpected(*e);
  const bool scaling_data = r.read_bit();
  if (auto e = unsupported_if(r, scaling_data)) return std::unexpected(*e);
  pps.lists_modification_present_flag = r.read_bit();
  pps.log2_parallel_merge_level_minus2 = r.read_ue();
  // Refusing the slice segment header extension and the PPS extension ends the parse before any
  // extension syntax is read.
  const bool header_extension = r.read_bit();
  if (auto e = unsupported_if(r, header_extension)) return std::unexpected(*e);
  const bool pps_extension = r.read_bit();
  if (auto e = unsupported_if(r, pps_extension)) return std::unexpected(*e);
  return pps;
}

}  // namespace vantorel
