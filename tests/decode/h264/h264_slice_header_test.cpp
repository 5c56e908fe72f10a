/*
 * Checks the slice header parser by writing slices from SliceFields with the SPS and PPS they
 * name, then parsing them back against those parsed sets. Each case compares fields and the bit
 * position where the header ends. Accepted cases start from a single-reference P slice and switch
 * on one optional part each. Refusal cases split into Unsupported for valid H.264 outside the
 * decoder's subset and InvalidInput for out-of-range or mismatched values. Truncated headers must
 * fail as InvalidInput. The dec_ref_pic_marking reader is checked alone on a raw BitReader.
 */
#include "decode/h264/h264_slice_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/h264_syntax.h"

namespace vantorel {
namespace {

using test::PpsFields;
using test::SliceFields;
using test::SpsFields;
using Bytes = std::vector<uint8_t>;

// A slice written with these fields and parsed with the parameter sets
// they were written for.
struct Written {
  SpsFields sps;
  PpsFields pps;
  SliceFields slice;
};

struct Parsed {
  std::expected<H264SliceHeader, VideoDecodeError> header;
  // Filled by the writer with the header's length in bits, for comparison with
  // bit_position_after_header.
  std::size_t header_bits = 0;
};

Parsed write_and_parse(const Written& w) {
  // NotAvailable only holds the place until the parse result overwrites it.
  Parsed out{std::unexpected(VideoDecodeError::NotAvailable)};
  const Bytes rbsp = test::slice_rbsp(w.slice, w.sps, w.pps, &out.header_bits);
  const auto sps = parse_h264_sps(test::sps_rbsp(w.sps));
  const auto pps = parse_h264_pps(test::pps_rbsp(w.pps));
  EXPECT_TRUE(sps);
  EXPECT_TRUE(pps);
  // A set that fails to parse is passed as nullopt, which the parser refuses, so the EXPECTs above
  // name the real cause.
  out.header = parse_h264_slice_header(rbsp, w.slice.nal_ref_idc, w.slice.idr,
                                       sps ? std::optional(*sps) : std::nullopt,
                                       pps ? std::optional(*pps) : std::nullopt);
  return out;
}

Written p_slice() {
  Written w;
  w.slice.idr = false;
  // slice_type 5 means P with every slice of the picture P. The values 5 to 9 repeat 0 to 4 with
  // that promise.
  w.slice.slice_type = 5;
  // A nonzero nal_ref_idc makes the header carry dec_ref_pic_marking.
  w.slice.nal_ref_idc = 2;
  w.slice.frame_num = 1;
  w.slice.pic_order_cnt_lsb = 2;
  return w;
}

TEST(ParseH264SliceHeader, ReadsAnIdrISlice) {
  Written w;
  w.pps.pic_init_qp_minus26 = -3;
  w.slice.idr_pic_id = 7;
  w.slice.slice_qp_delta = 6;
  w.slice.disable_deblocking_filter_idc = 0;
  w.slice.slice_alpha_c0_offset_div2 = -6;
  w.slice.slice_beta_offset_div2 = 6;
  w.slice.long_term_reference_flag = true;  // read and ignored
  const auto parsed = write_and_parse(w);
  ASSERT_TRUE(parsed.header);
  const H264SliceHeader& h = *parsed.header;
  // Matching the writer's bit count shows the parser read the whole header and nothing of the
  // slice data.
  EXPECT_EQ(h.bit_position_after_header, parsed.header_bits);
  EXPECT_EQ(h.first_mb_in_slice, 0u);
  EXPECT_EQ(h.slice_type, H264SliceType::I);
  EXPECT_EQ(h.idr, 1);
  EXPECT_EQ(h.idr_pic_id, 7u);
  EXPECT_EQ(h.num_ref_idx_l0_active, 0u);
  // The slice QP is 26 − 3 + 6 = 29, inside 0 to 51.
  EXPECT_EQ(h.slice_qp_delta, 6);
  EXPECT_EQ(h.disable_deblocking_filter_idc, 0);
  EXPECT_EQ(h.slice_alpha_c0_offset_div2, -6);
  EXPECT_EQ(h.slice_beta_offset_div2, 6);
}

TEST(ParseH264SliceHeader, ReadsPSlicesAndEveryOptionalPart) {
  struct Case {
    std::string name;
    std::function<void(Written&)> change;
    std::function<void(const H264SliceHeader&)> check;
  };
  const Case cases[] = {
      {"plain P", [](Written&) {},
       [](const H264SliceHeader& h) {
         EXPECT_EQ(h.slice_type, H264SliceType::P);
         EXPECT_EQ(h.idr, 0);
         EXPECT_EQ(h.frame_num, 1u);
         EXPECT_EQ(h.pic_order_cnt_lsb, 2u);
         EXPECT_EQ(h.num_ref_idx_l0_active, 1u);
       }},
      {"slice_type 0 (P, not all slices)", [](Written& w) { w.slice.slice_type = 0; },
       [](const H264SliceHeader& h) { EXPECT_EQ(h.slice_type, H264SliceType::P); }},
      {"slice_type 2 (I)", [](Written& w) { w.slice.slice_type = 2; },
       [](const H264SliceHeader& h) { EXPECT_EQ(h.slice_type, H264SliceType::I); }},
      {"non-reference P: no reference marking", [](Written& w) { w.slice.nal_ref_idc = 0; },
       [](const H264SliceHeader& h) { EXPECT_EQ(h.slice_type, H264SliceType::P); }},
      {"16-bit frame_num and POC lsb",
       [](Written& w) {
         w.sps.log2_max_frame_num_minus4 = 12;
         w.sps.log2_max_pic_order_cnt_lsb_minus4 = 12;
         w.slice.frame_num = 65535;
         w.slice.pic_order_cnt_lsb = 65534;
       },
       [](const H264SliceHeader& h) {
         EXPECT_EQ(h.frame_num, 65535u);
         EXPECT_EQ(h.pic_order_cnt_lsb, 65534u);
       }},
      {"deblocking off: no offsets coded",
       [](Written& w) {
         w.slice.disable_deblocking_filter_idc = 1;
         // Offsets are coded only when disable_deblocking_filter_idc isn't 1, so the parser must
         // leave them at 0 instead of reading on.
         w.slice.slice_alpha_c0_offset_div2 = 3;  // not written
       },
       [](const H264SliceHeader& h) {
         EXPECT_EQ(h.disable_deblocking_filter_idc, 1);
         EXPECT_EQ(h.slice_alpha_c0_offset_div2, 0);
         EXPECT_EQ(h.slice_beta_offset_div2, 0);
       }},
      {"deblocking 2 with offsets",
       [](Written& w) {
         w.slice.disable_deblocking_filter_idc = 2;
         w.slice.slice_alpha_c0_offset_div2 = 1;
         w.slice.slice_beta_offset_div2 = -2;
       },
       [](const H264SliceHeader& h) {
         EXPECT_EQ(h.disable_deblocking_filter_idc, 2);
         EXPECT_EQ(h.slice_alpha_c0_offset_div2, 1);
         EXPECT_EQ(h.slice_beta_offset_div2, -2);
       }},
      {"no deblocking control in the PPS",
       [](Written& w) { w.pps.deblocking_filter_control_present_flag = false; },
       [](const H264SliceHeader& h) { EXPECT_EQ(h.disable_deblocking_filter_idc, 0); }},
      {"bottom field POC delta and redundant_pic_cnt 0",
       [](Written& w) {
         w.pps.bottom_field_pic_order_in_frame_present_flag = true;
         w.pps.redundant_pic_cnt_present_flag = true;
         // The bottom-field delta and redundant_pic_cnt are read and dropped. The unchanged lsb
         // and end position show they were consumed in the right place.
         w.slice.delta_pic_order_cnt_bottom = -5;
       },
       [](const H264SliceHeader& h) { EXPECT_EQ(h.pic_order_cnt_lsb, 2u); }},
      {"two default references overridden to one",
       [](Written& w) {
         w.pps.num_ref_idx_l0_default_active_minus1 = 1;
         w.slice.num_ref_idx_active_override_flag = true;
         // The override replaces the PPS default of 2 with 0 + 1 = 1, which the single-reference
         // subset accepts.
         w.slice.num_ref_idx_l0_active_minus1 = 0;
       },
       [](const H264SliceHeader& h) { EXPECT_EQ(h.num_ref_idx_l0_active, 1u); }},
      {"I slice of a CABAC PPS",
       [](Written& w) {
         w.pps.entropy_coding_mode_flag = true;
         w.slice.slice_type = 7;
       },
       [](const H264SliceHeader& h) { EXPECT_EQ(h.slice_type, H264SliceType::I); }},
      {"slice QP at its limits",
       [](Written& w) {
         w.pps.pic_init_qp_minus26 = 25;
         // 26 + 25 − 51 = 0, the lowest slice QP.
         w.slice.slice_qp_delta = -51;
       },
       [](const H264SliceHeader& h) { EXPECT_EQ(h.slice_qp_delta, -51); }},
      {"parameter set ids other than 0",
       [](Written& w) {
         w.pps.pic_parameter_set_id = 200;
         // The slice's PPS id must match the PPS handed to the parser, or the header is invalid.
         w.slice.pic_parameter_set_id = 200;
       },
       [](const H264SliceHeader& h) { EXPECT_EQ(h.pic_parameter_set_id, 200u); }},
  };
  for (const Case& c : cases) {
    Written w = p_slice();
    c.change(w);
    const auto parsed = write_and_parse(w);
    ASSERT_TRUE(parsed.header) << c.name << ": " << int(parsed.header.error());
    EXPECT_EQ(parsed.header->bit_position_after_header, parsed.header_bits) << c.name;
    // SCOPED_TRACE labels failures inside check with the case name.
    SCOPED_TRACE(c.name);
    c.check(*parsed.header);
  }
}

TEST(ParseH264SliceHeader, RefusesWhatLiesOutsideTheSubsetOrOutsideH264) {
  struct Case {
    std::string name;
    std::function<void(Written&)> change;
    VideoDecodeError error;
  };
  const auto unsupported = VideoDecodeError::Unsupported;
  const auto invalid = VideoDecodeError::InvalidInput;
  const Case cases[] = {
      {"second slice of a picture", [](Written& w) { w.slice.first_mb_in_slice = 1; }, unsupported},
      {"B slice", [](Written& w) { w.slice.slice_type = 1; }, unsupported},
      {"B slice, all slices", [](Written& w) { w.slice.slice_type = 6; }, unsupported},
      {"SP slice", [](Written& w) { w.slice.slice_type = 3; }, unsupported},
      {"SI slice", [](Written& w) { w.slice.slice_type = 9; }, unsupported},
      {"slice_type 10", [](Written& w) { w.slice.slice_type = 10; }, invalid},
      {"slice_type 12 (would pass as I modulo 5)", [](Written& w) { w.slice.slice_type = 12; },
       invalid},
      {"weighted P", [](Written& w) { w.pps.weighted_pred_flag = true; }, unsupported},
      {"CABAC P", [](Written& w) { w.pps.entropy_coding_mode_flag = true; }, unsupported},
      {"redundant picture",
       [](Written& w) {
         w.pps.redundant_pic_cnt_present_flag = true;
         // A nonzero redundant_pic_cnt marks a redundant picture.
         w.slice.redundant_pic_cnt = 1;
       },
       unsupported},
      {"redundant_pic_cnt 128",
       [](Written& w) {
         w.pps.redundant_pic_cnt_present_flag = true;
         // 128 lies past the 0 to 127 range.
         w.slice.redundant_pic_cnt = 128;
       },
       invalid},
      {"two default references", [](Written& w) { w.pps.num_ref_idx_l0_default_active_minus1 = 1; },
       unsupported},
      {"override to two references",
       [](Written& w) {
         w.slice.num_ref_idx_active_override_flag = true;
         // 1 + 1 = 2 active references, more than the subset takes.
         w.slice.num_ref_idx_l0_active_minus1 = 1;
       },
       unsupported},
      {"override to 33 references",
       [](Written& w) {
         w.slice.num_ref_idx_active_override_flag = true;
         // 32 + 1 = 33 references, past the limit of 32.
         w.slice.num_ref_idx_l0_active_minus1 = 32;
       },
       invalid},
      {"override to the largest count",
       [](Written& w) {
         w.slice.num_ref_idx_active_override_flag = true;
         w.slice.num_ref_idx_l0_active_minus1 = 0xFFFFFFFE;
       },
       invalid},
      {"list modification", [](Written& w) { w.slice.ref_pic_list_modification_flag_l0 = true; },
       unsupported},
      {"adaptive reference marking",
       [](Written& w) { w.slice.adaptive_ref_pic_marking_mode_flag = true; }, unsupported},
      {"slice QP 52", [](Written& w) { w.slice.slice_qp_delta = 26; }, invalid},
      {"slice QP -1", [](Written& w) { w.slice.slice_qp_delta = -27; }, invalid},
      {"slice_qp_delta largest", [](Written& w) { w.slice.slice_qp_delta = 2147483647; }, invalid},
      {"disable_deblocking_filter_idc 3",
       [](Written& w) { w.slice.disable_deblocking_filter_idc = 3; }, invalid},
      {"disable_deblocking_filter_idc 256",
       [](Written& w) { w.slice.disable_deblocking_filter_idc = 256; }, invalid},
      {"alpha offset 7", [](Written& w) { w.slice.slice_alpha_c0_offset_div2 = 7; }, invalid},
      {"beta offset -7", [](Written& w) { w.slice.slice_beta_offset_div2 = -7; }, invalid},
      {"another PPS id", [](Written& w) { w.slice.pic_parameter_set_id = 1; }, invalid},
  };
  for (const Case& c : cases) {
    Written w = p_slice();
    c.change(w);
    const auto parsed = write_and_parse(w);
    ASSERT_FALSE(parsed.header) << c.name;
    EXPECT_EQ(parsed.header.error(), c.error) << c.name;
  }
}

TEST(ParseH264SliceHeader, NeedsBothParameterSets) {
  const Written w = p_slice();
  const Bytes rbsp = test::slice_rbsp(w.slice, w.sps, w.pps);
  const auto sps = parse_h264_sps(test::sps_rbsp(w.sps));
  const auto pps = parse_h264_pps(test::pps_rbsp(w.pps));
  ASSERT_TRUE(sps && pps);
  // Either set missing is InvalidInput, the same as a bad value, while both present parse.
  EXPECT_EQ(parse_h264_slice_header(rbsp, 2, false, std::nullopt, *pps).error(),
            VideoDecodeError::InvalidInput);
  EXPECT_EQ(parse_h264_slice_header(rbsp, 2, false, *sps, std::nullopt).error(),
            VideoDecodeError::InvalidInput);
  EXPECT_TRUE(parse_h264_slice_header(rbsp, 2, false, *sps, *pps));
}

TEST(ParseH264SliceHeader, EveryCutShortHeaderIsInvalid) {
  // Cut short at every byte of the header, also where the missing bits
  // would read as a refusal or as the wrong PPS id.
  for (const bool wrong_pps_id : {false, true}) {
    for (const bool cabac : {false, true}) {
      Written w = p_slice();
      w.pps.entropy_coding_mode_flag = cabac;
      w.pps.pic_init_qp_minus26 = -10;
      w.slice.slice_type = cabac ? 7 : 5;
      // PPS id 3 fails once it is fully read. Cuts must still report InvalidInput when the id
      // itself is cut.
      w.slice.pic_parameter_set_id = wrong_pps_id ? 3 : 0;
      // The slice QP is 26 − 10 + 12 = 28.
      w.slice.slice_qp_delta = 12;
      w.slice.slice_alpha_c0_offset_div2 = -3;
      w.slice.slice_beta_offset_div2 = 2;
      std::size_t header_bits = 0;
      const Bytes rbsp = test::slice_rbsp(w.slice, w.sps, w.pps, &header_bits, 0);
      const auto sps = parse_h264_sps(test::sps_rbsp(w.sps));
      const auto pps = parse_h264_pps(test::pps_rbsp(w.pps));
      // size bytes hold size × 8 bits, so every size here lacks at least the header's last bit.
      for (std::size_t size = 0; size * 8 < header_bits; ++size) {
        const auto h = parse_h264_slice_header(std::span(rbsp).first(size), w.slice.nal_ref_idc,
                                               w.slice.idr, *sps, *pps);
        ASSERT_FALSE(h) << size;
        EXPECT_EQ(h.error(), VideoDecodeError::InvalidInput) << size;
      }
    }
  }
}

TEST(ParseH264DecRefPicMarking, ReadsTheIdrFlagsOrTheAdaptiveFlag) {
  const Bytes ones = {0xFF};
  const Bytes zeros = {0x00};
  {
    // An IDR slice reads two flags, no_output_of_prior_pics_flag and long_term_reference_flag, and
    // stops at bit 2.
    BitReader r(ones);
    EXPECT_TRUE(parse_h264_dec_ref_pic_marking(r, true));
    EXPECT_EQ(r.bit_position(), 2u);
  }
  {
    BitReader r(zeros);
    // A non-IDR slice reads only adaptive_ref_pic_marking_mode_flag. At 0 that is sliding-window
    // marking, ending at bit 1.
    EXPECT_TRUE(parse_h264_dec_ref_pic_marking(r, false));
    EXPECT_EQ(r.bit_position(), 1u);
  }
  {
    BitReader r(ones);
    // A set adaptive flag would start memory management operations, which the subset refuses.
    EXPECT_EQ(parse_h264_dec_ref_pic_marking(r, false).error(), VideoDecodeError::Unsupported);
  }
  {
    BitReader r(ones);
    // After 7 of 8 bits only one remains, too few for the two IDR flags.
    r.skip_bits(7);
    EXPECT_EQ(parse_h264_dec_ref_pic_marking(r, true).error(), VideoDecodeError::InvalidInput);
    BitReader empty(std::span<const uint8_t>{});
    // Even the one-bit non-IDR read fails on an empty buffer.
    EXPECT_EQ(parse_h264_dec_ref_pic_marking(empty, false).error(), VideoDecodeError::InvalidInput);
  }
}

}  // namespace
}  // namespace vantorel
