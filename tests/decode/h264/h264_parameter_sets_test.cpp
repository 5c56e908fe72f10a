/*
 * Checks the SPS and PPS parsers by writing parameter sets from field structs with the test syntax
 * writers, parsing the bytes back and comparing the kept fields and derived sizes. parse_h264_sps
 * takes only the decoder's subset and answers Unsupported for valid features outside it.
 * parse_h264_sps_any_profile reads other profiles for the picture size and fails only on values
 * H.264 forbids. Refusal tables change a few fields of a default struct per case. The cut-short
 * tests truncate a valid RBSP at every byte before its last field and expect InvalidInput each
 * time, never Unsupported or success.
 */
#include "decode/h264/h264_parameter_sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/h264_syntax.h"

namespace vantorel {
namespace {

using test::PpsFields;
using test::SpsFields;
using Bytes = std::vector<uint8_t>;

// The index of the last 1 bit (the stop bit of an RBSP).
std::size_t last_set_bit(const Bytes& bytes) {
  // Walks bit index i down from the total bit count. Bit i is in byte i / 8, counted from that
  // byte's top bit, so bit 9 is mask 0x40 of byte 1. Writing i-- > 0 tests before decrementing, so
  // the loop ends after index 0 without unsigned wrap.
  for (std::size_t i = bytes.size() * 8; i-- > 0;) {
    if ((bytes[i / 8] >> (7 - i % 8)) & 1) return i;
  }
  // With no 1 bit the result is 0, which can't be told apart from a set top bit of byte 0.
  return 0;
}

TEST(ParseH264Sps, ReadsEveryFieldItKeeps) {
  SpsFields f;
  f.profile_idc = 66;
  f.seq_parameter_set_id = 3;
  f.log2_max_frame_num_minus4 = 5;
  f.log2_max_pic_order_cnt_lsb_minus4 = 12;
  f.max_num_ref_frames = 16;
  f.gaps_in_frame_num_value_allowed_flag = true;
  f.pic_width_in_mbs_minus1 = 119;
  f.pic_height_in_map_units_minus1 = 67;
  f.direct_8x8_inference_flag = false;
  const auto sps = parse_h264_sps(test::sps_rbsp(f));
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->profile_idc, 66);
  EXPECT_EQ(sps->seq_parameter_set_id, 3);
  EXPECT_EQ(sps->log2_max_frame_num_minus4, 5u);
  // frame_num_bits adds 4 back to the coded value: 5 + 4 = 9. Likewise the POC lsb width below is
  // 12 + 4 = 16.
  EXPECT_EQ(sps->frame_num_bits(), 9u);
  EXPECT_EQ(sps->pic_order_cnt_type, 0u);
  EXPECT_EQ(sps->log2_max_pic_order_cnt_lsb_minus4, 12u);
  EXPECT_EQ(sps->pic_order_cnt_lsb_bits(), 16u);
  EXPECT_EQ(sps->max_num_ref_frames, 16u);
  EXPECT_EQ(sps->gaps_in_frame_num_value_allowed_flag, 1);
  EXPECT_EQ(sps->pic_width_in_mbs_minus1, 119u);
  EXPECT_EQ(sps->pic_height_in_map_units_minus1, 67u);
  EXPECT_EQ(sps->direct_8x8_inference_flag, 0);
  EXPECT_EQ(sps->frame_cropping_flag, 0);
  // Coded sizes are macroblock counts times 16: 120 × 16 = 1920 and 68 × 16 = 1088. With cropping
  // off, the cropped size equals the coded size.
  EXPECT_EQ(sps->coded_width(), 1920u);
  EXPECT_EQ(sps->coded_height(), 1088u);
  EXPECT_EQ(sps->cropped_width(), 1920u);
  EXPECT_EQ(sps->cropped_height(), 1088u);
}

TEST(ParseH264Sps, ReadsFrameCroppingAndIgnoresTheVui) {
  struct Case {
    std::string name;
    uint64_t left, right, top, bottom;
    uint32_t width, height;
  };
  // 1920x1088 coded.
  const Case cases[] = {
      {"1080p", 0, 0, 0, 4, 1920, 1080},
      {"all four edges", 1, 2, 3, 4, 1914, 1074},
      {"down to one crop unit", 959, 0, 0, 543, 2, 2},
  };
  // For 4:2:0 frame coding the crop unit is 2 pixels each way. So "all four edges" gives 1920 −
  // 2×(1+2) = 1914 and 1088 − 2×(3+4) = 1074, and 959 and 543 units leave exactly 2×2.
  for (const Case& c : cases) {
    for (const bool vui : {false, true}) {
      SpsFields f;
      f.pic_width_in_mbs_minus1 = 119;
      f.pic_height_in_map_units_minus1 = 67;
      f.frame_cropping_flag = true;
      f.crop_left = c.left;
      f.crop_right = c.right;
      f.crop_top = c.top;
      f.crop_bottom = c.bottom;
      // The expected values are the same with and without VUI, so nothing written after the crop
      // offsets may change what is read.
      f.vui = vui;
      const auto sps = parse_h264_sps(test::sps_rbsp(f));
      ASSERT_TRUE(sps) << c.name;
      EXPECT_EQ(sps->frame_cropping_flag, 1) << c.name;
      EXPECT_EQ(sps->frame_crop_left_offset, c.left) << c.name;
      EXPECT_EQ(sps->frame_crop_right_offset, c.right) << c.name;
      EXPECT_EQ(sps->frame_crop_top_offset, c.top) << c.name;
      EXPECT_EQ(sps->frame_crop_bottom_offset, c.bottom) << c.name;
      EXPECT_EQ(sps->cropped_width(), c.width) << c.name;
      EXPECT_EQ(sps->cropped_height(), c.height) << c.name;
      EXPECT_EQ(sps->coded_width(), 1920u) << c.name;
      EXPECT_EQ(sps->coded_height(), 1088u) << c.name;
    }
  }
}

TEST(ParseH264Sps, RefusesWhatLiesOutsideTheSubsetOrOutsideH264) {
  struct Case {
    std::string name;
    std::function<void(SpsFields&)> change;
    VideoDecodeError error;
  };
  // Unsupported marks valid H.264 that the subset leaves out: other profiles, POC types 1 and 2,
  // and field coding. InvalidInput marks values outside H.264's ranges, or sizes whose arithmetic
  // would overflow.
  const auto unsupported = VideoDecodeError::Unsupported;
  const auto invalid = VideoDecodeError::InvalidInput;
  const Case cases[] = {
      {"High profile", [](SpsFields& f) { f.profile_idc = 100; }, unsupported},
      {"Extended profile", [](SpsFields& f) { f.profile_idc = 88; }, unsupported},
      {"POC type 1", [](SpsFields& f) { f.pic_order_cnt_type = 1; }, unsupported},
      {"POC type 2", [](SpsFields& f) { f.pic_order_cnt_type = 2; }, unsupported},
      {"field coding", [](SpsFields& f) { f.frame_mbs_only_flag = false; }, unsupported},
      // frame_num and pic_order_cnt_lsb are at most 16 bits wide.
      {"log2_max_frame_num_minus4 13", [](SpsFields& f) { f.log2_max_frame_num_minus4 = 13; },
       invalid},
      {"log2_max_frame_num_minus4 huge",
       [](SpsFields& f) { f.log2_max_frame_num_minus4 = 0xFFFFFFFE; }, invalid},
      {"log2_max_pic_order_cnt_lsb_minus4 13",
       [](SpsFields& f) { f.log2_max_pic_order_cnt_lsb_minus4 = 13; }, invalid},
      {"log2_max_pic_order_cnt_lsb_minus4 28",
       [](SpsFields& f) { f.log2_max_pic_order_cnt_lsb_minus4 = 28; }, invalid},
      {"17 reference frames", [](SpsFields& f) { f.max_num_ref_frames = 17; }, invalid},
      {"seq_parameter_set_id 32", [](SpsFields& f) { f.seq_parameter_set_id = 32; }, invalid},
      {"width beyond 65536 macroblocks", [](SpsFields& f) { f.pic_width_in_mbs_minus1 = 65536; },
       invalid},
      {"width wrapping", [](SpsFields& f) { f.pic_width_in_mbs_minus1 = 0xFFFFFFFE; }, invalid},
      {"height beyond 65536 macroblocks",
       [](SpsFields& f) { f.pic_height_in_map_units_minus1 = 65536; }, invalid},
      {"horizontal crop leaves nothing",
       [](SpsFields& f) {
         f.frame_cropping_flag = true;
         // 80 + 80 crop units of 2 pixels remove 320 pixels, the whole default coded width.
         f.crop_left = 80;
         f.crop_right = 80;
       },
       invalid},
      {"vertical crop leaves nothing",
       [](SpsFields& f) {
         f.frame_cropping_flag = true;
         // 120 units of 2 rows remove all 240 default rows.
         f.crop_bottom = 120;
       },
       invalid},
      {"crop offsets whose sum wraps",
       [](SpsFields& f) {
         f.frame_cropping_flag = true;
         // 0xFFFFFFFE + 2 is 2^32, which is 0 in 32-bit unsigned arithmetic. The case is still
         // refused even though the wrapped sum would crop nothing.
         f.crop_top = 0xFFFFFFFE;
         f.crop_bottom = 2;
       },
       invalid},
  };
  for (const Case& c : cases) {
    SpsFields f;
    // Each case changes only its own fields of a default SpsFields, so the expected error comes
    // from that change.
    c.change(f);
    const auto sps = parse_h264_sps(test::sps_rbsp(f));
    ASSERT_FALSE(sps) << c.name;
    EXPECT_EQ(sps.error(), c.error) << c.name;
  }
  // The widths at their limit parse.
  SpsFields widest;
  // At 12 both widths reach 16 bits, one step below the refused 13.
  widest.log2_max_frame_num_minus4 = 12;
  widest.log2_max_pic_order_cnt_lsb_minus4 = 12;
  widest.pic_width_in_mbs_minus1 = 65535;
  widest.pic_height_in_map_units_minus1 = 65535;
  const auto sps = parse_h264_sps(test::sps_rbsp(widest));
  ASSERT_TRUE(sps);
  // 65535 + 1 = 65536 macroblocks times 16 is 1048576 pixels.
  EXPECT_EQ(sps->coded_width(), 1048576u);
}

TEST(ParseH264Sps, EveryCutShortSpsIsInvalid) {
  // An empty RBSP lacks even the profile_idc byte.
  EXPECT_EQ(parse_h264_sps({}).error(), VideoDecodeError::InvalidInput);
  // Profile first: a two-byte High profile SPS is unsupported, a Main one invalid.
  EXPECT_EQ(parse_h264_sps(Bytes{100, 0}).error(), VideoDecodeError::Unsupported);
  // Byte 0 is profile_idc. 100 is refused as soon as it is read, before the short input matters.
  // 77 passes that check, so the read runs out of bits later.
  EXPECT_EQ(parse_h264_sps(Bytes{77, 0}).error(), VideoDecodeError::InvalidInput);
  SpsFields f;
  f.frame_cropping_flag = true;
  f.crop_bottom = 4;
  // whole ends with the crop offsets, the VUI flag and the stop bit. So last_set_bit(whole) is the
  // stop bit and last_set_bit − 2 is the last crop bit.
  const Bytes whole = test::sps_rbsp(f);
  ASSERT_TRUE(parse_h264_sps(whole));
  // Cut anywhere before the end of the crop offsets (the VUI flag stands
  // before the stop bit), even where the missing bits would have read as a
  // refusal (frame_mbs_only_flag 0).
  for (std::size_t size = 0; size * 8 < last_set_bit(whole) - 1; ++size) {
    // size bytes hold bits 0 to size×8 − 1, so size×8 < last_set_bit − 1 keeps exactly the cuts
    // that lose the last crop bit. For example, with the stop bit at 45 the cuts run from 0 to 5
    // bytes.
    const auto sps = parse_h264_sps(std::span(whole).first(size));
    ASSERT_FALSE(sps) << size;
    EXPECT_EQ(sps.error(), VideoDecodeError::InvalidInput) << size;
  }
}

// Any profile, for the picture size: the crop unit follows the chroma
// format and doubles vertically when fields may be coded. 320x240 coded
// unless a case says otherwise.
TEST(ParseH264SpsAnyProfile, CropsByTheUnitOfEachChromaFormatAndFrameCoding) {
  struct Case {
    std::string name;
    SpsFields fields;
    uint32_t width, height;
  };
  // Eight lists for 4:2:0: one of 16 deltas that never reach 0, one that
  // ends at once (its default), one of 64 that ends after two deltas.
  std::vector<std::vector<int64_t>> eight_lists(8);
  // Sixteen zero deltas keep nextScale at 8 the whole way, so all 16 entries are read.
  eight_lists[0] = std::vector<int64_t>(16, 0);
  // A first delta of −8 takes nextScale from 8 to 0 at once, which selects the default list.
  eight_lists[1] = {-8};
  // Index 6 is a 64-entry list: 8 + 5 = 13, then 13 − 13 = 0 ends it after two deltas.
  eight_lists[6] = {5, -13};
  // Twelve for 4:4:4: only the last present, so reading eight would stop
  // in the wrong place.
  std::vector<std::vector<int64_t>> twelve_lists(12);
  // 8 + 3 = 11, then 11 + 7 = 18, then 18 − 18 = 0, so the twelfth list ends after three deltas.
  twelve_lists[11] = {3, 7, -18};
  const Case cases[] = {
      {"Main as the decoder reads it", {}, 320, 240},
      {"High 4:2:0 1080p with a scaling matrix",
       {.profile_idc = 100,
        .scaling_lists = eight_lists,
        .pic_width_in_mbs_minus1 = 119,
        .pic_height_in_map_units_minus1 = 67,
        .frame_cropping_flag = true,
        .crop_bottom = 4},
       1920,
       1080},
      {"High 10",
       {.profile_idc = 110, .bit_depth_luma_minus8 = 2, .bit_depth_chroma_minus8 = 2},
       320,
       240},
      {"High 4:4:4 cropped to odd sizes",
       {.profile_idc = 244,
        .chroma_format_idc = 3,
        .scaling_lists = twelve_lists,
        .frame_cropping_flag = true,
        .crop_right = 1,
        .crop_bottom = 1},
       319,
       239},
      {"separate colour planes",
       {.profile_idc = 244,
        .chroma_format_idc = 3,
        .separate_colour_plane_flag = true,
        .frame_cropping_flag = true,
        .crop_left = 3},
       317,
       240},
      {"monochrome",
       {.profile_idc = 100,
        .chroma_format_idc = 0,
        .frame_cropping_flag = true,
        .crop_left = 1,
        .crop_top = 1,
        .crop_bottom = 2},
       319,
       237},
      {"4:2:2",
       {.profile_idc = 122,
        .chroma_format_idc = 2,
        .frame_cropping_flag = true,
        .crop_right = 1,
        .crop_bottom = 3},
       318,
       237},
      {"field coding",
       {.frame_mbs_only_flag = false, .frame_cropping_flag = true, .crop_bottom = 2},
       320,
       472},
      {"POC type 1", {.pic_order_cnt_type = 1, .offset_for_ref_frame = {1, -2, 3}}, 320, 240},
      {"POC type 2", {.pic_order_cnt_type = 2}, 320, 240},
  };
  // For frame coding the crop unit is 2×2 for 4:2:0 and 2×1 for 4:2:2. It is 1×1 for 4:4:4,
  // monochrome and separate colour planes. Field coding doubles the vertical unit. For example,
  // 4:2:2 with right 1 and bottom 3 gives 320 − 2 = 318 and 240 − 3 = 237. Field coding doubles
  // the coded height to 480, then removes 2 × 4 rows for 472.
  for (const Case& c : cases) {
    // Several of these cases are refused by parse_h264_sps, among them High, field coding and POC
    // types 1 and 2. That is why the any-profile parser is used here.
    const auto sps = parse_h264_sps_any_profile(test::sps_rbsp(c.fields));
    ASSERT_TRUE(sps) << c.name;
    EXPECT_EQ(sps->cropped_width(), c.width) << c.name;
    EXPECT_EQ(sps->cropped_height(), c.height) << c.name;
  }
}

TEST(ParseH264SpsAnyProfile, RefusesWhatLiesOutsideTheStandard) {
  struct Case {
    std::string name;
    SpsFields fields;
  };
  // Each case holds a value H.264 does not allow, so even this parser answers InvalidInput. The
  // values are chroma_format_idc 4, luma depth 8 + 8 = 16 bits, scaling delta 128, POC type 3 and
  // a 256-entry POC cycle.
  const Case cases[] = {
      {"chroma_format_idc 4", {.profile_idc = 100, .chroma_format_idc = 4}},
      {"16-bit luma", {.profile_idc = 110, .bit_depth_luma_minus8 = 8}},
      {"scaling delta 128",
       {.profile_idc = 100, .scaling_lists = {{128}, {}, {}, {}, {}, {}, {}, {}}}},
      {"POC type 3", {.pic_order_cnt_type = 3}},
      {"POC cycle of 256 frames",
       {.pic_order_cnt_type = 1, .offset_for_ref_frame = std::vector<int64_t>(256, 1)}},
      // 320x240 coded.
      {"4:4:4 crop that leaves nothing",
       {.profile_idc = 244,
        .chroma_format_idc = 3,
        .frame_cropping_flag = true,
        .crop_left = 200,
        .crop_right = 120}},
      {"field crop that leaves nothing",
       {.frame_mbs_only_flag = false, .frame_cropping_flag = true, .crop_bottom = 120}},
  };
  // The 4:4:4 crop unit is 1, so 200 + 120 removes all 320 columns. The field crop unit is 4 rows,
  // so 120 × 4 removes all 480 rows of the doubled height.
  for (const Case& c : cases) {
    const auto sps = parse_h264_sps_any_profile(test::sps_rbsp(c.fields));
    ASSERT_FALSE(sps) << c.name;
    EXPECT_EQ(sps.error(), VideoDecodeError::InvalidInput) << c.name;
  }
  // A High SPS with scaling lists and a POC cycle, cut anywhere before the
  // end of its crop offsets.
  SpsFields f;
  f.profile_idc = 100;
  // Deltas 2 and then −10 end list 0 after two entries (8 → 10 → 0), and −8 sends list 6 to its
  // default.
  f.scaling_lists = {{2, -10}, {}, {}, {}, {}, {}, {-8}, {}};
  f.pic_order_cnt_type = 1;
  // The cycle's offsets are read in a loop whose count comes from the SPS, so some cuts land
  // inside that loop.
  f.offset_for_ref_frame = {4, 4};
  f.frame_cropping_flag = true;
  f.crop_bottom = 4;
  const Bytes whole = test::sps_rbsp(f);
  ASSERT_TRUE(parse_h264_sps_any_profile(whole));
  // The bound is the same as in the Main test: the last crop bit sits at last_set_bit − 2.
  for (std::size_t size = 0; size * 8 < last_set_bit(whole) - 1; ++size) {
    const auto sps = parse_h264_sps_any_profile(std::span(whole).first(size));
    ASSERT_FALSE(sps) << size;
    EXPECT_EQ(sps.error(), VideoDecodeError::InvalidInput) << size;
  }
}

TEST(ParseH264Pps, ReadsEveryFieldItKeeps) {
  PpsFields f;
  f.pic_parameter_set_id = 255;
  f.seq_parameter_set_id = 31;
  f.entropy_coding_mode_flag = true;
  f.bottom_field_pic_order_in_frame_present_flag = true;
  f.num_ref_idx_l0_default_active_minus1 = 31;
  f.weighted_pred_flag = true;
  f.weighted_bipred_idc = 2;
  f.pic_init_qp_minus26 = -26;
  f.pic_init_qs_minus26 = 25;
  f.chroma_qp_index_offset = -12;
  f.deblocking_filter_control_present_flag = true;
  f.constrained_intra_pred_flag = true;
  f.redundant_pic_cnt_present_flag = true;
  const auto pps = parse_h264_pps(test::pps_rbsp(f));
  ASSERT_TRUE(pps);
  EXPECT_EQ(pps->pic_parameter_set_id, 255u);
  EXPECT_EQ(pps->seq_parameter_set_id, 31);
  EXPECT_EQ(pps->entropy_coding_mode_flag, 1);
  EXPECT_EQ(pps->bottom_field_pic_order_in_frame_present_flag, 1);
  // The parser keeps the count rather than the coded minus1 value: 31 + 1 = 32.
  EXPECT_EQ(pps->num_ref_idx_l0_default_active, 32u);
  EXPECT_EQ(pps->weighted_pred_flag, 1);
  EXPECT_EQ(pps->weighted_bipred_idc, 2);
  EXPECT_EQ(pps->pic_init_qp_minus26, -26);
  EXPECT_EQ(pps->pic_init_qs_minus26, 25);
  EXPECT_EQ(pps->chroma_qp_index_offset, -12);
  // Only the stop bit follows redundant_pic_cnt_present_flag.
  EXPECT_EQ(pps->second_chroma_qp_index_offset, -12);
  EXPECT_EQ(pps->deblocking_filter_control_present_flag, 1);
  EXPECT_EQ(pps->constrained_intra_pred_flag, 1);
  EXPECT_EQ(pps->redundant_pic_cnt_present_flag, 1);
}

TEST(ParseH264Pps, KeepsTheSecondChromaOffsetWhenPresent) {
  PpsFields f;
  f.chroma_qp_index_offset = 3;
  // extension writes the optional tail of the PPS. Its second_chroma_qp_index_offset then replaces
  // the copy of chroma_qp_index_offset seen in the previous test.
  f.extension = true;
  f.second_chroma_qp_index_offset = -7;
  const auto pps = parse_h264_pps(test::pps_rbsp(f));
  ASSERT_TRUE(pps);
  EXPECT_EQ(pps->chroma_qp_index_offset, 3);
  EXPECT_EQ(pps->second_chroma_qp_index_offset, -7);
}

TEST(ParseH264Pps, RefusesWhatLiesOutsideTheSubsetOrOutsideH264) {
  struct Case {
    std::string name;
    std::function<void(PpsFields&)> change;
    VideoDecodeError error;
  };
  // Unsupported is for valid H.264 outside the subset, such as slice groups, the 8x8 transform and
  // a scaling matrix. InvalidInput is for out-of-range values.
  const auto unsupported = VideoDecodeError::Unsupported;
  const auto invalid = VideoDecodeError::InvalidInput;
  const Case cases[] = {
      {"two slice groups", [](PpsFields& f) { f.num_slice_groups_minus1 = 1; }, unsupported},
      {"8x8 transform",
       [](PpsFields& f) {
         f.extension = true;
         // The 8x8 flag sits in the optional tail, so extension must be set for it to be written
         // at all.
         f.transform_8x8_mode_flag = true;
       },
       unsupported},
      {"scaling matrix",
       [](PpsFields& f) {
         f.extension = true;
         f.pic_scaling_matrix_present_flag = true;
       },
       unsupported},
      {"pic_parameter_set_id 256", [](PpsFields& f) { f.pic_parameter_set_id = 256; }, invalid},
      {"seq_parameter_set_id 32", [](PpsFields& f) { f.seq_parameter_set_id = 32; }, invalid},
      {"33 default list 0 references",
       [](PpsFields& f) { f.num_ref_idx_l0_default_active_minus1 = 32; }, invalid},
      {"largest list 0 count",
       [](PpsFields& f) { f.num_ref_idx_l0_default_active_minus1 = 0xFFFFFFFE; }, invalid},
      {"33 default list 1 references",
       [](PpsFields& f) { f.num_ref_idx_l1_default_active_minus1 = 32; }, invalid},
      {"pic_init_qp_minus26 26", [](PpsFields& f) { f.pic_init_qp_minus26 = 26; }, invalid},
      {"pic_init_qp_minus26 -27", [](PpsFields& f) { f.pic_init_qp_minus26 = -27; }, invalid},
      {"pic_init_qs_minus26 -27", [](PpsFields& f) { f.pic_init_qs_minus26 = -27; }, invalid},
      {"chroma_qp_index_offset 13", [](PpsFields& f) { f.chroma_qp_index_offset = 13; }, invalid},
      {"second_chroma_qp_index_offset -13",
       [](PpsFields& f) {
         f.extension = true;
         // −13 is one step past the −12 end of the range, mirroring chroma_qp_index_offset 13 on
         // the other side.
         f.second_chroma_qp_index_offset = -13;
       },
       invalid},
  };
  // pic_init_qp_minus26 values of 26 and −27 give initial QPs 52 and −1, just outside 0 to 51. A
  // minus1 of 0xFFFFFFFE would make a count of 0xFFFFFFFF.
  for (const Case& c : cases) {
    PpsFields f;
    c.change(f);
    const auto pps = parse_h264_pps(test::pps_rbsp(f));
    ASSERT_FALSE(pps) << c.name;
    EXPECT_EQ(pps.error(), c.error) << c.name;
  }
}

TEST(ParseH264Pps, EveryCutShortPpsIsInvalid) {
  PpsFields f;
  f.num_ref_idx_l0_default_active_minus1 = 2;
  f.pic_init_qp_minus26 = -5;
  const Bytes whole = test::pps_rbsp(f);
  ASSERT_TRUE(parse_h264_pps(whole));
  // Every cut that ends before the last field does; a cut right after it is
  // a PPS without trailing bits, which still parses.
  for (std::size_t size = 0; size * 8 < last_set_bit(whole); ++size) {
    // Here the bound is last_set_bit itself. The last field bit is last_set_bit − 1, so size×8 <
    // last_set_bit keeps every cut that loses it. The first cut that keeps it may lack only the
    // stop bit.
    const auto pps = parse_h264_pps(std::span(whole).first(size));
    ASSERT_FALSE(pps) << size;
    EXPECT_EQ(pps.error(), VideoDecodeError::InvalidInput) << size;
  }
}

}  // namespace
}  // namespace vantorel
