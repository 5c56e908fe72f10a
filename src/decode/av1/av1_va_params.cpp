/*
 * Turns parsed AV1 sequence and frame headers into libva's AV1 picture parameter buffer and one
 * tile parameter entry for a frame decoded into a single surface. Sequence fields come from seq,
 * and loop filter, quantizer and mode fields come from the frame header. The fields that make it a
 * shown key frame with no references and a single tile are set to fixed values.
 */
#include "decode/av1/av1_va_params.h"

#include <cstdint>

namespace vantorel {

DecodeResult build_av1_va_params(const Av1SequenceHeader& seq, const Av1FrameHeader& h,
                                 VASurfaceID surface, std::size_t tile_data_size,
                                 Av1VaParams& out) {
  // Checked before out is cleared, so a refused size leaves out as it was; the tile entry holds
  // the size in 32 bits.
  if (tile_data_size > UINT32_MAX) return std::unexpected(VideoDecodeError::InvalidInput);
  // Zeroes every field, so any field not set below reaches the driver as zero.
  out = Av1VaParams{};
  VADecPictureParameterBufferAV1& p = out.picture;
  p.profile = 0;
  // The minus-one form guards zero: 7 order hint bits give 6, and 0 bits give 0 instead of
  // wrapping to 255.
  p.order_hint_bits_minus_1 = uint8_t(seq.order_hint_bits > 0 ? seq.order_hint_bits - 1 : 0);
  p.bit_depth_idx = 0;
  p.matrix_coefficients = seq.matrix_coefficients;
  auto& s = p.seq_info_fields.fields;
  s.use_128x128_superblock = seq.use_128x128_superblock;
  s.enable_order_hint = seq.enable_order_hint;
  s.color_range = seq.color_range;
  // Chroma subsampling is fixed in both directions rather than read from seq.
  s.subsampling_x = 1;
  s.subsampling_y = 1;
  // libva marks the one-bit field deprecated (the sequence value takes two
  // bits); drivers still read it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  s.chroma_sample_position = seq.chroma_sample_position & 1;
#pragma GCC diagnostic pop
  p.current_frame = surface;
  p.current_display_picture = surface;
  p.frame_width_minus1 = h.frame_width_minus_1;
  p.frame_height_minus1 = h.frame_height_minus_1;
  // Every reference slot is marked invalid, so the frame names no other surface.
  for (VASurfaceID& ref : p.ref_frame_map) ref = VA_INVALID_SURFACE;
  p.primary_ref_frame = 7;  // none
  p.order_hint = h.order_hint;
  p.tile_cols = 1;
  p.tile_rows = 1;
  // One tile spans the frame: 30 superblock columns give 29.
  p.width_in_sbs_minus_1[0] = uint16_t(h.tile_info.sb_cols - 1);
  p.height_in_sbs_minus_1[0] = uint16_t(h.tile_info.sb_rows - 1);
  p.tile_count_minus_1 = 0;
  p.context_update_tile_id = h.tile_info.context_update_tile_id;
  auto& f = p.pic_info_fields.bits;
  f.frame_type = 0;
  f.show_frame = 1;
  f.error_resilient_mode = 1;
  f.disable_cdf_update = h.disable_cdf_update;
  f.allow_screen_content_tools = h.allow_screen_content_tools;
  f.force_integer_mv = 1;
  f.allow_intrabc = h.allow_intrabc;
  f.disable_frame_end_update_cdf = h.disable_frame_end_update_cdf;
  f.uniform_tile_spacing_flag = h.tile_info.uniform_tile_spacing_flag;
  p.superres_scale_denominator = 8;
  p.interp_filter = 0;
  const Av1LoopFilter& lf = h.loop_filter;
  // The four loop filter levels map in order to the two luma levels, then u, then v.
  p.filter_level[0] = lf.level[0];
  p.filter_level[1] = lf.level[1];
  p.filter_level_u = lf.level[2];
  p.filter_level_v = lf.level[3];
  p.loop_filter_info_fields.bits.sharpness_level = lf.sharpness;
  p.loop_filter_info_fields.bits.mode_ref_delta_enabled = lf.delta_enabled;
  p.loop_filter_info_fields.bits.mode_ref_delta_update = lf.delta_update;
  for (std::size_t i = 0; i < 8; ++i) p.ref_deltas[i] = lf.ref_deltas[i];
  p.mode_deltas[0] = lf.mode_deltas[0];
  p.mode_deltas[1] = lf.mode_deltas[1];
  const Av1Quantization& q = h.quantization;
  p.base_qindex = q.base_q_idx;
  p.y_dc_delta_q = q.delta_q_y_dc;
  p.u_dc_delta_q = q.delta_q_u_dc;
  p.u_ac_delta_q = q.delta_q_u_ac;
  p.v_dc_delta_q = q.delta_q_v_dc;
  p.v_ac_delta_q = q.delta_q_v_ac;
  p.qmatrix_fields.bits.using_qmatrix = q.using_qmatrix;
  p.qmatrix_fields.bits.qm_y = q.qm_y;
  p.qmatrix_fields.bits.qm_u = q.qm_u;
  p.qmatrix_fields.bits.qm_v = q.qm_v;
  auto& m = p.mode_control_fields.bits;
  m.delta_q_present_flag = h.delta_q_present;
  m.log2_delta_q_res = h.delta_q_res;
  m.delta_lf_present_flag = h.delta_lf_present;
  m.log2_delta_lf_res = h.delta_lf_res;
  m.delta_lf_multi = h.delta_lf_multi;
  m.tx_mode = uint32_t(h.tx_mode);
  m.reduced_tx_set_used = h.reduced_tx_set;

  // The earlier size check keeps this cast from dropping bits.
  out.tile.slice_data_size = uint32_t(tile_data_size);
  // All tile data is one buffer starting at its first byte.
  out.tile.slice_data_offset = 0;
  out.tile.slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
  return {};
}

}  // namespace vantorel
