/*
 * Tests the HEVC NAL, SPS, PPS, short-term RPS and slice-header parsers in two ways. sps_rbsp,
 * pps_rbsp and slice_nal write fields in syntax order from small shape structs, so a test switches
 * one field to reach one refusal or value; slice_nal's header widths, such as its 8-bit POC lsb,
 * assume the SPS and PPS of the default shapes. The oracle tests encode short clips with libx265
 * through ffmpeg and parse every NAL unit in stream order, carrying the latest SPS and PPS
 * forward. Each parsed field is compared with trace_headers' reading of the same unit, and
 * first_refusal follows the same path to name the first unit a clip is refused at.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/mp4/payload_conversion.h"
#include "decode/hevc/hevc_nal.h"
#include "decode/hevc/hevc_parameter_sets.h"
#include "decode/hevc/hevc_slice_header.h"
#include "support/bit_builder.h"
#include "support/codec_clips.h"
#include "support/ffmpeg.h"
#include "support/made_once.h"
#include "support/trace_headers.h"
#include "support/traced_clip.h"

namespace vantorel {
namespace {

using test::BitBuilder;
using Bytes = std::vector<uint8_t>;
// Short names for the two refusals the tests tell apart: outside the supported subset versus
// malformed.
constexpr auto kUnsupported = VideoDecodeError::Unsupported;
constexpr auto kInvalid = VideoDecodeError::InvalidInput;

// ---- Crafted parameter sets and slices -------------------------------------

struct SpsShape {
  uint32_t max_sub_layers_minus1 = 0;
  // The defaults give a 64 x 64, 4:2:0, 8-bit SPS with an 8-bit POC lsb (4 + 4), the width
  // slice_nal writes slice_pic_order_cnt_lsb in.
  uint32_t chroma_format_idc = 1;
  uint32_t width = 64, height = 64;
  // Offsets count pairs of luma samples, as ParseCraftedSpsWithConformanceWindow's numbers show.
  std::optional<std::array<uint32_t, 4>> window;  // left, right, top, bottom
  uint32_t bit_depth_minus8 = 0;
  uint32_t log2_max_poc_lsb_minus4 = 4;
  bool scaling_list = false, pcm = false, long_term = false;
  uint32_t num_short_term_ref_pic_sets = 0;
  bool temporal_mvp = true, sao = true;
};

// Writes the SPS in syntax order, with a fixed profile_tier_level of 96 bits.
Bytes sps_rbsp(const SpsShape& s) {
  BitBuilder w;
  // sps_video_parameter_set_id, sps_max_sub_layers_minus1 and sps_temporal_id_nesting_flag.
  w.bits(0, 4).bits(s.max_sub_layers_minus1, 3).bits(1, 1);
  w.bits(0, 2).bits(0, 1).bits(1, 5).bits(0x60000000, 32).bits(0x90, 8).bits(0, 40).bits(93, 8);
  // sps_seq_parameter_set_id 0, then chroma_format_idc; separate_colour_plane_flag follows only
  // for 4:4:4.
  w.ue(0).ue(s.chroma_format_idc);
  if (s.chroma_format_idc == 3) w.bits(0, 1);
  w.ue(s.width).ue(s.height);
  // conformance_window_flag, then the four offsets when a window is set.
  w.bits(s.window.has_value(), 1);
  if (s.window) {
    for (uint32_t v : *s.window) w.ue(v);
  }
  // Luma and chroma share one bit depth.
  w.ue(s.bit_depth_minus8).ue(s.bit_depth_minus8).ue(s.log2_max_poc_lsb_minus4);
  // Sub-layer ordering info is present, with sps_max_dec_pic_buffering_minus1 2 (3 pictures), no
  // reordering and no latency limit.
  w.bits(1, 1).ue(2).ue(0).ue(0);
  // Coding blocks span 8 to 64 luma samples (log2 3 and a difference of 3), transform blocks 4 to
  // 32, with hierarchy depth 1 for inter and 2 for intra.
  w.ue(0).ue(3).ue(0).ue(3).ue(1).ue(2);
  // scaling_list_enabled_flag, amp_enabled_flag 0, sample_adaptive_offset_enabled_flag and
  // pcm_enabled_flag.
  w.bits(s.scaling_list, 1).bits(0, 1).bits(s.sao, 1).bits(s.pcm, 1);
  // num_short_term_ref_pic_sets, long_term_ref_pics_present_flag, sps_temporal_mvp_enabled_flag
  // and strong_intra_smoothing_enabled_flag 1.
  w.ue(s.num_short_term_ref_pic_sets).bits(s.long_term, 1).bits(s.temporal_mvp, 1).bits(1, 1);
  w.bits(0, 1);  // vui_parameters_present_flag
  w.bits(0, 1);  // sps_extension_present_flag
  return w.trailing().bytes();
}

struct PpsShape {
  uint32_t id = 0;
  // num_extra_slice_header_bits is written in 3 bits, so 0 to 7.
  uint32_t extra_bits = 0;
  bool output_flag_present = false, cabac_init_present = false, weighted_pred = false;
  bool chroma_offsets_present = false;
  bool tiles = false, wavefront = false, deblocking_control = false, scaling = false;
  bool header_extension = false, extension = false;
  int32_t init_qp_minus26 = 0;
};

Bytes pps_rbsp(const PpsShape& p) {
  BitBuilder w;
  // pps_pic_parameter_set_id, pps_seq_parameter_set_id 0, no dependent slice segments,
  // output_flag_present_flag and num_extra_slice_header_bits.
  w.ue(p.id).ue(0).bits(0, 1).bits(p.output_flag_present, 1).bits(p.extra_bits, 3);
  // Sign data hiding on, cabac_init_present_flag, one default reference in each list, then
  // init_qp_minus26.
  w.bits(1, 1).bits(p.cabac_init_present, 1).ue(0).ue(0).se(p.init_qp_minus26);
  // No constrained intra and no transform skip; cu_qp_delta on with diff_cu_qp_delta_depth 1; zero
  // Cb and Cr QP offsets.
  w.bits(0, 1).bits(0, 1).bits(1, 1).ue(1).se(0).se(0);
  // Slice chroma QP offsets present, weighted P, no weighted B and no transquant bypass.
  w.bits(p.chroma_offsets_present, 1).bits(p.weighted_pred, 1).bits(0, 1).bits(0, 1);
  // Tiles, entropy coding sync (wavefronts), loop filter across slices on, and deblocking control.
  w.bits(p.tiles, 1).bits(p.wavefront, 1).bits(1, 1).bits(p.deblocking_control, 1);
  // Scaling list data, no list modification, parallel merge level 0, slice header extension and
  // PPS extension.
  w.bits(p.scaling, 1).bits(0, 1).ue(0).bits(p.header_extension, 1).bits(p.extension, 1);
  return w.trailing().bytes();
}

struct RpsEntry {
  // One RPS entry: its delta_poc minus 1 and its used_by_curr_pic flag.
  uint32_t delta_minus1;
  bool used;
};

struct SliceShape {
  bool idr = false;
  bool first_slice = true;
  uint32_t pps_id = 0;
  // HEVC slice_type: 0 is B, 1 is P and 2 is I.
  uint32_t slice_type = 1;
  uint32_t poc_lsb = 1;
  bool set_from_sps = false;
  // One used negative entry at delta -1: the previous picture alone.
  std::vector<RpsEntry> negative = {{0, true}};
  std::vector<RpsEntry> positive;
  std::optional<uint32_t> ref_override;  // num_ref_idx_l0_active_minus1
  bool alignment_bit = true;
};

// Builds a slice NAL unit to match the default SpsShape and PpsShape, which leave out the optional
// fields those shapes switch off.
HevcNalUnit slice_nal(const SliceShape& s) {
  BitBuilder w;
  w.bits(s.first_slice, 1);
  // no_output_of_prior_pics_flag, present only on IRAP slices.
  if (s.idr) w.bits(0, 1);
  w.ue(s.pps_id).ue(s.slice_type);
  if (!s.idr) {
    // slice_pic_order_cnt_lsb in the SPS's 8 bits, then short_term_ref_pic_set_sps_flag.
    w.bits(s.poc_lsb, 8).bits(s.set_from_sps, 1);
    // The inline short-term RPS: counts of negative and positive entries, then each entry's delta
    // minus 1 and its used flag.
    w.ue(uint32_t(s.negative.size())).ue(uint32_t(s.positive.size()));
    for (const RpsEntry& e : s.negative) w.ue(e.delta_minus1).bits(e.used, 1);
    for (const RpsEntry& e : s.positive) w.ue(e.delta_minus1).bits(e.used, 1);
    w.bits(1, 1);  // slice_temporal_mvp_enabled_flag
  }
  w.bits(1, 1).bits(0, 1);  // SAO luma, chroma
  // P slices only: num_ref_idx_active_override_flag and its value, then
  // five_minus_max_num_merge_cand; no cabac_init_flag, since the default PPS leaves it out.
  if (s.slice_type == 1) {
    w.bits(s.ref_override.has_value(), 1);
    if (s.ref_override) w.ue(*s.ref_override);
    w.ue(2);  // five_minus_max_num_merge_cand
  }
  w.se(-3).bits(1, 1);  // slice_qp_delta, loop filter across slices
  // alignment_bit_equal_to_one, then zeros up to a byte, so slice data starts on a byte the tests
  // can find.
  w.bits(s.alignment_bit, 1);
  while (w.bit_count() % 8) w.bits(0, 1);
  w.bits(0xA5, 8);  // slice data
  HevcNalUnit nal;
  // IDR_N_LP (20) for IDR slices and TRAIL_R (1) for the rest, both reference pictures.
  nal.kind = s.idr ? HevcNalKind::Idr : HevcNalKind::Slice;
  nal.nal_unit_type = s.idr ? 20 : 1;
  nal.reference = true;
  nal.rbsp = w.bytes();
  return nal;
}

TEST(HevcNalUnit, ReadsTypeKindAndReferenceFlag) {
  struct Case {
    uint8_t type;
    HevcNalKind kind;
    bool reference;
  };
  // Odd types up to 9 are reference and even ones are not; IRAP types 16 to 21 are reference; 22
  // and above, the parameter sets included, are not.
  const Case cases[] = {
      {0, HevcNalKind::Slice, false},  {1, HevcNalKind::Slice, true},
      {8, HevcNalKind::Slice, false},  {9, HevcNalKind::Slice, true},
      {10, HevcNalKind::Other, false}, {16, HevcNalKind::Other, true},
      {19, HevcNalKind::Idr, true},    {20, HevcNalKind::Idr, true},
      {21, HevcNalKind::Cra, true},    {22, HevcNalKind::Other, false},
      {32, HevcNalKind::Vps, false},   {33, HevcNalKind::Sps, false},
      {34, HevcNalKind::Pps, false},   {39, HevcNalKind::Other, false},
      {63, HevcNalKind::Other, false},
  };
  for (const Case& c : cases) {
    // forbidden_zero_bit and the temporal id are not looked at.
    const Bytes nal = {uint8_t(0x80 | c.type << 1), 0x07, 0x00, 0x00, 0x03, 0x01};
    auto unit = parse_hevc_nal_unit(nal);
    ASSERT_TRUE(unit) << int(c.type);
    EXPECT_EQ(unit->nal_unit_type, c.type);
    EXPECT_EQ(unit->kind, c.kind) << int(c.type);
    EXPECT_EQ(unit->reference, c.reference) << int(c.type);
    EXPECT_EQ(unit->rbsp, (Bytes{0x00, 0x00, 0x01}));
  }
}

TEST(HevcNalUnit, RefusesShortUnitsAndOtherLayers) {
  // One byte is shorter than the two-byte NAL header.
  EXPECT_EQ(parse_hevc_nal_unit(Bytes{0x40}).error(), kInvalid);
  EXPECT_EQ(parse_hevc_nal_unit(Bytes{}).error(), kInvalid);
  // nuh_layer_id is split over both bytes: its top bit in byte 0.
  EXPECT_EQ(parse_hevc_nal_unit(Bytes{0x03, 0x01}).error(), kUnsupported);
  EXPECT_EQ(parse_hevc_nal_unit(Bytes{0x02, 0x09}).error(), kUnsupported);
  // 02 01 is TRAIL_R in layer 0 with temporal id 1; a header with nothing after it parses to an
  // empty RBSP.
  auto empty = parse_hevc_nal_unit(Bytes{0x02, 0x01});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rbsp.empty());
}

TEST(HevcParameterSets, ParseCraftedSpsWithConformanceWindow) {
  SpsShape shape;
  shape.width = 320;
  shape.height = 248;
  shape.window = {{1, 2, 0, 4}};
  auto sps = parse_hevc_sps(sps_rbsp(shape));
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->pic_width_in_luma_samples, 320u);
  EXPECT_EQ(sps->pic_height_in_luma_samples, 248u);
  // Worked: 320 - 2 x (1 + 2) = 314 and 248 - 2 x (0 + 4) = 240.
  EXPECT_EQ(sps->output_width(), 314u);
  EXPECT_EQ(sps->output_height(), 240u);
  // 4 + 4 from the shape's default; buffering and block sizes are sps_rbsp's fixed fields with
  // their offsets added back.
  EXPECT_EQ(sps->log2_max_pic_order_cnt_lsb, 8u);
  EXPECT_EQ(sps->sps_max_dec_pic_buffering, 3u);
  EXPECT_EQ(sps->log2_min_luma_coding_block_size, 3u);
  EXPECT_EQ(sps->log2_min_luma_transform_block_size, 2u);
  EXPECT_EQ(sps->max_transform_hierarchy_depth_inter, 1u);
  EXPECT_EQ(sps->max_transform_hierarchy_depth_intra, 2u);
  EXPECT_EQ(sps->general_profile_idc, 1);
}

TEST(HevcParameterSets, RefusesSpsOutsideTheSubsetOrRange) {
  struct Case {
    const char* name;
    SpsShape shape;
    VideoDecodeError error;
  };
  // Starts from the default shape and applies one change, so each case differs in a single field.
  auto with = [](auto change) {
    SpsShape s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"sub layers", with([](SpsShape& s) { s.max_sub_layers_minus1 = 1; }), kUnsupported},
      {"4:2:2", with([](SpsShape& s) { s.chroma_format_idc = 2; }), kUnsupported},
      {"4:4:4", with([](SpsShape& s) { s.chroma_format_idc = 3; }), kUnsupported},
      {"10 bit", with([](SpsShape& s) { s.bit_depth_minus8 = 2; }), kUnsupported},
      {"scaling lists", with([](SpsShape& s) { s.scaling_list = true; }), kUnsupported},
      {"pcm", with([](SpsShape& s) { s.pcm = true; }), kUnsupported},
      {"sps sets", with([](SpsShape& s) { s.num_short_term_ref_pic_sets = 1; }), kUnsupported},
      {"long term", with([](SpsShape& s) { s.long_term = true; }), kUnsupported},
      // slice_pic_order_cnt_lsb takes 4 to 16 bits; 17 is no HEVC stream.
      {"poc lsb 17 bits", with([](SpsShape& s) { s.log2_max_poc_lsb_minus4 = 13; }), kInvalid},
      {"window wider than picture", with([](SpsShape& s) {
         s.window = {{16, 16, 0, 0}};
       }),
       kInvalid},
      {"window taller than picture", with([](SpsShape& s) {
         s.window = {{0, 0, 32, 0}};
       }),
       kInvalid},
  };
  for (const Case& c : cases) {
    auto sps = parse_hevc_sps(sps_rbsp(c.shape));
    ASSERT_FALSE(sps) << c.name;
    EXPECT_EQ(sps.error(), c.error) << c.name;
  }
  SpsShape widest;
  // 12 + 4 = 16, the widest lsb accepted.
  widest.log2_max_poc_lsb_minus4 = 12;
  EXPECT_EQ(parse_hevc_sps(sps_rbsp(widest))->log2_max_pic_order_cnt_lsb, 16u);
}

TEST(HevcParameterSets, CutShortParameterSetsAreInvalidWhereverTheyEnd) {
  const Bytes sets[] = {sps_rbsp({}), pps_rbsp({})};
  for (std::size_t which = 0; which < 2; ++which) {
    const Bytes& full = sets[which];
    // The PPS's last fields are single flags, so every cut ends inside it.
    for (std::size_t keep = 0; keep + 1 < full.size(); ++keep) {
      const Bytes cut(full.begin(), full.begin() + keep);
      // Every shorter cut must read as malformed, never as a subset refusal or a success.
      auto result = which == 0 ? parse_hevc_sps(cut).error() : parse_hevc_pps(cut).error();
      EXPECT_EQ(result, kInvalid) << "set " << which << " cut to " << keep;
    }
  }
  // A 4:4:4 SPS that ends before separate_colour_plane_flag.
  BitBuilder w;
  // A minimal header: sub-layer fields and a 96-bit profile_tier_level.
  w.bits(0, 4).bits(0, 3).bits(1, 1).bits(1, 8).bits(0, 40).bits(0, 40).bits(93, 8);
  w.ue(1).ue(3);  // sps_seq_parameter_set_id, chroma_format_idc: 112 bits
  // 112 bits is exactly 14 bytes, so the data ends just where separate_colour_plane_flag would be
  // read.
  EXPECT_EQ(parse_hevc_sps(w.bytes()).error(), kInvalid);
  w.bits(0, 1).bits(0, 7);
  // With the flag present and only seven zero bits after it, no ue value can complete. Unsupported
  // shows 4:4:4 is refused right after the flag, before the width is read.
  EXPECT_EQ(parse_hevc_sps(w.bytes()).error(), kUnsupported);
}

TEST(HevcParameterSets, RefusesPpsOutsideTheSubset) {
  struct Case {
    const char* name;
    // A pointer to the PpsShape flag each case switches on.
    bool PpsShape::*flag;
  };
  const Case cases[] = {
      {"tiles", &PpsShape::tiles},
      {"wavefront", &PpsShape::wavefront},
      {"deblocking control", &PpsShape::deblocking_control},
      {"scaling data", &PpsShape::scaling},
      {"header extension", &PpsShape::header_extension},
      {"extension", &PpsShape::extension},
  };
  for (const Case& c : cases) {
    PpsShape shape;
    shape.*c.flag = true;
    EXPECT_EQ(parse_hevc_pps(pps_rbsp(shape)).error(), kUnsupported) << c.name;
  }
  PpsShape shape;
  shape.init_qp_minus26 = -7;
  shape.extra_bits = 5;
  auto pps = parse_hevc_pps(pps_rbsp(shape));
  ASSERT_TRUE(pps);
  // 26 - 7 = 19, and 5 fits the 3 bits of num_extra_slice_header_bits.
  EXPECT_EQ(pps->init_qp, 19);
  EXPECT_EQ(pps->num_extra_slice_header_bits, 5u);
  EXPECT_EQ(pps->diff_cu_qp_delta_depth, 1u);
}

TEST(HevcShortTermRps, FollowsOnlyThePreviousPicture) {
  struct Case {
    const char* name;
    std::vector<RpsEntry> negative, positive;
    std::optional<VideoDecodeError> error;  // nothing: parses
    bool previous_only;
  };
  // Only a single used negative entry at delta -1, with no positive entries, counts as
  // previous-only. Deltas add up, so 0x7FFFFFFF + 1 is 2^31, past int32_t, and two deltas of
  // 0x7FFFFFFF together pass it too.
  const Case cases[] = {
      {"previous picture", {{0, true}}, {}, std::nullopt, true},
      {"two before", {{0, true}, {0, true}}, {}, std::nullopt, false},
      {"delta -2", {{1, true}}, {}, std::nullopt, false},
      {"not used", {{0, false}}, {}, std::nullopt, false},
      {"one after", {{0, true}}, {{0, true}}, std::nullopt, false},
      {"nine before", std::vector<RpsEntry>(9, {0, true}), {}, kUnsupported, false},
      {"delta too large", {{0x7FFFFFFF, true}}, {}, kInvalid, false},
      {"delta sum overflows", {{0x7FFFFFFE, true}, {0x7FFFFFFE, true}}, {}, kInvalid, false},
  };
  for (const Case& c : cases) {
    BitBuilder w;
    w.ue(uint32_t(c.negative.size())).ue(uint32_t(c.positive.size()));
    for (const RpsEntry& e : c.negative) w.ue(e.delta_minus1).bits(e.used, 1);
    for (const RpsEntry& e : c.positive) w.ue(e.delta_minus1).bits(e.used, 1);
    // The bit count before the marker byte: the parser must stop exactly at the end of the set and
    // leave the 0x5A unread.
    const std::size_t bits = w.bit_count();
    w.bits(0x5A, 8);
    const Bytes bytes = w.bytes();
    BitReader r(bytes);
    auto set = parse_hevc_short_term_rps(r);
    if (c.error) {
      ASSERT_FALSE(set) << c.name;
      EXPECT_EQ(set.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(set) << c.name;
    EXPECT_EQ(r.bit_position(), bits) << c.name;
    EXPECT_EQ(set->uses_only_previous_picture(), c.previous_only) << c.name;
  }
  BitBuilder w;
  // Two negative entries and one positive: deltas 0 + 1 used, 2 + 1 unused, 4 + 1 used. Negative
  // deltas build on each other, so the second is -(1 + 3) = -4, and the positive one is 5.
  w.ue(2).ue(1).ue(0).bits(1, 1).ue(2).bits(0, 1).ue(4).bits(1, 1);
  const Bytes bytes = w.trailing().bytes();
  BitReader r(bytes);
  auto set = parse_hevc_short_term_rps(r);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->negative[0].delta_poc, -1);
  EXPECT_EQ(set->negative[1].delta_poc, -4);
  EXPECT_EQ(set->negative[1].used_by_curr_pic, 0);
  EXPECT_EQ(set->positive[0].delta_poc, 5);
}

TEST(HevcSliceHeader, ReadsCraftedPAndIdrSlices) {
  // The default shapes' SPS and PPS, which slice_nal's headers are written for.
  const HevcSps sps = *parse_hevc_sps(sps_rbsp({}));
  const HevcPps pps = *parse_hevc_pps(pps_rbsp({}));
  auto p = parse_hevc_slice_header(slice_nal({}), sps, pps);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->slice_type, HevcSliceType::P);
  EXPECT_EQ(p->slice_pic_order_cnt_lsb, 1u);
  EXPECT_EQ(p->st_rps_bits, 6u);  // 010 1 1 1: one negative, none positive, delta 0, used
  // No override in the slice, so the PPS's default of one active reference applies.
  EXPECT_EQ(p->num_ref_idx_l0_active, 1u);
  EXPECT_EQ(p->five_minus_max_num_merge_cand, 2u);
  EXPECT_EQ(p->slice_qp_delta, -3);
  EXPECT_EQ(p->slice_sao_luma_flag, 1);
  // The header ends on a byte boundary, so header_bits / 8 points at the 0xA5 written as slice
  // data.
  EXPECT_EQ(p->header_bits % 8, 0u);
  EXPECT_EQ(slice_nal({}).rbsp[p->header_bits / 8], 0xA5);

  SliceShape idr_shape;
  idr_shape.idr = true;
  idr_shape.slice_type = 2;
  auto idr = parse_hevc_slice_header(slice_nal(idr_shape), sps, pps);
  ASSERT_TRUE(idr);
  EXPECT_TRUE(idr->idr);
  EXPECT_EQ(idr->slice_type, HevcSliceType::I);
  EXPECT_EQ(idr->num_ref_idx_l0_active, 0u);
  EXPECT_EQ(idr->short_term_rps.num_negative, 0);
  EXPECT_EQ(slice_nal(idr_shape).rbsp[idr->header_bits / 8], 0xA5);
}

TEST(HevcSliceHeader, RefusesSlicesOutsideTheSubset) {
  const HevcSps sps = *parse_hevc_sps(sps_rbsp({}));
  const HevcPps pps = *parse_hevc_pps(pps_rbsp({}));
  PpsShape weighted_shape;
  weighted_shape.weighted_pred = true;
  const HevcPps weighted = *parse_hevc_pps(pps_rbsp(weighted_shape));
  struct Case {
    const char* name;
    SliceShape shape;
    VideoDecodeError error;
    const HevcPps* pps;
  };
  auto with = [](auto change) {
    SliceShape s;
    change(s);
    return s;
  };
  // slice_type 3 is outside 0 to 2, so it is malformed rather than unsupported; an override of
  // 0xFFFFFFFF would wrap when 1 is added for the count.
  const Case cases[] = {
      {"second segment", with([](SliceShape& s) { s.first_slice = false; }), kUnsupported, &pps},
      {"B slice", with([](SliceShape& s) { s.slice_type = 0; }), kUnsupported, &pps},
      {"slice type 3", with([](SliceShape& s) { s.slice_type = 3; }), kInvalid, &pps},
      {"set from SPS", with([](SliceShape& s) { s.set_from_sps = true; }), kUnsupported, &pps},
      {"two references", with([](SliceShape& s) {
         s.negative = {{0, true}, {0, true}};
       }),
       kUnsupported, &pps},
      {"two active", with([](SliceShape& s) { s.ref_override = 1; }), kUnsupported, &pps},
      {"active overflow", with([](SliceShape& s) { s.ref_override = 0xFFFFFFFF; }), kInvalid, &pps},
      {"alignment bit 0", with([](SliceShape& s) { s.alignment_bit = false; }), kUnsupported, &pps},
      {"other PPS id", with([](SliceShape& s) { s.pps_id = 3; }), kInvalid, &pps},
      {"weighted P", {}, kUnsupported, &weighted},
  };
  for (const Case& c : cases) {
    auto header = parse_hevc_slice_header(slice_nal(c.shape), sps, *c.pps);
    ASSERT_FALSE(header) << c.name;
    EXPECT_EQ(header.error(), c.error) << c.name;
  }
  SliceShape one_override;
  one_override.ref_override = 0;
  // An override to one active reference, the same as the PPS default, is allowed.
  EXPECT_TRUE(parse_hevc_slice_header(slice_nal(one_override), sps, pps));
  HevcNalUnit empty = slice_nal({});
  empty.rbsp.clear();
  // An empty RBSP and one cut to two bytes both end inside the header.
  EXPECT_EQ(parse_hevc_slice_header(empty, sps, pps).error(), kInvalid);
  HevcNalUnit cut = slice_nal({});
  cut.rbsp.resize(2);
  EXPECT_EQ(parse_hevc_slice_header(cut, sps, pps).error(), kInvalid);
}

// The driver reads the slice data buffer, which holds the NAL unit as
// carried: emulation-prevention bytes inside the header move the start of
// the slice data.
TEST(HevcSliceHeader, SliceDataOffsetCountsEmulationPreventionBytes) {
  // A TRAIL_R unit whose 4-byte header RBSP 00 00 00 80 needed one escape:
  // 02 01 | 00 00 03 00 80 | slice data.
  const Bytes nal = {0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x80, 0xC4, 0x11};
  // Worked: 32 header bits are 4 RBSP bytes. In the NAL they span the 2 header bytes plus 00 00 03
  // 00 80, so slice data starts at byte 7.
  EXPECT_EQ(hevc_slice_data_byte_offset(nal, 32), 7u);
  // An escape right in front of the first slice-data byte is skipped too:
  // header RBSP 00 00, slice data 01 ...
  const Bytes before_data = {0x02, 0x01, 0x00, 0x00, 0x03, 0x01, 0x22};
  EXPECT_EQ(hevc_slice_data_byte_offset(before_data, 16), 5u);
  // Without escapes the offset is the RBSP byte plus the two header bytes.
  const Bytes plain = {0x02, 0x01, 0xAF, 0x10, 0x80, 0x33};
  EXPECT_EQ(hevc_slice_data_byte_offset(plain, 24), 5u);
  // Escapes after the header do not count.
  const Bytes later = {0x02, 0x01, 0xAF, 0x80, 0x00, 0x00, 0x03, 0x01};
  EXPECT_EQ(hevc_slice_data_byte_offset(later, 16), 4u);
}

// ---- Field oracle: clips from libx265 against ffmpeg's trace_headers -------

struct ClipCase {
  std::string name;
  std::string size;
  std::string x265_params;
};

using test::TracedClip;
using Clip = TracedClip;

constexpr const char* kSubsetParams = test::kX265SubsetParams;

// Encodes a test pattern of the case's size with libx265 and the case's parameters, and traces its
// headers.
Clip make_clip(const ClipCase& c, const test::TempDir& dir) {
  auto args = test::test_pattern_input(c.size, 9);
  args.insert(args.end(), {"-c:v", "libx265", "-x265-params", c.x265_params});
  return test::make_traced_clip(args, ".hevc", dir);
}

// The spans point into payload, which must outlive them.
std::vector<std::span<const uint8_t>> nal_units(const Bytes& payload) {
  std::vector<std::span<const uint8_t>> units;
  AnnexbNalIterator it{payload};
  while (auto nal = next_annexb_nal(it)) units.push_back(*nal);
  return units;
}

// A field missing from the trace fails the check and gives -1, so the caller's comparison fails
// too instead of reading an empty optional.
int64_t traced(const test::TracedSection& s, std::string_view name) {
  auto value = s.get(name);
  EXPECT_TRUE(value) << "no " << name << " in " << s.title;
  return value.value_or(-1);
}

// Syntax elements coded as minus-n are compared after adding n back.
void expect_sps_matches(const HevcSps& sps, const test::TracedSection& t) {
  EXPECT_EQ(sps.pic_width_in_luma_samples, traced(t, "pic_width_in_luma_samples"));
  EXPECT_EQ(sps.pic_height_in_luma_samples, traced(t, "pic_height_in_luma_samples"));
  EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb, traced(t, "log2_max_pic_order_cnt_lsb_minus4") + 4);
  EXPECT_EQ(sps.sps_max_dec_pic_buffering, traced(t, "sps_max_dec_pic_buffering_minus1[0]") + 1);
  EXPECT_EQ(sps.log2_min_luma_coding_block_size,
            traced(t, "log2_min_luma_coding_block_size_minus3") + 3);
  EXPECT_EQ(sps.log2_diff_max_min_luma_coding_block_size,
            traced(t, "log2_diff_max_min_luma_coding_block_size"));
  EXPECT_EQ(sps.log2_min_luma_transform_block_size,
            traced(t, "log2_min_luma_transform_block_size_minus2") + 2);
  EXPECT_EQ(sps.log2_diff_max_min_luma_transform_block_size,
            traced(t, "log2_diff_max_min_luma_transform_block_size"));
  EXPECT_EQ(sps.max_transform_hierarchy_depth_inter,
            traced(t, "max_transform_hierarchy_depth_inter"));
  EXPECT_EQ(sps.max_transform_hierarchy_depth_intra,
            traced(t, "max_transform_hierarchy_depth_intra"));
  EXPECT_EQ(sps.general_profile_idc, traced(t, "general_profile_idc"));
  EXPECT_EQ(sps.amp_enabled_flag, traced(t, "amp_enabled_flag"));
  EXPECT_EQ(sps.sample_adaptive_offset_enabled_flag,
            traced(t, "sample_adaptive_offset_enabled_flag"));
  EXPECT_EQ(sps.sps_temporal_mvp_enabled_flag, traced(t, "sps_temporal_mvp_enabled_flag"));
  EXPECT_EQ(sps.strong_intra_smoothing_enabled_flag,
            traced(t, "strong_intra_smoothing_enabled_flag"));
  // Crop values are in luma samples: the traced offsets doubled for 4:2:0.
  EXPECT_EQ(sps.crop_left, 2 * t.get("conf_win_left_offset").value_or(0));
  EXPECT_EQ(sps.crop_right, 2 * t.get("conf_win_right_offset").value_or(0));
  EXPECT_EQ(sps.crop_top, 2 * t.get("conf_win_top_offset").value_or(0));
  EXPECT_EQ(sps.crop_bottom, 2 * t.get("conf_win_bottom_offset").value_or(0));
}

void expect_pps_matches(const HevcPps& pps, const test::TracedSection& t) {
  EXPECT_EQ(pps.pps_pic_parameter_set_id, traced(t, "pps_pic_parameter_set_id"));
  EXPECT_EQ(pps.num_extra_slice_header_bits, traced(t, "num_extra_slice_header_bits"));
  EXPECT_EQ(pps.num_ref_idx_l0_default_active,
            traced(t, "num_ref_idx_l0_default_active_minus1") + 1);
  EXPECT_EQ(pps.num_ref_idx_l1_default_active,
            traced(t, "num_ref_idx_l1_default_active_minus1") + 1);
  EXPECT_EQ(pps.init_qp, traced(t, "init_qp_minus26") + 26);
  // diff_cu_qp_delta_depth is coded only when cu_qp_delta is on, so it defaults to 0.
  EXPECT_EQ(pps.diff_cu_qp_delta_depth, t.get("diff_cu_qp_delta_depth").value_or(0));
  EXPECT_EQ(pps.pps_cb_qp_offset, traced(t, "pps_cb_qp_offset"));
  EXPECT_EQ(pps.pps_cr_qp_offset, traced(t, "pps_cr_qp_offset"));
  EXPECT_EQ(pps.log2_parallel_merge_level_minus2, traced(t, "log2_parallel_merge_level_minus2"));
  EXPECT_EQ(pps.sign_data_hiding_enabled_flag, traced(t, "sign_data_hiding_enabled_flag"));
  EXPECT_EQ(pps.cabac_init_present_flag, traced(t, "cabac_init_present_flag"));
  EXPECT_EQ(pps.constrained_intra_pred_flag, traced(t, "constrained_intra_pred_flag"));
  EXPECT_EQ(pps.transform_skip_enabled_flag, traced(t, "transform_skip_enabled_flag"));
  EXPECT_EQ(pps.cu_qp_delta_enabled_flag, traced(t, "cu_qp_delta_enabled_flag"));
  EXPECT_EQ(pps.pps_slice_chroma_qp_offsets_present_flag,
            traced(t, "pps_slice_chroma_qp_offsets_present_flag"));
  EXPECT_EQ(pps.transquant_bypass_enabled_flag, traced(t, "transquant_bypass_enabled_flag"));
  EXPECT_EQ(pps.pps_loop_filter_across_slices_enabled_flag,
            traced(t, "pps_loop_filter_across_slices_enabled_flag"));
  EXPECT_EQ(pps.lists_modification_present_flag, traced(t, "lists_modification_present_flag"));
}

void expect_slice_matches(const HevcSliceHeader& h, std::span<const uint8_t> nal,
                          const test::TracedSection& t) {
  EXPECT_EQ(uint32_t(h.slice_type), traced(t, "slice_type"));
  // A field the slice does not code is taken as 0 on both sides.
  EXPECT_EQ(h.slice_pic_order_cnt_lsb, t.get("slice_pic_order_cnt_lsb").value_or(0));
  EXPECT_EQ(h.slice_sao_luma_flag, t.get("slice_sao_luma_flag").value_or(0));
  EXPECT_EQ(h.slice_sao_chroma_flag, t.get("slice_sao_chroma_flag").value_or(0));
  EXPECT_EQ(h.slice_temporal_mvp_enabled_flag,
            t.get("slice_temporal_mvp_enabled_flag").value_or(0));
  EXPECT_EQ(h.five_minus_max_num_merge_cand, t.get("five_minus_max_num_merge_cand").value_or(0));
  EXPECT_EQ(h.slice_qp_delta, traced(t, "slice_qp_delta"));
  EXPECT_EQ(h.slice_cb_qp_offset, t.get("slice_cb_qp_offset").value_or(0));
  EXPECT_EQ(h.slice_cr_qp_offset, t.get("slice_cr_qp_offset").value_or(0));
  EXPECT_EQ(h.slice_loop_filter_across_slices_enabled_flag,
            t.get("slice_loop_filter_across_slices_enabled_flag").value_or(0));
  // Positions in the trace count the two NAL header bytes.
  EXPECT_EQ(h.header_bits + 16, t.end_position());
  // The offset is computed on the NAL as carried, with its header and any escapes.
  EXPECT_EQ(hevc_slice_data_byte_offset(nal, h.header_bits), t.end_position() / 8);
  if (!h.idr) {
    // delta_poc is -(delta_poc_s0_minus1 + 1).
    EXPECT_EQ(h.short_term_rps.negative[0].delta_poc, -1 - traced(t, "delta_poc_s0_minus1[0]"));
    const auto* start = t.find("num_negative_pics");
    const auto* used = t.find("used_by_curr_pic_s0_flag[0]");
    ASSERT_TRUE(start && used);
    EXPECT_EQ(h.st_rps_bits, used->position + 1 - start->position);
  }
}

class HevcFieldOracle : public testing::TestWithParam<ClipCase> {};

TEST_P(HevcFieldOracle, ParsersAgreeWithTraceHeaders) {
  if (!test::ffmpeg_available() || !test::ffmpeg_has_encoder("libx265")) {
    GTEST_SKIP() << "ffmpeg with libx265 needed";
  }
  const Clip& clip = test::made_once<make_clip>(GetParam());
  ASSERT_EQ(clip.error, "");
  std::optional<HevcSps> sps;
  std::optional<HevcPps> pps;
  std::size_t slices = 0, p_slices = 0;
  for (std::size_t i = 0; i < clip.packets.packets.size(); ++i) {
    const test::TracedPacket& t = clip.trace[i];
    auto traced_sps = t.with_title("Sequence Parameter Set");
    auto traced_pps = t.with_title("Picture Parameter Set");
    auto traced_slices = t.with_title("Slice Segment Header");
    // Within a packet, the n-th parsed SPS, PPS or slice is matched with the n-th traced section
    // of that title.
    std::size_t next_sps = 0, next_pps = 0, next_slice = 0;
    for (std::span<const uint8_t> bytes : nal_units(clip.packets.packets[i].data)) {
      auto nal = parse_hevc_nal_unit(bytes);
      ASSERT_TRUE(nal);
      if (nal->kind == HevcNalKind::Sps) {
        ASSERT_LT(next_sps, traced_sps.size());
        sps = *parse_hevc_sps(nal->rbsp);
        expect_sps_matches(*sps, *traced_sps[next_sps++]);
      } else if (nal->kind == HevcNalKind::Pps) {
        ASSERT_LT(next_pps, traced_pps.size());
        pps = *parse_hevc_pps(nal->rbsp);
        expect_pps_matches(*pps, *traced_pps[next_pps++]);
      } else if (nal->kind == HevcNalKind::Slice || nal->kind == HevcNalKind::Idr) {
        // A slice needs an SPS and a PPS seen earlier in the stream.
        ASSERT_TRUE(sps && pps);
        ASSERT_LT(next_slice, traced_slices.size());
        auto header = parse_hevc_slice_header(*nal, *sps, *pps);
        ASSERT_TRUE(header) << "packet " << i << " error " << int(header.error());
        expect_slice_matches(*header, bytes, *traced_slices[next_slice++]);
        ++slices;
        p_slices += header->slice_type == HevcSliceType::P;
      }
    }
    // Every traced slice of the packet was matched by a parsed one.
    EXPECT_EQ(next_slice, traced_slices.size()) << "packet " << i;
  }
  // Nine slices in all, four of them P, for both clips.
  EXPECT_EQ(slices, 9u);
  EXPECT_EQ(p_slices, 4u);
}

INSTANTIATE_TEST_SUITE_P(Clips, HevcFieldOracle,
                         testing::Values(ClipCase{"qvga", "320x240", kSubsetParams},
                                         // 316x236 is coded as 320x240 with a conformance window.
                                         ClipCase{"cropped", "316x236", kSubsetParams}),
                         [](const auto& info) { return info.param.name; });

// ---- Refusals from libx265's own choices ------------------------------------

struct RefusalCase {
  std::string name;
  std::string x265_params;
};

// What the parsers make of a clip: the first refusal met and where.
std::string first_refusal(const Clip& clip) {
  std::optional<HevcSps> sps;
  std::optional<HevcPps> pps;
  for (const auto& packet : clip.packets.packets) {
    for (std::span<const uint8_t> bytes : nal_units(packet.data)) {
      auto nal = parse_hevc_nal_unit(bytes);
      if (!nal) return "nal " + std::to_string(int(nal.error()));
      switch (nal->kind) {
        case HevcNalKind::Cra:
          return "cra";
        case HevcNalKind::Sps: {
          auto parsed = parse_hevc_sps(nal->rbsp);
          if (!parsed) return "sps " + std::to_string(int(parsed.error()));
          sps = *parsed;
          break;
        }
        case HevcNalKind::Pps: {
          auto parsed = parse_hevc_pps(nal->rbsp);
          if (!parsed) return "pps " + std::to_string(int(parsed.error()));
          pps = *parsed;
          break;
        }
        case HevcNalKind::Slice:
        case HevcNalKind::Idr: {
          // A slice is parsed with the latest SPS and PPS met before it.
          auto parsed = parse_hevc_slice_header(*nal, *sps, *pps);
          if (!parsed) {
            return "slice " + std::to_string(int(parsed.error())) + " type " +
                   std::to_string(nal->nal_unit_type);
          }
          break;
        }
        default:
          break;
      }
    }
  }
  return "none";
}

TEST(HevcRefusals, EncoderDefaultsOutsideTheSubsetAreUnsupported) {
  if (!test::ffmpeg_available() || !test::ffmpeg_has_encoder("libx265")) {
    GTEST_SKIP() << "ffmpeg with libx265 needed";
  }
  struct Case {
    ClipCase clip;
    std::string refusal;
  };
  // Appended to each case's parameters to keep libx265's log to errors.
  const std::string quiet = ":log-level=error";
  // Each label is what first_refusal returns; the slice cases all refuse a type 1 (TRAIL_R) slice.
  const Case cases[] = {
      // libx265's defaults: wavefront parallel processing in the PPS.
      {{"x265_default", "320x240", "log-level=error"}, "pps 0"},
      {{"weighted", "320x240",
        "keyint=4:scenecut=0:bframes=0:ref=1:wpp=0:open-gop=0:weightp=1" + quiet},
       "slice 0 type 1"},
      {{"b_frames", "320x240", "keyint=8:scenecut=0:bframes=2:ref=1:wpp=0:weightp=0" + quiet},
       "slice 0 type 1"},
      // Two P pictures in a GOP: the second one's set holds two pictures.
      {{"long_gop", "320x240",
        "keyint=4:min-keyint=4:scenecut=0:bframes=0:ref=1:wpp=0:open-gop=0:weightp=0" + quiet},
       "slice 0 type 1"},
      {{"two_refs", "320x240",
        "keyint=8:scenecut=0:bframes=0:ref=2:wpp=0:open-gop=0:weightp=0" + quiet},
       "slice 0 type 1"},
      {{"cra", "320x240",
        "keyint=2:min-keyint=2:scenecut=0:bframes=0:ref=1:wpp=0:open-gop=1:weightp=0" + quiet},
       "cra"},
  };
  for (const Case& c : cases) {
    const Clip& clip = test::made_once<make_clip>(c.clip);
    ASSERT_EQ(clip.error, "") << c.clip.name;
    EXPECT_EQ(first_refusal(clip), c.refusal) << c.clip.name;
  }
}

}  // namespace
}  // namespace vantorel
