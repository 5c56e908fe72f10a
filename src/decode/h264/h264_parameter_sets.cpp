/*
 * Reads SPS and PPS RBSPs bit by bit with a BitReader, keeping the fields the decoder uses and
 * range-checking each one as it is read. One SPS reader serves both entry points. The subset scope
 * refuses other profiles, POC types and field coding. The any-profile scope walks past
 * High-profile chroma, bit-depth and scaling fields and POC type 1 data to reach the picture size.
 * Failed reads are caught by overrun tests after groups of reads, and refuse turns a refusal based
 * on an unread value into InvalidInput.
 */
#include "decode/h264/h264_parameter_sets.h"

#include <algorithm>
#include <array>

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

// The crop offsets of one direction, in crop units of `unit` luma samples,
// leave at least one crop unit of `coded` samples (a whole number of units).
bool crop_fits(uint32_t first, uint32_t second, uint32_t unit, uint32_t coded) {
  // The 64-bit sum keeps two large ue offsets from wrapping. Example: 1920 coded samples with unit
  // 2 allow offsets summing to 959 (1918 < 1920), while 960 removes everything and fails.
  return (uint64_t{first} + second) * unit < coded;
}

// How far an SPS is checked: against the decoder's subset, or only against
// the standard (any profile).
enum class SpsScope { kDecoderSubset, kAnyProfile };

// The profiles whose SPS carries chroma format, bit depths and scaling
// matrices.
constexpr std::array<uint8_t, 13> kProfilesWithChromaFormat = {100, 110, 122, 244, 44,  83, 86,
                                                               118, 128, 138, 139, 134, 135};

bool has_chroma_format_fields(uint8_t profile_idc) {
  return std::ranges::find(kProfilesWithChromaFormat, profile_idc) !=
         kProfilesWithChromaFormat.end();
}

// Reads past a scaling_list() of `size` entries. False when a delta lies
// outside -128 to 127.
bool skip_scaling_list(BitReader& r, unsigned size) {
  int32_t last = 8;
  int32_t next = 8;
  // The list ends early once next becomes 0, which means the remaining entries are not coded, or
  // once a read overruns.
  for (unsigned j = 0; j < size && next != 0 && !r.overrun(); ++j) {
    const int32_t delta = r.read_se();
    if (!in_range(delta, -128, 127)) return false;
    // Adding 256 keeps the sum positive: last is 1 to 255 and delta is at least -128, so last 8
    // with delta -128 gives 136.
    next = (last + delta + 256) % 256;
    if (next != 0) last = next;
  }
  return true;
}

// chroma_format_idc up to the scaling matrices of the High profiles.
bool read_chroma_format_fields(BitReader& r, H264Sps& sps) {
  const uint32_t chroma_format_idc = r.read_ue();
  if (chroma_format_idc > 3) return false;
  sps.chroma_format_idc = uint8_t(chroma_format_idc);
  if (chroma_format_idc == 3) sps.separate_colour_plane_flag = r.read_bit();
  const uint32_t bit_depth_luma_minus8 = r.read_ue();
  const uint32_t bit_depth_chroma_minus8 = r.read_ue();
  if (bit_depth_luma_minus8 > 6 || bit_depth_chroma_minus8 > 6) return false;
  r.skip_bits(1);      // qpprime_y_zero_transform_bypass_flag
  if (r.read_bit()) {  // seq_scaling_matrix_present_flag
    // 4:4:4 has twelve lists instead of eight. The first six are 4x4 lists of 16 entries and the
    // rest are 8x8 lists of 64.
    const unsigned lists = chroma_format_idc == 3 ? 12 : 8;
    for (unsigned i = 0; i < lists; ++i) {
      // A list is skipped only when its present flag reads 1.
      if (r.read_bit() && !skip_scaling_list(r, i < 6 ? 16 : 64)) return false;
    }
  }
  // The reads above are unchecked, and this one overrun test covers them all.
  return !r.overrun();
}

// The fields of picture order count type 1, none of them kept.
bool skip_poc_type_1_fields(BitReader& r) {
  r.skip_bits(1);  // delta_pic_order_always_zero_flag
  r.read_se();     // offset_for_non_ref_pic
  r.read_se();     // offset_for_top_to_bottom_field
  const uint32_t cycle = r.read_ue();
  // The count is checked after the overrun test and capped at 255 before it drives the loop.
  if (r.overrun() || cycle > 255) return false;
  for (uint32_t i = 0; i < cycle && !r.overrun(); ++i) r.read_se();  // offset_for_ref_frame
  return !r.overrun();
}

