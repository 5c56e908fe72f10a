/*
 * Tests the HEVC parameter builders without a driver. hevc_size_rule accepts sides that are
 * multiples of 8 and fit in 16 bits, and hevc_ctu_count rounds both sides up to 32x32 blocks. The
 * sequence, picture and slice builders are checked field by field, and whole bit-field words are
 * compared so that no flag outside the list can be set. Pictures come from an HevcRing of GOP 4,
 * and the surfaces from kSurfaces, whose two distinct ids show whether an entry names the current
 * picture or its reference.
 */
#include "encode/hevc/hevc_params.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

constexpr HevcSurfaces kSurfaces{.current = 0x21, .reference = 0x20};
// Must come back unchanged in the picture's coded_buf.
constexpr VABufferID kCoded = 0x77;

void expect_invalid(const VAPictureHEVC& entry) {
  EXPECT_EQ(entry.picture_id, VA_INVALID_SURFACE);
  EXPECT_EQ(entry.flags, uint32_t{VA_PICTURE_HEVC_INVALID});
}

TEST(HevcParams, SizeRuleTakesMultiplesOfEightUpTo65535) {
  struct Case {
    uint32_t width, height;
    bool supported;
  };
  // 65528, which is 65536 - 8, is the largest side that passes both rules.
  for (const Case c : {
           Case{1000, 600, true}, Case{1004, 600, false},  // a multiple of 4, not of 8
           Case{1000, 604, false}, Case{8, 8, true}, Case{65528, 65528, true},
           Case{65535, 64, false},  // within 16 bits, not a multiple of 8
           Case{65536, 64, false},  // a multiple of 8 past 16 bits
           Case{64, 65536, false}, Case{0xFFFFFFF8, 64, false},  // a multiple of 8 far past 16 bits
       }) {
    // hevc_size_rule returns no value when it accepts a size and an error when it refuses one, so
    // has_value() means refused.
    EXPECT_EQ(!hevc_size_rule(c.width, c.height).has_value(), c.supported)
        << c.width << "x" << c.height;
    if (!c.supported) {
      EXPECT_EQ(hevc_size_rule(c.width, c.height), EncoderError::Unsupported);
    }
  }
}

TEST(HevcParams, CodingTreeBlocksRoundUpBothSides) {
  // (1920 + 31) / 32 = 60 columns and (1080 + 31) / 32 = 34 rows, the last row only partly
  // covered.
  EXPECT_EQ(hevc_ctu_count(1920, 1080), 60u * 34u);
  EXPECT_EQ(hevc_ctu_count(64, 48), 2u * 2u);
  EXPECT_EQ(hevc_ctu_count(32, 32), 1u);
  // 65528 / 32 = 2047.75, which rounds up to 2048 on each side.
  EXPECT_EQ(hevc_ctu_count(65528, 65528), 2048u * 2048u);
}

TEST(HevcParams, SequenceFollowsGopAndSize) {
  struct Case {
    uint32_t gop;
    uint32_t intra_period, ip_period;
  };
  // intra_period follows the gop, and ip_period is 1 from gop 2 up, when P pictures exist.
  for (const Case c : {Case{1, 1, 0}, Case{2, 2, 1}, Case{4, 4, 1}, Case{300, 300, 1}}) {
    const auto seq = hevc_sequence_params(
        {.width = 1280, .height = 720, .gop_length = c.gop, .bitrate = 2000000});
    SCOPED_TRACE(c.gop);
    EXPECT_EQ(seq.general_profile_idc, 1);
    EXPECT_EQ(seq.general_level_idc, 93);
    EXPECT_EQ(seq.general_tier_flag, 0);
    EXPECT_EQ(seq.intra_period, c.intra_period);
    EXPECT_EQ(seq.intra_idr_period, 1u);
    EXPECT_EQ(seq.ip_period, c.ip_period);
    EXPECT_EQ(seq.bits_per_second, 2000000u);
    EXPECT_EQ(seq.pic_width_in_luma_samples, 1280);
    EXPECT_EQ(seq.pic_height_in_luma_samples, 720);
    EXPECT_EQ(seq.seq_fields.bits.chroma_format_idc, 1u);
    EXPECT_EQ(seq.seq_fields.bits.strong_intra_smoothing_enabled_flag, 1u);
    EXPECT_EQ(seq.seq_fields.bits.amp_enabled_flag, 1u);
    EXPECT_EQ(seq.seq_fields.bits.low_delay_seq, 1u);
    // Nothing else is set among the flags and bit depths.
    EXPECT_EQ(seq.seq_fields.value, 1u | (1u << 10) | (1u << 11) | (1u << 16));
    // Coding blocks run from 8 up to 32, the CTU size hevc_ctu_count divides by, and transform
    // blocks from 4 up to 32.
    EXPECT_EQ(seq.log2_min_luma_coding_block_size_minus3, 0);
    EXPECT_EQ(seq.log2_diff_max_min_luma_coding_block_size, 2);
    EXPECT_EQ(seq.log2_min_transform_block_size_minus2, 0);
    EXPECT_EQ(seq.log2_diff_max_min_transform_block_size, 3);
    EXPECT_EQ(seq.max_transform_hierarchy_depth_inter, 3);
    EXPECT_EQ(seq.max_transform_hierarchy_depth_intra, 3);
    EXPECT_EQ(seq.vui_parameters_present_flag, 0);
    EXPECT_EQ(seq.vui_fields.value, 0u);
    EXPECT_EQ(seq.pcm_sample_bit_depth_luma_minus1, 0u);
  }
  // With the gop and bitrate left at their defaults, the level still follows the size: 64x48 is
  // level 1 and 3840x2160 is level 5.
  EXPECT_EQ(hevc_sequence_params({.width = 64, .height = 48}).general_level_idc, 30);
  EXPECT_EQ(hevc_sequence_params({.width = 3840, .height = 2160}).general_level_idc, 150);
}

