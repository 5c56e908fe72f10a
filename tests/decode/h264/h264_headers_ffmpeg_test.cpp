// Our H.264 header parsers against ffmpeg's trace_headers on clips libx264
// made: every SPS, PPS and slice header field the decoder uses, the bit
// where the slice data begins, and each refusal where x264 leaves the
// decoder's subset.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/annex_b.h"
#include "decode/h264/h264_nal.h"
#include "decode/h264/h264_parameter_sets.h"
#include "decode/h264/h264_slice_header.h"
#include "support/ffmpeg.h"
#include "support/h264_clips.h"
#include "support/trace_headers.h"

namespace vantorel {
namespace {

using test::TracedSection;

// What came of one clip: how many units of each kind parsed or were refused.
struct Tally {
  int sps = 0, pps = 0, slices = 0;
  int refused_sps = 0, refused_pps = 0, refused_slices = 0;
  int frame_num_wraps = 0;
  int non_idr_i_slices = 0;
  std::optional<H264Sps> last_sps;
};

std::string kind_name(const std::expected<void, VideoDecodeError>& e) {
  return e ? "parsed" : "error " + std::to_string(int(e.error()));
}

template <typename T>
std::expected<void, VideoDecodeError> verdict_of(const std::expected<T, VideoDecodeError>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

std::expected<void, VideoDecodeError> unsupported() {
  return std::unexpected(VideoDecodeError::Unsupported);
}

// The verdict our parser should reach, from the fields ffmpeg read.
std::expected<void, VideoDecodeError> expected_sps_verdict(const TracedSection& t) {
  const int64_t profile = t.at("profile_idc");
  if (profile != 66 && profile != 77) return unsupported();
  if (t.at("pic_order_cnt_type") != 0) return unsupported();
  if (t.at("frame_mbs_only_flag") != 1) return unsupported();
  return {};
}

std::expected<void, VideoDecodeError> expected_pps_verdict(const TracedSection& t) {
  if (t.at("num_slice_groups_minus1") != 0) return unsupported();
  if (t.get("transform_8x8_mode_flag").value_or(0) != 0) return unsupported();
  if (t.get("pic_scaling_matrix_present_flag").value_or(0) != 0) return unsupported();
  return {};
}

std::expected<void, VideoDecodeError> expected_slice_verdict(const TracedSection& t,
                                                             const H264Pps& pps) {
  if (t.at("first_mb_in_slice") != 0) return unsupported();
  const int64_t type = t.at("slice_type") % 5;
  if (type != 0 && type != 2) return unsupported();
  if (type == 0) {
    if (pps.weighted_pred_flag || pps.entropy_coding_mode_flag) return unsupported();
    const int64_t active = t.get("num_ref_idx_active_override_flag").value_or(0)
                               ? t.at("num_ref_idx_l0_active_minus1") + 1
                               : pps.num_ref_idx_l0_default_active;
    if (active != 1) return unsupported();
    if (t.at("ref_pic_list_modification_flag_l0") != 0) return unsupported();
  }
  if (t.get("adaptive_ref_pic_marking_mode_flag").value_or(0) != 0) return unsupported();
  return {};
}

void compare_sps(const H264Sps& s, const TracedSection& t) {
  EXPECT_EQ(s.profile_idc, t.at("profile_idc"));
  EXPECT_EQ(s.seq_parameter_set_id, t.at("seq_parameter_set_id"));
  EXPECT_EQ(s.log2_max_frame_num_minus4, t.at("log2_max_frame_num_minus4"));
  EXPECT_EQ(s.pic_order_cnt_type, t.at("pic_order_cnt_type"));
  EXPECT_EQ(s.log2_max_pic_order_cnt_lsb_minus4, t.at("log2_max_pic_order_cnt_lsb_minus4"));
  EXPECT_EQ(s.max_num_ref_frames, t.at("max_num_ref_frames"));
  EXPECT_EQ(s.gaps_in_frame_num_value_allowed_flag, t.at("gaps_in_frame_num_allowed_flag"));
  EXPECT_EQ(s.pic_width_in_mbs_minus1, t.at("pic_width_in_mbs_minus1"));
  EXPECT_EQ(s.pic_height_in_map_units_minus1, t.at("pic_height_in_map_units_minus1"));
  EXPECT_EQ(s.direct_8x8_inference_flag, t.at("direct_8x8_inference_flag"));
  EXPECT_EQ(s.frame_cropping_flag, t.at("frame_cropping_flag"));
  EXPECT_EQ(s.frame_crop_left_offset, t.get("frame_crop_left_offset").value_or(0));
  EXPECT_EQ(s.frame_crop_right_offset, t.get("frame_crop_right_offset").value_or(0));
  EXPECT_EQ(s.frame_crop_top_offset, t.get("frame_crop_top_offset").value_or(0));
  EXPECT_EQ(s.frame_crop_bottom_offset, t.get("frame_crop_bottom_offset").value_or(0));
}

void compare_pps(const H264Pps& p, const TracedSection& t) {
  EXPECT_EQ(p.pic_parameter_set_id, t.at("pic_parameter_set_id"));
  EXPECT_EQ(p.seq_parameter_set_id, t.at("seq_parameter_set_id"));
  EXPECT_EQ(p.entropy_coding_mode_flag, t.at("entropy_coding_mode_flag"));
  EXPECT_EQ(p.bottom_field_pic_order_in_frame_present_flag,
            t.at("bottom_field_pic_order_in_frame_present_flag"));
  EXPECT_EQ(p.num_ref_idx_l0_default_active, t.at("num_ref_idx_l0_default_active_minus1") + 1);
  EXPECT_EQ(p.weighted_pred_flag, t.at("weighted_pred_flag"));
  EXPECT_EQ(p.weighted_bipred_idc, t.at("weighted_bipred_idc"));
  EXPECT_EQ(p.pic_init_qp_minus26, t.at("pic_init_qp_minus26"));
  EXPECT_EQ(p.pic_init_qs_minus26, t.at("pic_init_qs_minus26"));
  EXPECT_EQ(p.chroma_qp_index_offset, t.at("chroma_qp_index_offset"));
  EXPECT_EQ(p.second_chroma_qp_index_offset,
            t.get("second_chroma_qp_index_offset").value_or(t.at("chroma_qp_index_offset")));
  EXPECT_EQ(p.deblocking_filter_control_present_flag,
            t.at("deblocking_filter_control_present_flag"));
  EXPECT_EQ(p.constrained_intra_pred_flag, t.at("constrained_intra_pred_flag"));
  EXPECT_EQ(p.redundant_pic_cnt_present_flag, t.at("redundant_pic_cnt_present_flag"));
}

void compare_slice(const H264SliceHeader& h, const TracedSection& t) {
  EXPECT_EQ(h.first_mb_in_slice, t.at("first_mb_in_slice"));
  EXPECT_EQ(int64_t(h.slice_type), t.at("slice_type") % 5);
  EXPECT_EQ(h.pic_parameter_set_id, t.at("pic_parameter_set_id"));
  EXPECT_EQ(h.frame_num, t.at("frame_num"));
  EXPECT_EQ(h.idr_pic_id, t.get("idr_pic_id").value_or(0));
  EXPECT_EQ(h.pic_order_cnt_lsb, t.at("pic_order_cnt_lsb"));
  if (h.slice_type == H264SliceType::P) {
    EXPECT_EQ(h.num_ref_idx_l0_active, 1u);
  } else {
    EXPECT_EQ(h.num_ref_idx_l0_active, 0u);
  }
  EXPECT_EQ(h.slice_qp_delta, t.at("slice_qp_delta"));
  EXPECT_EQ(h.disable_deblocking_filter_idc, t.get("disable_deblocking_filter_idc").value_or(0));
  EXPECT_EQ(h.slice_alpha_c0_offset_div2, t.get("slice_alpha_c0_offset_div2").value_or(0));
  EXPECT_EQ(h.slice_beta_offset_div2, t.get("slice_beta_offset_div2").value_or(0));
  // The slice data begins where ffmpeg's header ends (ffmpeg counts the NAL
  // header byte), or at the CABAC alignment bits it prints with the header.
  const auto* alignment = t.find("cabac_alignment_one_bit");
  EXPECT_EQ(8 + h.bit_position_after_header,
            alignment != nullptr ? alignment->position : t.end_position());
}

// Parses every NAL unit of `bytes` as the decoder does (the last SPS and
// PPS that parsed stay stored) and checks each header against the next
// traced section of its kind.
Tally check_against_trace(const test::Bytes& bytes, const std::vector<test::TracedPacket>& trace) {
  Tally tally;
  std::vector<const TracedSection*> sps_sections, pps_sections, slice_sections;
  for (const auto& packet : trace) {
    if (packet.extradata) continue;  // a copy of the stream's first parameter sets
    for (const auto* s : packet.with_title("Sequence Parameter Set")) sps_sections.push_back(s);
    for (const auto* s : packet.with_title("Picture Parameter Set")) pps_sections.push_back(s);
    for (const auto* s : packet.with_title("Slice Header")) slice_sections.push_back(s);
  }
  std::size_t next_sps = 0, next_pps = 0, next_slice = 0;
  std::optional<H264Sps> sps;
  std::optional<H264Pps> pps;
  std::optional<uint32_t> last_frame_num;
  const auto units = split_annex_b(bytes);
  if (!units) {
    ADD_FAILURE() << "no NAL units";
    return tally;
  }
  for (const auto nal : *units) {
    const auto unit = parse_h264_nal_unit(nal);
    if (!unit) {
      ADD_FAILURE() << "empty NAL unit";
      continue;
    }
    const auto rbsp = unit->rbsp.span();
    switch (unit->kind) {
      case H264NalKind::Sps: {
        if (next_sps == sps_sections.size()) {
          ADD_FAILURE() << "more SPS than ffmpeg saw";
          return tally;
        }
        const TracedSection& t = *sps_sections[next_sps++];
        SCOPED_TRACE("SPS " + std::to_string(next_sps));
        const auto parsed = parse_h264_sps(rbsp);
        const auto want = expected_sps_verdict(t);
        EXPECT_EQ(kind_name(verdict_of(parsed)), kind_name(want));
        if (!parsed) {
          ++tally.refused_sps;
          break;
        }
        compare_sps(*parsed, t);
        sps = *parsed;
        tally.last_sps = sps;
        ++tally.sps;
        break;
      }
      case H264NalKind::Pps: {
        if (next_pps == pps_sections.size()) {
          ADD_FAILURE() << "more PPS than ffmpeg saw";
          return tally;
        }
        const TracedSection& t = *pps_sections[next_pps++];
        SCOPED_TRACE("PPS " + std::to_string(next_pps));
        const auto parsed = parse_h264_pps(rbsp);
        EXPECT_EQ(kind_name(verdict_of(parsed)), kind_name(expected_pps_verdict(t)));
        if (!parsed) {
          ++tally.refused_pps;
          break;
        }
        compare_pps(*parsed, t);
        pps = *parsed;
        ++tally.pps;
        break;
      }
      case H264NalKind::NonIdrSlice:
      case H264NalKind::IdrSlice: {
        if (next_slice == slice_sections.size()) {
          ADD_FAILURE() << "more slices than ffmpeg saw";
          return tally;
        }
        const TracedSection& t = *slice_sections[next_slice++];
        SCOPED_TRACE("slice " + std::to_string(next_slice));
        EXPECT_EQ(unit->nal_ref_idc, t.at("nal_ref_idc"));
        EXPECT_EQ(unit->nal_unit_type, t.at("nal_unit_type"));
        const bool idr = unit->kind == H264NalKind::IdrSlice;
        const auto parsed = parse_h264_slice_header(rbsp, unit->nal_ref_idc, idr, sps, pps);
        const auto want = sps && pps ? expected_slice_verdict(t, *pps)
                                     : std::unexpected(VideoDecodeError::InvalidInput);
        EXPECT_EQ(kind_name(verdict_of(parsed)), kind_name(want));
        if (!parsed) {
          ++tally.refused_slices;
          break;
        }
        compare_slice(*parsed, t);
        if (!idr && last_frame_num && parsed->frame_num < *last_frame_num) ++tally.frame_num_wraps;
        if (!idr && parsed->slice_type == H264SliceType::I) ++tally.non_idr_i_slices;
        last_frame_num = parsed->frame_num;
        ++tally.slices;
        break;
      }
      default:
        break;
    }
  }
  EXPECT_EQ(next_sps, sps_sections.size());
  EXPECT_EQ(next_pps, pps_sections.size());
  EXPECT_EQ(next_slice, slice_sections.size());
  return tally;
}

struct OracleCase {
  test::X264Recipe recipe;
  // What must have come of the clip.
  void (*expect)(const Tally&);
  std::string probed_size;  // "WxH" as ffprobe reports it, when the SPS parsed
};

class H264HeadersAgainstTraceHeaders : public testing::TestWithParam<OracleCase> {};

TEST_P(H264HeadersAgainstTraceHeaders, EveryHeaderAgreesWithFfmpeg) {
  if (!test::ffmpeg_available()) GTEST_SKIP() << "ffmpeg not available";
  const OracleCase& c = GetParam();
  const auto& clip = test::x264_clip(c.recipe);
  ASSERT_TRUE(clip) << clip.error();
  const auto trace = test::trace_headers(clip->path);
  ASSERT_TRUE(trace) << trace.error();
  const Tally tally = check_against_trace(clip->bytes, *trace);
  c.expect(tally);
  if (!c.probed_size.empty()) {
    ASSERT_TRUE(tally.last_sps);
    EXPECT_EQ(std::to_string(tally.last_sps->cropped_width()) + "x" +
                  std::to_string(tally.last_sps->cropped_height()),
              c.probed_size);
    const auto probed = test::ffprobe_stream(clip->path, "width,height", "v:0");
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->at("width") + "x" + probed->at("height"), c.probed_size);
  }
}

void all_parse(const Tally& t) {
  EXPECT_GT(t.sps, 0);
  EXPECT_GT(t.pps, 0);
  EXPECT_GT(t.slices, 0);
  EXPECT_EQ(t.refused_sps + t.refused_pps + t.refused_slices, 0);
}

const OracleCase kCases[] = {
    // The recipe: max_num_ref_frames 2, frame_num wrapping every 16
    // frames, pic_order_cnt_lsb every 8.
    {test::x264_subset_recipe("subset_320x240", "320x240", 60),
     [](const Tally& t) {
       all_parse(t);
       EXPECT_EQ(t.slices, 60);
       EXPECT_EQ(t.last_sps->max_num_ref_frames, 2u);
       EXPECT_EQ(t.frame_num_wraps, 3);
     },
     "320x240"},
    {test::x264_subset_recipe("subset_1080p", "1920x1080", 4),
     [](const Tally& t) {
       all_parse(t);
       EXPECT_EQ(t.last_sps->coded_height(), 1088u);
       EXPECT_EQ(t.last_sps->frame_crop_bottom_offset, 4u);
     },
     "1920x1080"},
    {test::x264_subset_recipe("subset_cropped_330x250", "330x250", 6),
     [](const Tally& t) {
       all_parse(t);
       EXPECT_EQ(t.last_sps->coded_width(), 336u);
       EXPECT_EQ(t.last_sps->coded_height(), 256u);
     },
     "330x250"},
    {test::x264_subset_recipe("subset_deblock_offsets", "160x120", 8, "deblock=-2,1"), all_parse,
     "160x120"},
    {test::x264_subset_recipe("subset_no_deblock", "160x120", 8, "no-deblock=1"), all_parse,
     "160x120"},
    // Outside the subset: each refusal where ffmpeg's fields say so.
    {{"x264_default_high", "160x120", 4, {}},
     [](const Tally& t) {
       EXPECT_GT(t.refused_sps, 0);
       EXPECT_EQ(t.sps, 0);
       EXPECT_EQ(t.slices, 0);  // no SPS: every slice is refused
     },
     ""},
    {{"x264_baseline", "160x120", 4, {"-profile:v", "baseline"}},
     [](const Tally& t) {
       EXPECT_GT(t.refused_sps, 0);  // pic_order_cnt_type 2
       EXPECT_EQ(t.sps, 0);
     },
     ""},
    {{"x264_two_slices",
      "160x120",
      4,
      {"-profile:v", "main", "-coder", "0", "-bf", "1", "-refs", "1", "-x264-params",
       "b-bias=-100:b-adapt=1:weightp=0:b-pyramid=0:slices=2"}},
     [](const Tally& t) {
       EXPECT_EQ(t.slices, 4);  // the first slice of each picture
       EXPECT_EQ(t.refused_slices, 4);
     },
     "160x120"},
    {{"x264_cabac_main",
      "160x120",
      6,
      {"-profile:v", "main", "-bf", "1", "-refs", "1", "-x264-params",
       "b-bias=-100:b-adapt=1:b-pyramid=0"}},
     [](const Tally& t) {
       EXPECT_EQ(t.slices, 1);  // the IDR I slice
       EXPECT_EQ(t.refused_slices, 5);
     },
     "160x120"},
    // Open GOP: each non-IDR I picture is followed by a P slice that
    // reorders its list and marks references adaptively, while frame_num
    // keeps counting through the I pictures and wraps.
    {test::x264_subset_recipe("x264_open_gop", "160x120", 40,
                              "keyint=12:min-keyint=12:scenecut=0:open-gop=1"),
     [](const Tally& t) {
       EXPECT_EQ(t.non_idr_i_slices, 3);
       EXPECT_EQ(t.refused_slices, 3);
       EXPECT_EQ(t.slices, 37);
       EXPECT_EQ(t.frame_num_wraps, 2);
     },
     "160x120"},
    // Two default references: P slices without an override to one are
    // refused.
    {{"x264_two_refs",
      "160x120",
      12,
      {"-profile:v", "main", "-coder", "0", "-bf", "1", "-refs", "2", "-x264-params",
       "b-bias=-100:b-adapt=1:weightp=0:b-pyramid=0"}},
     [](const Tally& t) {
       EXPECT_GE(t.slices, 2);
       EXPECT_GT(t.refused_slices, 0);
     },
     "160x120"},
};

INSTANTIATE_TEST_SUITE_P(Clips, H264HeadersAgainstTraceHeaders, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.recipe.name; });

}  // namespace
}  // namespace vantorel