std::expected<H264Sps, VideoDecodeError> read_sps(std::span<const uint8_t> rbsp, SpsScope scope) {
  const bool subset = scope == SpsScope::kDecoderSubset;
  if (rbsp.empty()) return invalid();
  H264Sps sps;
  // profile_idc is taken before the length check. A one- or two-byte RBSP of another profile is
  // therefore Unsupported, not InvalidInput, in the subset scope.
  sps.profile_idc = rbsp[0];
  if (subset && sps.profile_idc != 66 && sps.profile_idc != 77) {
    return std::unexpected(VideoDecodeError::Unsupported);
  }
  if (rbsp.size() < 3) return invalid();
  // constraint_set flags and level_idc are not looked at.
  BitReader r(rbsp.subspan(3));
  const uint32_t sps_id = r.read_ue();
  if (r.overrun() || sps_id > kMaxSpsId) return invalid();
  sps.seq_parameter_set_id = uint8_t(sps_id);
  // In the subset scope these fields are never read, so chroma_format_idc keeps its default of 1.
  if (!subset && has_chroma_format_fields(sps.profile_idc) && !read_chroma_format_fields(r, sps)) {
    return invalid();
  }
  sps.log2_max_frame_num_minus4 = r.read_ue();
  if (r.overrun() || sps.log2_max_frame_num_minus4 > kMaxLog2Minus4) return invalid();
  sps.pic_order_cnt_type = r.read_ue();
  if (subset && sps.pic_order_cnt_type != 0) return refuse(r, VideoDecodeError::Unsupported);
  if (sps.pic_order_cnt_type == 0) {
    sps.log2_max_pic_order_cnt_lsb_minus4 = r.read_ue();
    if (r.overrun() || sps.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) return invalid();
  } else if (sps.pic_order_cnt_type == 1) {
    if (!skip_poc_type_1_fields(r)) return invalid();
  } else if (sps.pic_order_cnt_type > 2) {
    return invalid();
  }
  sps.max_num_ref_frames = r.read_ue();
  if (r.overrun() || sps.max_num_ref_frames > kMaxRefFrames) return invalid();
  sps.gaps_in_frame_num_value_allowed_flag = r.read_bit();
  sps.pic_width_in_mbs_minus1 = r.read_ue();
  sps.pic_height_in_map_units_minus1 = r.read_ue();
  if (r.overrun() || sps.pic_width_in_mbs_minus1 > kMaxSizeInMbsMinus1 ||
      sps.pic_height_in_map_units_minus1 > kMaxSizeInMbsMinus1) {
    return invalid();
  }
  sps.frame_mbs_only_flag = r.read_bit();
  if (subset && !sps.frame_mbs_only_flag) return refuse(r, VideoDecodeError::Unsupported);
  // mb_adaptive_frame_field_flag exists only when fields may be coded; the subset scope has
  // already refused that case.
  if (!sps.frame_mbs_only_flag) r.skip_bits(1);  // mb_adaptive_frame_field_flag
  sps.direct_8x8_inference_flag = r.read_bit();
  sps.frame_cropping_flag = r.read_bit();
  if (sps.frame_cropping_flag) {
    sps.frame_crop_left_offset = r.read_ue();
    sps.frame_crop_right_offset = r.read_ue();
    sps.frame_crop_top_offset = r.read_ue();
    sps.frame_crop_bottom_offset = r.read_ue();
  }
  // One overrun test covers the cropping flag, its four offsets and the flags read before them.
  if (r.overrun()) return invalid();
  // The crop check runs on the final sizes, once width, height and frame_mbs_only_flag are all
  // known.
  if (!crop_fits(sps.frame_crop_left_offset, sps.frame_crop_right_offset, sps.crop_unit_x(),
                 sps.coded_width()) ||
      !crop_fits(sps.frame_crop_top_offset, sps.frame_crop_bottom_offset, sps.crop_unit_y(),
                 sps.coded_height())) {
    return invalid();
  }
  return sps;
}

}  // namespace

std::expected<H264Sps, VideoDecodeError> parse_h264_sps(std::span<const uint8_t> rbsp) {
  return read_sps(rbsp, SpsScope::kDecoderSubset);
}

std::expected<H264Sps, VideoDecodeError> parse_h264_sps_any_profile(std::span<const uint8_t> rbsp) {
  return read_sps(rbsp, SpsScope::kAnyProfile);
}

std::expected<H264Pps, VideoDecodeError> parse_h264_pps(std::span<const uint8_t> rbsp) {
  BitReader r(rbsp);
  H264Pps pps;
  pps.pic_parameter_set_id = r.read_ue();
  const uint32_t sps_id = r.read_ue();
  // Both ids are checked together with the overrun of either read.
  if (r.overrun() || pps.pic_parameter_set_id > kMaxPpsId || sps_id > kMaxSpsId) return invalid();
  pps.seq_parameter_set_id = uint8_t(sps_id);
  pps.entropy_coding_mode_flag = r.read_bit();
  pps.bottom_field_pic_order_in_frame_present_flag = r.read_bit();
  const uint32_t num_slice_groups_minus1 = r.read_ue();
  // refuse makes a cut-short read of the count InvalidInput rather than Unsupported.
  if (num_slice_groups_minus1 != 0) return refuse(r, VideoDecodeError::Unsupported);
  const uint32_t l0_minus1 = r.read_ue();
  // num_ref_idx_l1 is read only to be range-checked; nothing keeps it.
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
  // The reader was built on the whole rbsp, so its bit position and more_rbsp_data count from the
  // same first bit.
  if (h264_more_rbsp_data(rbsp, r.bit_position())) {
    const bool transform_8x8_mode = r.read_bit();
    const bool scaling_matrix_present = r.read_bit();
    // Both flags are read before refusing, so a cut-short read is still reported as InvalidInput.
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