TEST(HevcParams, IdrPictureAndSliceReferNothing) {
  HevcRing ring(4);
  const HevcPicture idr = ring.next_picture();
  const HevcSettings settings{.width = 1920, .height = 1080, .gop_length = 4};
  // The first picture of a fresh ring has POC 0 and every reference entry invalid, even though
  // kSurfaces names a reference surface.
  const auto pic = hevc_picture_params(idr, kSurfaces, kCoded);
  EXPECT_EQ(pic.decoded_curr_pic.picture_id, kSurfaces.current);
  EXPECT_EQ(pic.decoded_curr_pic.pic_order_cnt, 0);
  EXPECT_EQ(pic.decoded_curr_pic.flags, 0u);
  for (const VAPictureHEVC& entry : pic.reference_frames) expect_invalid(entry);
  EXPECT_EQ(pic.coded_buf, kCoded);
  EXPECT_EQ(pic.collocated_ref_pic_index, 0);
  EXPECT_EQ(pic.last_picture, 0);
  EXPECT_EQ(pic.pic_init_qp, 26);
  EXPECT_EQ(pic.num_tile_columns_minus1, 0);
  EXPECT_EQ(pic.num_tile_rows_minus1, 0);
  EXPECT_EQ(pic.ctu_max_bitsize_allowed, 255);
  EXPECT_EQ(pic.nal_unit_type, 19);
  EXPECT_EQ(pic.pic_fields.bits.idr_pic_flag, 1u);
  EXPECT_EQ(pic.pic_fields.bits.coding_type, 1u);
  EXPECT_EQ(pic.pic_fields.bits.reference_pic_flag, 1u);
  EXPECT_EQ(pic.pic_fields.bits.constrained_intra_pred_flag, 1u);
  // Bits 0, 1, 4 and 7 hold idr_pic_flag, coding_type 1, reference_pic_flag and
  // constrained_intra_pred_flag, and no other bit is set.
  EXPECT_EQ(pic.pic_fields.value, 1u | (1u << 1) | (1u << 4) | (1u << 7));

  const auto slice = hevc_slice_params(settings, idr, kSurfaces);
  EXPECT_EQ(slice.slice_segment_address, 0u);
  // 1920x1080 is 60 x 34 = 2040 CTUs, all in the single slice.
  EXPECT_EQ(slice.num_ctu_in_slice, 2040u);
  EXPECT_EQ(slice.slice_type, 2);
  for (const VAPictureHEVC& entry : slice.ref_pic_list0) expect_invalid(entry);
  for (const VAPictureHEVC& entry : slice.ref_pic_list1) expect_invalid(entry);
  EXPECT_EQ(slice.max_num_merge_cand, 5);
  EXPECT_EQ(slice.slice_fields.bits.last_slice_of_pic_flag, 1u);
  EXPECT_EQ(slice.slice_fields.bits.collocated_from_l0_flag, 1u);
  // Only the two flags above are set, at bits 0 and 13.
  EXPECT_EQ(slice.slice_fields.value, 1u | (1u << 13));
}

TEST(HevcParams, PPictureNamesThePreviousPictureFirstInBothLists) {
  HevcRing ring(4);
  ring.next_picture();
  ring.next_picture();
  const HevcPicture p = ring.next_picture();  // POC 2, predicted from POC 1
  // For a P picture, kSurfaces.reference fills entry 0 with the previous POC and a short-term
  // current-before flag.
  const auto pic = hevc_picture_params(p, kSurfaces, kCoded);
  EXPECT_EQ(pic.decoded_curr_pic.pic_order_cnt, 2);
  EXPECT_EQ(pic.reference_frames[0].picture_id, kSurfaces.reference);
  EXPECT_EQ(pic.reference_frames[0].pic_order_cnt, 1);
  EXPECT_EQ(pic.reference_frames[0].flags, uint32_t{VA_PICTURE_HEVC_RPS_ST_CURR_BEFORE});
  for (int i = 1; i < 15; ++i) expect_invalid(pic.reference_frames[i]);
  EXPECT_EQ(pic.nal_unit_type, 1);
  EXPECT_EQ(pic.pic_fields.bits.idr_pic_flag, 0u);
  EXPECT_EQ(pic.pic_fields.bits.coding_type, 2u);
  EXPECT_EQ(pic.pic_fields.bits.reference_pic_flag, 1u);

  // 64x48 is 2 x 2 CTUs; one list 0 entry is active (minus1 = 0), and list 1 stays empty.
  const auto slice = hevc_slice_params({.width = 64, .height = 48, .gop_length = 4}, p, kSurfaces);
  EXPECT_EQ(slice.slice_type, 1);
  EXPECT_EQ(slice.num_ctu_in_slice, 4u);
  EXPECT_EQ(slice.num_ref_idx_l0_active_minus1, 0);
  EXPECT_EQ(slice.ref_pic_list0[0].picture_id, kSurfaces.reference);
  EXPECT_EQ(slice.ref_pic_list0[0].pic_order_cnt, 1);
  EXPECT_EQ(slice.ref_pic_list0[0].flags, uint32_t{VA_PICTURE_HEVC_RPS_ST_CURR_BEFORE});
  for (int i = 1; i < 15; ++i) expect_invalid(slice.ref_pic_list0[i]);
  for (const VAPictureHEVC& entry : slice.ref_pic_list1) expect_invalid(entry);
}

}  // namespace
}  // namespace vantorel
