/*
 * Turns a parsed HEVC SPS, PPS and slice header into the VA-API picture, inverse quantisation
 * matrix and slice parameter buffers for one single-slice picture with at most one reference.
 * Flags are assigned directly, while numeric fields go through fit, which narrows each value into
 * its VA field. The && chain stops at the first value that does not fit, so `out` is left partly
 * filled when the result is InvalidInput. The optional reference goes in slot 0 of
 * ReferenceFrames, and RefPicList[0][0] points at that slot.
 */
#include "decode/hevc/hevc_va_params.h"

#include <cstring>
#include <limits>
#include <utility>

namespace vantorel {
namespace {

constexpr auto kInvalid = VideoDecodeError::InvalidInput;

// Narrows `value` into `field`, or reports that it does not fit.
template <typename Field, typename Value>
bool fit(Field& field, Value value) {
  // std::in_range compares values mathematically across signedness: -1 into an unsigned field, or
  // 300 into a uint8_t, both fail.
  if (!std::in_range<Field>(value)) return false;
  field = static_cast<Field>(value);
  return true;
}

}  // namespace

DecodeResult build_hevc_va_params(const HevcPictureInputs& in, HevcVaParams& out) {
  // The three input pointers are dereferenced unchecked, so the caller must set every one of them.
  const HevcSps& sps = *in.sps;
  const HevcPps& pps = *in.pps;
  const HevcSliceHeader& h = *in.header;
  // Resetting first ensures that no field from an earlier picture survives into this one.
  out = HevcVaParams{};

  VAPictureParameterBufferHEVC& p = out.picture;
  p.CurrPic = {in.target, in.poc, 0, {}};
  // Every slot is marked invalid so that the driver sees at most the one reference set below.
  for (VAPictureHEVC& ref : p.ReferenceFrames) {
    ref = {VA_INVALID_SURFACE, 0, VA_PICTURE_HEVC_INVALID, {}};
  }
  if (in.reference) {
    // ST_CURR_BEFORE matches the only set the parser accepts: the previous picture at DeltaPoc -1,
    // used by the current one.
    p.ReferenceFrames[0] = {
        in.reference->surface, in.reference->poc, VA_PICTURE_HEVC_RPS_ST_CURR_BEFORE, {}};
  }
  bool ok = fit(p.pic_width_in_luma_samples, sps.pic_width_in_luma_samples) &&
            fit(p.pic_height_in_luma_samples, sps.pic_height_in_luma_samples);
  auto& f = p.pic_fields.bits;
  // 1 is 4:2:0, the only chroma format written here.
  f.chroma_format_idc = 1;
  f.transform_skip_enabled_flag = pps.transform_skip_enabled_flag;
  f.amp_enabled_flag = sps.amp_enabled_flag;
  f.strong_intra_smoothing_enabled_flag = sps.strong_intra_smoothing_enabled_flag;
  f.sign_data_hiding_enabled_flag = pps.sign_data_hiding_enabled_flag;
  f.constrained_intra_pred_flag = pps.constrained_intra_pred_flag;
  f.cu_qp_delta_enabled_flag = pps.cu_qp_delta_enabled_flag;
  f.weighted_pred_flag = pps.weighted_pred_flag;
  f.weighted_bipred_flag = pps.weighted_bipred_flag;
  f.transquant_bypass_enabled_flag = pps.transquant_bypass_enabled_flag;
  f.pps_loop_filter_across_slices_enabled_flag = pps.pps_loop_filter_across_slices_enabled_flag;
  f.NoPicReorderingFlag = 1;
  f.NoBiPredFlag = 1;
  ok = ok && fit(p.sps_max_dec_pic_buffering_minus1, sps.sps_max_dec_pic_buffering - 1) &&
       fit(p.log2_min_luma_coding_block_size_minus3, sps.log2_min_luma_coding_block_size - 3) &&
       fit(p.log2_diff_max_min_luma_coding_block_size,
           sps.log2_diff_max_min_luma_coding_block_size) &&
       fit(p.log2_min_transform_block_size_minus2, sps.log2_min_luma_transform_block_size - 2) &&
       fit(p.log2_diff_max_min_transform_block_size,
           sps.log2_diff_max_min_luma_transform_block_size) &&
       fit(p.max_transform_hierarchy_depth_intra, sps.max_transform_hierarchy_depth_intra) &&
       fit(p.max_transform_hierarchy_depth_inter, sps.max_transform_hierarchy_depth_inter) &&
       fit(p.init_qp_minus26, int64_t{pps.init_qp} - 26) &&
       fit(p.diff_cu_qp_delta_depth, pps.diff_cu_qp_delta_depth) &&
       fit(p.pps_cb_qp_offset, pps.pps_cb_qp_offset) &&
       fit(p.pps_cr_qp_offset, pps.pps_cr_qp_offset) &&
       fit(p.log2_parallel_merge_level_minus2, pps.log2_parallel_merge_level_minus2);
  auto& s = p.slice_parsing_fields.bits;
  s.lists_modification_present_flag = pps.lists_modification_present_flag;
  s.sps_temporal_mvp_enabled_flag = sps.sps_temporal_mvp_enabled_flag;
  s.cabac_init_present_flag = pps.cabac_init_present_flag;
  s.output_flag_present_flag = pps.output_flag_present_flag;
  s.dependent_slice_segments_enabled_flag = pps.dependent_slice_segments_enabled_flag;
  s.pps_slice_chroma_qp_offsets_present_flag = pps.pps_slice_chroma_qp_offsets_present_flag;
  s.sample_adaptive_offset_enabled_flag = sps.sample_adaptive_offset_enabled_flag;
  // All three flags follow the NAL kind alone, not the slice type.
  s.RapPicFlag = h.idr;
  s.IdrPicFlag = h.idr;
  s.IntraPicFlag = h.idr;
  ok = ok && fit(p.log2_max_pic_order_cnt_lsb_minus4, sps.log2_max_pic_order_cnt_lsb - 4) &&
       fit(p.num_ref_idx_l0_default_active_minus1, pps.num_ref_idx_l0_default_active - 1) &&
       fit(p.num_ref_idx_l1_default_active_minus1, pps.num_ref_idx_l1_default_active - 1) &&
       fit(p.num_extra_slice_header_bits, pps.num_extra_slice_header_bits);
  // This is the bit count the parser measured for the slice header's set, and it is 0 on IDR
  // pictures.
  p.st_rps_bits = h.st_rps_bits;

  // Flat scaling lists: every entry 16.
  static_assert(sizeof out.iq_matrix > 0);
  // memset writes 16 into every byte, which is the flat default scaling value for each list.
  std::memset(out.iq_matrix.ScalingList4x4, 16, sizeof out.iq_matrix.ScalingList4x4);
  std::memset(out.iq_matrix.ScalingList8x8, 16, sizeof out.iq_matrix.ScalingList8x8);
  std::memset(out.iq_matrix.ScalingList16x16, 16, sizeof out.iq_matrix.ScalingList16x16);
  std::memset(out.iq_matrix.ScalingList32x32, 16, sizeof out.iq_matrix.ScalingList32x32);
  std::memset(out.iq_matrix.ScalingListDC16x16, 16, sizeof out.iq_matrix.ScalingListDC16x16);
  std::memset(out.iq_matrix.ScalingListDC32x32, 16, sizeof out.iq_matrix.ScalingListDC32x32);

  VASliceParameterBufferHEVC& sl = out.slice;
  // The size covers the whole carried NAL unit, and the offset maps the RBSP header length back to
  // carried bytes.
  ok = ok && fit(sl.slice_data_size, in.nal.size()) &&
       fit(sl.slice_data_byte_offset, hevc_slice_data_byte_offset(in.nal, h.header_bits));
  sl.slice_data_offset = 0;
  sl.slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
  sl.slice_segment_address = 0;
  // 0xFF in every byte marks each list entry as unused; entry [0][0] then indexes
  // ReferenceFrames[0].
  std::memset(sl.RefPicList, 0xFF, sizeof sl.RefPicList);
  if (in.reference) sl.RefPicList[0][0] = 0;
  auto& lf = sl.LongSliceFlags.fields;
  lf.LastSliceOfPic = 1;
  lf.slice_type = uint32_t(h.slice_type);
  lf.slice_sao_luma_flag = h.slice_sao_luma_flag;
  lf.slice_sao_chroma_flag = h.slice_sao_chroma_flag;
  lf.cabac_init_flag = h.cabac_init_flag;
  lf.slice_temporal_mvp_enabled_flag = h.slice_temporal_mvp_enabled_flag;
  lf.collocated_from_l0_flag = 1;
  lf.slice_loop_filter_across_slices_enabled_flag = h.slice_loop_filter_across_slices_enabled_flag;
  ok = ok && fit(sl.slice_qp_delta, h.slice_qp_delta) &&
       fit(sl.slice_cb_qp_offset, h.slice_cb_qp_offset) &&
       fit(sl.slice_cr_qp_offset, h.slice_cr_qp_offset) &&
       fit(sl.five_minus_max_num_merge_cand, h.five_minus_max_num_merge_cand);
  // This one check covers every fit above, since the chain stops at the first value out of range.
  if (!ok) return std::unexpected(kInvalid);
  return {};
}

}  // namespace vantorel
