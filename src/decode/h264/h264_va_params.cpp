/*
 * Fills libva's three H.264 parameter buffers for one picture from the parsed SPS, PPS, slice
 * header and reference choice. build_h264_va_params first checks every value that will be narrowed
 * into a smaller VA field, and refuses the whole picture when any one of them does not fit. It
 * then zeroes each buffer and writes it: the picture parameters with a 16-slot reference table, a
 * flat scaling matrix, and slice parameters whose 32-entry lists carry at most one reference. The
 * sps, pps and header pointers in the inputs are dereferenced without a null check, so the caller
 * must set them.
 */
#include "decode/h264/h264_va_params.h"

#include <cstring>
#include <utility>

namespace vantorel {
namespace {

// True when value is representable in Field with the same value. std::in_range compares across
// signedness, so -1 fails for uint16_t and 200 fails for int8_t.
template <class Field, class Value>
bool fits(Value value) {
  return std::in_range<Field>(value);
}

// An empty slot: the invalid surface id with the invalid flag. Every unused entry of the reference
// table and of both slice lists gets one.
VAPictureH264 invalid_picture() {
  VAPictureH264 picture{};
  picture.picture_id = VA_INVALID_SURFACE;
  picture.flags = VA_PICTURE_H264_INVALID;
  return picture;
}

// Describes a stored reference as a short-term frame. Its frame_idx comes from the entry's
// frame_num, and both field order counts take the entry's single poc.
VAPictureH264 reference_picture(const H264RefFrame& ref) {
  VAPictureH264 picture{};
  picture.picture_id = ref.surface;
  picture.frame_idx = ref.entry.frame_num;
  picture.flags = VA_PICTURE_H264_SHORT_TERM_REFERENCE;
  picture.TopFieldOrderCnt = ref.entry.poc;
  picture.BottomFieldOrderCnt = ref.entry.poc;
  return picture;
}

}  // namespace

std::expected<void, VideoDecodeError> build_h264_va_params(const H264PictureInputs& in,
                                                           H264VaParams& out) {
  const H264Sps& sps = *in.sps;
  const H264Pps& pps = *in.pps;
  const H264SliceHeader& header = *in.header;
  // The slice data buffer starts at the NAL unit's one header byte, so the parsed header's bit
  // position is shifted by 8. Example: a header ending at bit 27 gives offset 35. The sum is held
  // in 64 bits so it cannot wrap before being checked.
  const uint64_t bit_offset = uint64_t{8} + header.bit_position_after_header;
  // Each narrowing cast further down has its check here. The two log2 values are held to 15, and
  // the reference span to the 16 table slots so that the loop below never drops a reference.
  const bool in_range =
      fits<uint16_t>(sps.pic_width_in_mbs_minus1) &&
      fits<uint16_t>(sps.pic_height_in_map_units_minus1) && fits<int8_t>(pps.pic_init_qp_minus26) &&
      fits<int8_t>(pps.pic_init_qs_minus26) && fits<int8_t>(pps.chroma_qp_index_offset) &&
      fits<int8_t>(pps.second_chroma_qp_index_offset) && fits<uint16_t>(header.frame_num) &&
      fits<uint8_t>(in.num_ref_frames) && fits<uint32_t>(in.nal_size) &&
      fits<uint16_t>(bit_offset) && fits<uint16_t>(header.first_mb_in_slice) &&
      fits<int8_t>(header.slice_qp_delta) && fits<int8_t>(header.slice_alpha_c0_offset_div2) &&
      fits<int8_t>(header.slice_beta_offset_div2) && sps.log2_max_frame_num_minus4 <= 15 &&
      sps.log2_max_pic_order_cnt_lsb_minus4 <= 15 && in.references.size() <= 16;
  if (!in_range) return std::unexpected(VideoDecodeError::InvalidInput);

  auto& pic = out.picture;
  // Zeroing first leaves every field that is not written below at 0.
  std::memset(&pic, 0, sizeof pic);
  pic.CurrPic.picture_id = in.target;
  pic.CurrPic.frame_idx = header.frame_num;
  // No flag bits are set for the current picture.
  pic.CurrPic.flags = 0;
  pic.CurrPic.TopFieldOrderCnt = in.poc;
  pic.CurrPic.BottomFieldOrderCnt = in.poc;
  // Slots past the end of the reference span are filled invalid. The check above keeps the span to
  // 16 entries at most.
  for (std::size_t i = 0; i < 16; ++i) {
    pic.ReferenceFrames[i] =
        i < in.references.size() ? reference_picture(in.references[i]) : invalid_picture();
  }
  pic.picture_width_in_mbs_minus1 = static_cast<uint16_t>(sps.pic_width_in_mbs_minus1);
  pic.picture_height_in_mbs_minus1 = static_cast<uint16_t>(sps.pic_height_in_map_units_minus1);
  // These are constants, not taken from the SPS: 8-bit samples, chroma_format_idc 1, frame-only
  // coding and picture order count type 0.
  pic.bit_depth_luma_minus8 = 0;
  pic.bit_depth_chroma_minus8 = 0;
  pic.num_ref_frames = static_cast<uint8_t>(in.num_ref_frames);
  auto& seq = pic.seq_fields.bits;
  seq.chroma_format_idc = 1;
  seq.gaps_in_frame_num_value_allowed_flag = sps.gaps_in_frame_num_value_allowed_flag ? 1 : 0;
  seq.frame_mbs_only_flag = 1;
  seq.direct_8x8_inference_flag = sps.direct_8x8_inference_flag ? 1 : 0;
  seq.log2_max_frame_num_minus4 = sps.log2_max_frame_num_minus4;
  seq.pic_order_cnt_type = 0;
  seq.log2_max_pic_order_cnt_lsb_minus4 = sps.log2_max_pic_order_cnt_lsb_minus4;
  pic.pic_init_qp_minus26 = static_cast<int8_t>(pps.pic_init_qp_minus26);
  pic.pic_init_qs_minus26 = static_cast<int8_t>(pps.pic_init_qs_minus26);
  pic.chroma_qp_index_offset = static_cast<int8_t>(pps.chroma_qp_index_offset);
  pic.second_chroma_qp_index_offset = static_cast<int8_t>(pps.second_chroma_qp_index_offset);
  auto& fields = pic.pic_fields.bits;
  fields.entropy_coding_mode_flag = pps.entropy_coding_mode_flag ? 1 : 0;
  fields.constrained_intra_pred_flag = pps.constrained_intra_pred_flag ? 1 : 0;
  fields.pic_order_present_flag = pps.bottom_field_pic_order_in_frame_present_flag ? 1 : 0;
  fields.deblocking_filter_control_present_flag =
      pps.deblocking_filter_control_present_flag ? 1 : 0;
  fields.redundant_pic_cnt_present_flag = pps.redundant_pic_cnt_present_flag ? 1 : 0;
  // A nonzero nal_ref_idc marks the picture as one that later pictures may reference.
  fields.reference_pic_flag = in.nal_ref_idc != 0 ? 1 : 0;
  pic.frame_num = static_cast<uint16_t>(header.frame_num);

  auto& iq = out.iq_matrix;
  std::memset(&iq, 0, sizeof iq);
  // memset fills bytes, and libva's scaling list entries are bytes, so every 4x4 and 8x8 entry
  // becomes 16.
  std::memset(iq.ScalingList4x4, 16, sizeof iq.ScalingList4x4);  // flat: no scaling matrices
  std::memset(iq.ScalingList8x8, 16, sizeof iq.ScalingList8x8);

  auto& slice = out.slice;
  std::memset(&slice, 0, sizeof slice);
  slice.slice_data_size = static_cast<uint32_t>(in.nal_size);
  // Offset 0 with VA_SLICE_DATA_FLAG_ALL: the buffer holds the whole NAL unit in one piece, header
  // byte included, which is why the bit offset adds 8.
  slice.slice_data_offset = 0;
  slice.slice_data_flag = VA_SLICE_DATA_FLAG_ALL;
  slice.slice_data_bit_offset = static_cast<uint16_t>(bit_offset);
  slice.first_mb_in_slice = static_cast<uint16_t>(header.first_mb_in_slice);
  slice.slice_type = static_cast<uint8_t>(header.slice_type);
  slice.slice_qp_delta = static_cast<int8_t>(header.slice_qp_delta);
  slice.disable_deblocking_filter_idc = header.disable_deblocking_filter_idc;
  slice.slice_alpha_c0_offset_div2 = static_cast<int8_t>(header.slice_alpha_c0_offset_div2);
  slice.slice_beta_offset_div2 = static_cast<int8_t>(header.slice_beta_offset_div2);
  // Both lists start all invalid. Only list 0's first entry is then set, and only when list0 is
  // given; otherwise both lists stay empty.
  for (std::size_t i = 0; i < 32; ++i) {
    slice.RefPicList0[i] = invalid_picture();
    slice.RefPicList1[i] = invalid_picture();
  }
  if (in.list0) slice.RefPicList0[0] = reference_picture(*in.list0);
  return {};
}

}  // namespace vantorel
