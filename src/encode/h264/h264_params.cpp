/*
 * Fills the three VA-API H.264 encode parameter buffers from the stream settings and the GOP's
 * decision for one picture. The sequence buffer takes its level and GOP shape from the settings.
 * The picture and slice buffers each mark every reference entry invalid. They then place the
 * picture's single reference, when it has one, at index 0 with the same surface, frame_num and
 * order count, so both buffers name the same reference.
 */
#include "encode/h264/h264_params.h"

#include <cstring>

#include "encode/h264/h264_level.h"

namespace vantorel {

namespace {

constexpr uint8_t kSliceP = 0;
constexpr uint8_t kSliceI = 2;

// An unused reference slot: no surface and the invalid flag.
VAPictureH264 invalid_picture() {
  VAPictureH264 p{};
  p.picture_id = VA_INVALID_SURFACE;
  p.flags = VA_PICTURE_H264_INVALID;
  return p;
}

// Both field order counts carry the frame's one order count, because every picture is a
// progressive frame (frame_mbs_only_flag in the sequence).
VAPictureH264 reference_picture(const H264Reference& reference, VASurfaceID surface) {
  VAPictureH264 p{};
  p.picture_id = surface;
  p.frame_idx = reference.frame_num;
  p.flags = VA_PICTURE_H264_SHORT_TERM_REFERENCE;
  p.TopFieldOrderCnt = reference.order_count;
  p.BottomFieldOrderCnt = reference.order_count;
  return p;
}

}  // namespace

VAEncSequenceParameterBufferH264 h264_sequence_params(const H264StreamSettings& settings) {
  VAEncSequenceParameterBufferH264 s;
  std::memset(&s, 0, sizeof s);
  // A GOP length of 1 means all pictures are IDR: intra_period 1 and ip_period 0. A length of 30
  // gives intra_period 30 and ip_period 1, which is an IDR picture every 30 pictures with P
  // pictures in between.
  const bool predicted = settings.gop_length >= 2;
  s.seq_parameter_set_id = 0;
  // The level is computed for one reference frame, the h264_level_for default, which matches
  // max_num_ref_frames below.
  s.level_idc = h264_level_for(settings.width_in_mbs, settings.height_in_mbs);
  s.intra_period = predicted ? settings.gop_length : 1;
  s.intra_idr_period = 1;
  s.ip_period = predicted ? 1 : 0;
  s.bits_per_second = settings.bitrate;
  s.max_num_ref_frames = 1;
  s.picture_width_in_mbs = settings.width_in_mbs;
  s.picture_height_in_mbs = settings.height_in_mbs;
  auto& f = s.seq_fields.bits;
  f.chroma_format_idc = 1;
  f.frame_mbs_only_flag = 1;
  f.direct_8x8_inference_flag = 1;
  // frame_num counts up to 65535 inside a long GOP: 16 bits; 8 otherwise.
  f.log2_max_frame_num_minus4 = predicted ? 12 : 4;
  // Order count type 2 derives the picture order from frame_num, so no order-count fields are
  // filled.
  f.pic_order_cnt_type = 2;
  return s;
}

VAEncPictureParameterBufferH264 h264_picture_params(const H264GopPicture& picture,
                                                    VASurfaceID current_surface,
                                                    VASurfaceID reference_surface,
                                                    VABufferID coded_buffer) {
  VAEncPictureParameterBufferH264 p;
  std::memset(&p, 0, sizeof p);
  p.CurrPic.picture_id = current_surface;
  p.CurrPic.frame_idx = picture.frame_num;
  p.CurrPic.flags = 0;
  p.CurrPic.TopFieldOrderCnt = picture.order_count;
  p.CurrPic.BottomFieldOrderCnt = picture.order_count;
  for (auto& entry : p.ReferenceFrames) entry = invalid_picture();
  if (picture.reference)
    p.ReferenceFrames[0] = reference_picture(*picture.reference, reference_surface);
  p.coded_buf = coded_buffer;
  // Narrowed to 16 bits, the widest frame_num that log2_max_frame_num_minus4 = 12 in the sequence
  // allows.
  p.frame_num = static_cast<uint16_t>(picture.frame_num);
  // 26 makes pic_init_qp_minus26 zero.
  p.pic_init_qp = 26;
  auto& f = p.pic_fields.bits;
  f.idr_pic_flag = picture.idr ? 1 : 0;
  // Every picture is a reference picture: P pictures are referred to by the
  // next, and an IDR picture always is one (nal_ref_idc > 0), also when
  // every picture is IDR.
  f.reference_pic_flag = 1;
  f.entropy_coding_mode_flag = 0;  // CAVLC
  f.constrained_intra_pred_flag = 1;
  return p;
}

VAEncSliceParameterBufferH264 h264_slice_params(const H264StreamSettings& settings,
                                                const H264GopPicture& picture,
                                                VASurfaceID reference_surface) {
  VAEncSliceParameterBufferH264 s;
  std::memset(&s, 0, sizeof s);
  s.macroblock_address = 0;
  // One slice covers the whole picture; 120 x 68 macroblocks gives 8160, multiplied in 32 bits
  // from the 16-bit sides.
  s.num_macroblocks = uint32_t{settings.width_in_mbs} * settings.height_in_mbs;
  s.macroblock_info = VA_INVALID_ID;
  s.slice_type = picture.idr ? kSliceI : kSliceP;
  s.pic_parameter_set_id = 0;
  s.idr_pic_id = picture.idr_pic_id;
  for (auto& entry : s.RefPicList0) entry = invalid_picture();
  for (auto& entry : s.RefPicList1) entry = invalid_picture();
  if (picture.reference)
    s.RefPicList0[0] = reference_picture(*picture.reference, reference_surface);
  return s;
}

}  // namespace vantorel
