#include "support/fixed_payload_encoder.h"

#include <va/va.h>
#include <va/va_enc_hevc.h>
#include <va/va_enc_vp9.h>

#include <memory>

#include "support/bit_writer.h"
#include "support/h264_pcm_writer.h"

namespace vantorel::test {
namespace {

// The tile column bits of a VP9 uncompressed header: as many ones as the
// columns' log2 is above its least, then a zero unless it is the most.
void vp9_tile_columns(BitWriter& w, uint32_t width, uint32_t log2) {
  const uint32_t sb_columns = (width + 63) / 64;
  uint32_t min_log2 = 0;
  while ((uint64_t{64} << min_log2) < sb_columns) ++min_log2;
  uint32_t max_log2 = 1;
  while ((sb_columns >> max_log2) >= 4) ++max_log2;
  --max_log2;
  for (uint32_t i = min_log2; i < log2; ++i) w.bit(1);
  if (log2 < max_log2) w.bit(0);
}

// A VP9 frame whose uncompressed header is real and follows the picture
// parameters (frame type, size, references, refresh flags, quantizer, tile
// columns), followed by a made-up compressed header and tile data, so that
// a reader of the headers finds the picture's size and kind.
std::vector<uint8_t> vp9_frame(const VAEncPictureParameterBufferVP9& pic, uint8_t tag) {
  std::vector<uint8_t> out;
  BitWriter w(out);
  const bool key = pic.pic_flags.bits.frame_type == 0;
  w.bits(2, 2);  // frame_marker
  w.bits(0, 2);  // profile 0
  w.bit(0);      // show_existing_frame
  w.bit(key ? 0 : 1);
  w.bit(pic.pic_flags.bits.show_frame);
  w.bit(1);  // error_resilient_mode
  if (key) {
    w.bits(0x498342, 24);  // frame_sync_code
    w.bits(2, 3);          // color_space BT.709
    w.bit(0);              // color_range studio
  } else {
    w.bits(pic.refresh_frame_flags, 8);
    const auto& refs = pic.ref_flags.bits;
    w.bits(refs.ref_last_idx, 3);
    w.bit(refs.ref_last_sign_bias);
    w.bits(refs.ref_gf_idx, 3);
    w.bit(refs.ref_gf_sign_bias);
    w.bits(refs.ref_arf_idx, 3);
    w.bit(refs.ref_arf_sign_bias);
    w.bit(1);  // found_ref: the size of the last frame
  }
  if (key) {
    w.bits(pic.frame_width_dst - 1, 16);
    w.bits(pic.frame_height_dst - 1, 16);
  }
  w.bit(0);  // render_and_frame_size_different
  if (!key) {
    w.bit(0);  // allow_high_precision_mv
    w.bit(1);  // is_filter_switchable
  }
  w.bits(0, 2);  // frame_context_idx
  w.bits(pic.filter_level, 6);
  w.bits(pic.sharpness_level, 3);
  w.bit(0);  // loop_filter_delta_enabled
  w.bits(pic.luma_ac_qindex, 8);
  w.bits(0, 3);  // no quantizer deltas
  w.bit(0);      // segmentation_enabled
  vp9_tile_columns(w, pic.frame_width_dst, pic.log2_tile_columns);
  w.bit(0);       // tile_rows_log2
  w.bits(3, 16);  // header_size_in_bytes
  w.align_zero();
  const uint8_t made_up[] = {tag, 0x5A, 0x5A, 0xA5};
  w.aligned_bytes(made_up);
  return out;
}

void hevc_profile_tier_level(BitWriter& w, const VAEncSequenceParameterBufferHEVC& seq) {
  w.bits(0, 2);  // general_profile_space
  w.bit(seq.general_tier_flag);
  w.bits(seq.general_profile_idc, 5);
  w.bits(0x60000000, 32);  // compatible with Main and Main 10
  w.bit(1);                // progressive_source_flag
  w.bit(0);                // interlaced_source_flag
  w.bit(0);                // non_packed_constraint_flag
  w.bit(1);                // frame_only_constraint_flag
  w.bits(0, 32);           // reserved, 44 bits in all
  w.bits(0, 12);
  w.bits(seq.general_level_idc, 8);
}

// One NAL unit of layer 0, temporal id 0, after a 4-byte start code.
void hevc_nal(uint8_t type, const std::vector<uint8_t>& rbsp, std::vector<uint8_t>& out) {
  const uint8_t header[] = {0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(type << 1), 0x01};
  out.insert(out.end(), std::begin(header), std::end(header));
  append_escaped(rbsp, out);
}

void hevc_ordering_info(BitWriter& w) {
  w.bit(1);  // sub_layer_ordering_info_present_flag
  w.ue(1);   // max_dec_pic_buffering_minus1: the reference and the current picture
  w.ue(0);   // max_num_reorder_pics
  w.ue(0);   // max_latency_increase_plus1
}

// Video, sequence and picture parameter sets following the recorded
// sequence and picture parameters.
void hevc_parameter_sets(const VAEncSequenceParameterBufferHEVC& seq,
                         const VAEncPictureParameterBufferHEVC& pic, std::vector<uint8_t>& out) {
  std::vector<uint8_t> rbsp;
  {
    BitWriter w(rbsp);
    w.bits(0, 4);  // vps_video_parameter_set_id
    w.bit(1);      // vps_base_layer_internal_flag
    w.bit(1);      // vps_base_layer_available_flag
    w.bits(0, 6);  // vps_max_layers_minus1
    w.bits(0, 3);  // vps_max_sub_layers_minus1
    w.bit(1);      // vps_temporal_id_nesting_flag
    w.bits(0xFFFF, 16);
    hevc_profile_tier_level(w, seq);
    hevc_ordering_info(w);
    w.bits(0, 6);  // vps_max_layer_id
    w.ue(0);       // vps_num_layer_sets_minus1
    w.bit(0);      // vps_timing_info_present_flag
    w.bit(0);      // vps_extension_flag
    w.trailing_bits();
  }
  hevc_nal(32, rbsp, out);

  rbsp.clear();
  {
    BitWriter w(rbsp);
    const auto& f = seq.seq_fields.bits;
    w.bits(0, 4);  // sps_video_parameter_set_id
    w.bits(0, 3);  // sps_max_sub_layers_minus1
    w.bit(1);      // sps_temporal_id_nesting_flag
    hevc_profile_tier_level(w, seq);
    w.ue(0);  // sps_seq_parameter_set_id
    w.ue(f.chroma_format_idc);
    w.ue(seq.pic_width_in_luma_samples);
    w.ue(seq.pic_height_in_luma_samples);
    w.bit(0);  // conformance_window_flag
    w.ue(f.bit_depth_luma_minus8);
    w.ue(f.bit_depth_chroma_minus8);
    w.ue(4);  // log2_max_pic_order_cnt_lsb_minus4
    hevc_ordering_info(w);
    w.ue(seq.log2_min_luma_coding_block_size_minus3);
    w.ue(seq.log2_diff_max_min_luma_coding_block_size);
    w.ue(seq.log2_min_transform_block_size_minus2);
    w.ue(seq.log2_diff_max_min_transform_block_size);
    w.ue(seq.max_transform_hierarchy_depth_inter);
    w.ue(seq.max_transform_hierarchy_depth_intra);
    w.bit(f.scaling_list_enabled_flag);
    w.bit(f.amp_enabled_flag);
    w.bit(f.sample_adaptive_offset_enabled_flag);
    w.bit(0);  // pcm_enabled_flag
    w.ue(0);   // num_short_term_ref_pic_sets
    w.bit(0);  // long_term_ref_pics_present_flag
    w.bit(f.sps_temporal_mvp_enabled_flag);
    w.bit(f.strong_intra_smoothing_enabled_flag);
    w.bit(0);  // vui_parameters_present_flag
    w.bit(0);  // sps_extension_present_flag
    w.trailing_bits();
  }
  hevc_nal(33, rbsp, out);

  rbsp.clear();
  {
    BitWriter w(rbsp);
    const auto& f = pic.pic_fields.bits;
    w.ue(0);  // pps_pic_parameter_set_id
    w.ue(0);  // pps_seq_parameter_set_id
    w.bit(f.dependent_slice_segments_enabled_flag);
    w.bit(0);      // output_flag_present_flag
    w.bits(0, 3);  // num_extra_slice_header_bits
    w.bit(f.sign_data_hiding_enabled_flag);
    w.bit(0);  // cabac_init_present_flag
    w.ue(pic.num_ref_idx_l0_default_active_minus1);
    w.ue(pic.num_ref_idx_l1_default_active_minus1);
    w.se(int32_t{pic.pic_init_qp} - 26);
    w.bit(f.constrained_intra_pred_flag);
    w.bit(f.transform_skip_enabled_flag);
    w.bit(f.cu_qp_delta_enabled_flag);
    if (f.cu_qp_delta_enabled_flag) w.ue(pic.diff_cu_qp_delta_depth);
    w.se(pic.pps_cb_qp_offset);
    w.se(pic.pps_cr_qp_offset);
    w.bit(0);  // pps_slice_chroma_qp_offsets_present_flag
    w.bit(f.weighted_pred_flag);
    w.bit(f.weighted_bipred_flag);
    w.bit(f.transquant_bypass_enabled_flag);
    w.bit(0);  // tiles_enabled_flag
    w.bit(f.entropy_coding_sync_enabled_flag);
    w.bit(f.pps_loop_filter_across_slices_enabled_flag);
    w.bit(0);  // deblocking_filter_control_present_flag
    w.bit(0);  // pps_scaling_list_data_present_flag
    w.bit(0);  // lists_modification_present_flag
    w.ue(pic.log2_parallel_merge_level_minus2);
    w.bit(0);  // slice_segment_header_extension_present_flag
    w.bit(0);  // pps_extension_present_flag
    w.trailing_bits();
  }
  hevc_nal(34, rbsp, out);
}

}  // namespace

std::vector<uint8_t> fixed_payload(const RecordedPicture& picture, uint32_t index) {
  const auto tag = static_cast<uint8_t>(index);
  if (picture.profile == VAProfileHEVCMain) {
    const auto pic =
        picture.param<VAEncPictureParameterBufferHEVC>(VAEncPictureParameterBufferType);
    std::vector<uint8_t> out;
    // Parameter sets go with the pictures that carry a sequence.
    if (picture.find(VAEncSequenceParameterBufferType) != nullptr) {
      hevc_parameter_sets(
          picture.param<VAEncSequenceParameterBufferHEVC>(VAEncSequenceParameterBufferType), pic,
          out);
    }
    // Then the picture's own NAL unit of its type with made-up slice data.
    const std::vector<uint8_t> slice{
        0xAF, tag, static_cast<uint8_t>(pic.decoded_curr_pic.pic_order_cnt), 0x80};
    hevc_nal(pic.nal_unit_type, slice, out);
    return out;
  }
  if (picture.profile == VAProfileVP9Profile0) {
    return vp9_frame(picture.param<VAEncPictureParameterBufferVP9>(VAEncPictureParameterBufferType),
                     tag);
  }
  ADD_FAILURE() << "the fixed-payload encoder got a picture of profile " << picture.profile;
  return {};
}

EncodeHook fixed_payload_encode_hook() {
  auto seen = std::make_shared<uint32_t>(0);
  return [seen](EncodeRequest& request) -> VAStatus {
    // A driver refuses to end a picture it got no picture parameters for
    // (a picture whose vaRenderPicture failed, say).
    if (request.picture.find(VAEncPictureParameterBufferType) == nullptr) {
      return VA_STATUS_ERROR_INVALID_BUFFER;
    }
    const std::vector<uint8_t> payload = fixed_payload(request.picture, (*seen)++);
    if (payload.empty()) return VA_STATUS_ERROR_OPERATION_FAILED;
    request.coded.write(payload);
    return VA_STATUS_SUCCESS;
  };
}

}  // namespace vantorel::test
