/*
 * Tests H.264 level selection and the VA-API parameter buffers built from stream settings and
 * H264Gop pictures. h264_level_for takes the picture size in macroblocks, plus an optional
 * reference count, and must return the lowest level_idc whose frame size, longest side and picture
 * buffer all admit it. The sequence, picture and slice builders are checked field by field,
 * including which surface id ends up in the current entry, the reference entries and the slice's
 * reference lists.
 */
#include "encode/h264/h264_params.h"

#include <gtest/gtest.h>

#include "encode/h264/h264_level.h"

namespace vantorel {
namespace {

TEST(H264Level, LowestLevelThatAdmitsThePicture) {
  struct Case {
    uint32_t width, height;
    uint8_t level;
  };
  // level_idc is ten times the level, so 30 is level 3 and 62 is the highest value returned. For
  // example, 720x576 is 45 x 36 macroblocks, while one more column gives 46 x 36 = 1656 and needs
  // 3.1.
  const Case cases[] = {
      {64, 48, 30},
      {320, 240, 30},
      {720, 576, 30},  // 1620 MBs: 3.0
      {736, 576, 31},
      {1280, 720, 31},  // 3600 MBs: 3.1
      {1280, 1024, 32},
      {1920, 1088, 40},
      {2048, 1024, 40},  // 8192 MBs
      {2048, 1088, 42},
      {2560, 1600, 50},
      {4096, 2304, 51},
      {4096, 2160, 51},
      {8192, 4320, 60},
      // Frame size within MaxFS but one side longer than sqrt(8 x MaxFS).
      {2048, 64, 31},      // 128 MBs wide: 3.0 allows 113, 3.1 allows 169
      {16880, 16, 60},     // 1055 MBs wide: level 6 allows 1055
      {16896, 16, 62},     // 1056 MBs wide: beyond every level, the highest claimed
      {32768, 32768, 62},  // beyond every level
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Every size here is a multiple of 16, so dividing by 16 gives exact macroblock counts.
    EXPECT_EQ(h264_level_for(c.width / 16, c.height / 16), c.level);
  }
}

// The same size without references is the 1920x1088 case above, which gives level 40, so the jump
// to 50 comes only from the reference count.
TEST(H264Level, DecodedPictureBufferBinds) {
  // 1920x1088 with 5 reference frames needs 40800 MBs of buffer: level 5.
  EXPECT_EQ(h264_level_for(120, 68, 5), 50);
}

TEST(H264Params, SequenceFields) {
  struct Case {
    uint32_t gop;
    uint32_t intra_period, ip_period, log2_frame_num_minus4;
  };
  // A log2_max_frame_num_minus4 of 12 means frame_num counts modulo 2^16 = 65536, the wrap H264Gop
  // shows; with gop 1 frame_num never leaves 0, and 4 is the smallest value the field allows.
  for (const Case c : {Case{1, 1, 0, 4}, Case{2, 2, 1, 12}, Case{30, 30, 1, 12}}) {
    const auto s = h264_sequence_params(
        {.width_in_mbs = 80, .height_in_mbs = 45, .gop_length = c.gop, .bitrate = 123});
    // 80 x 45 macroblocks is the 1280x720 case of the level table, so level 31 holds at every gop
    // length.
    EXPECT_EQ(s.level_idc, 31);
    EXPECT_EQ(s.intra_period, c.intra_period);
    EXPECT_EQ(s.intra_idr_period, 1u);
    EXPECT_EQ(s.ip_period, c.ip_period);
    EXPECT_EQ(s.bits_per_second, 123u);
    EXPECT_EQ(s.max_num_ref_frames, 1u);
    EXPECT_EQ(s.picture_width_in_mbs, 80);
    EXPECT_EQ(s.picture_height_in_mbs, 45);
    EXPECT_EQ(s.seq_fields.bits.chroma_format_idc, 1u);
    EXPECT_EQ(s.seq_fields.bits.frame_mbs_only_flag, 1u);
    EXPECT_EQ(s.seq_fields.bits.direct_8x8_inference_flag, 1u);
    EXPECT_EQ(s.seq_fields.bits.log2_max_frame_num_minus4, c.log2_frame_num_minus4);
    EXPECT_EQ(s.seq_fields.bits.pic_order_cnt_type, 2u);
    EXPECT_EQ(s.frame_cropping_flag, 0);
    EXPECT_EQ(s.vui_parameters_present_flag, 0);
  }
}

// reference_pic_flag is 1 for IDR and P pictures alike, so even at gop 1, where no picture is ever
// predicted from, each IDR is still marked as a reference.
TEST(H264Params, IdrPicturesAreReferencePicturesAtEveryGopLength) {
  for (uint32_t gop_length : {1u, 3u}) {
    H264Gop gop(gop_length);
    for (int i = 0; i < 4; ++i) {
      const auto picture = gop.next_picture();
      const auto p = h264_picture_params(picture, 5, 6, 7);
      EXPECT_EQ(p.pic_fields.bits.idr_pic_flag, picture.idr ? 1u : 0u);
      EXPECT_EQ(p.pic_fields.bits.reference_pic_flag, 1u) << "gop " << gop_length;
    }
  }
}

TEST(H264Params, PictureAndSliceOfAPPicture) {
  const H264StreamSettings settings{.width_in_mbs = 4, .height_in_mbs = 3, .gop_length = 3};
  H264Gop gop(3);
  const auto idr = gop.next_picture();
  const auto p_picture = gop.next_picture();

  // The arguments are current surface 21, reference surface 20 and coded buffer 99; the current
  // entry gets frame_idx 1 and the single reference gets 0, the first picture of the GOP.
  const auto p = h264_picture_params(p_picture, 21, 20, 99);
  EXPECT_EQ(p.CurrPic.picture_id, 21u);
  EXPECT_EQ(p.CurrPic.frame_idx, 1u);
  EXPECT_EQ(p.CurrPic.flags, 0u);
  // Both field order counts take the frame's order_count of 2.
  EXPECT_EQ(p.CurrPic.TopFieldOrderCnt, 2);
  EXPECT_EQ(p.CurrPic.BottomFieldOrderCnt, 2);
  EXPECT_EQ(p.ReferenceFrames[0].picture_id, 20u);
  EXPECT_EQ(p.ReferenceFrames[0].frame_idx, 0u);
  EXPECT_EQ(p.ReferenceFrames[0].flags, uint32_t{VA_PICTURE_H264_SHORT_TERM_REFERENCE});
  for (int i = 1; i < 16; ++i) {
    EXPECT_EQ(p.ReferenceFrames[i].picture_id, VA_INVALID_SURFACE);
    EXPECT_EQ(p.ReferenceFrames[i].flags, uint32_t{VA_PICTURE_H264_INVALID});
  }
  EXPECT_EQ(p.coded_buf, 99u);
  EXPECT_EQ(p.frame_num, 1);
  EXPECT_EQ(p.pic_init_qp, 26);
  EXPECT_EQ(p.pic_fields.bits.entropy_coding_mode_flag, 0u);
  EXPECT_EQ(p.pic_fields.bits.constrained_intra_pred_flag, 1u);

  // A 4 x 3 picture is one slice of 12 macroblocks from address 0; slice_type uses H.264
  // numbering, where 0 is P and 2 is I.
  const auto s = h264_slice_params(settings, p_picture, 20);
  EXPECT_EQ(s.macroblock_address, 0u);
  EXPECT_EQ(s.num_macroblocks, 12u);
  EXPECT_EQ(s.macroblock_info, VA_INVALID_ID);
  EXPECT_EQ(s.slice_type, 0);
  EXPECT_EQ(s.RefPicList0[0].picture_id, 20u);
  EXPECT_EQ(s.RefPicList0[1].picture_id, VA_INVALID_SURFACE);
  EXPECT_EQ(s.RefPicList1[0].picture_id, VA_INVALID_SURFACE);

  const auto i_slice = h264_slice_params(settings, idr, 0);
  EXPECT_EQ(i_slice.slice_type, 2);
  EXPECT_EQ(i_slice.RefPicList0[0].picture_id, VA_INVALID_SURFACE);
  // The IDR picture has no reference, so entry 0 is VA_INVALID_SURFACE rather than the surface 0
  // that was passed.
  const auto i_picture = h264_picture_params(idr, 20, 0, 99);
  EXPECT_EQ(i_picture.ReferenceFrames[0].picture_id, VA_INVALID_SURFACE);
}

}  // namespace
}  // namespace vantorel
