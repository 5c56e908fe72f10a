// The H.264 decoder's parameter buffers against ffmpeg's own reading of the
// same clips: every picture of clips made with libx264 is decoded through
// the C interface on the stand-in VA driver, and what the driver received
// (picture, matrix, slice parameters and slice data) is compared with the
// syntax elements trace_headers prints, the references with the sliding
// window of H.264 8.2.5.3, and the pictures handed out with the clip's
// visible size.
#include <gtest/gtest.h>
#include <va/va.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "support/decode_sessions.h"
#include "support/h264_decode_clips.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

struct Reference {
  VASurfaceID surface;
  uint32_t frame_num;
  int32_t poc;
  friend auto operator<=>(const Reference&, const Reference&) = default;
};

// The picture order count of type 0 (8.2.1.1), written out again for the
// oracle.
struct PocModel {
  int64_t prev_msb = 0;
  int64_t prev_lsb = 0;
  int32_t next(int64_t lsb, int64_t max_lsb, bool idr, bool reference) {
    if (idr) prev_msb = prev_lsb = 0;
    int64_t msb = prev_msb;
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) msb += max_lsb;
    if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) msb -= max_lsb;
    if (reference) {
      prev_msb = msb;
      prev_lsb = lsb;
    }
    return static_cast<int32_t>(msb + lsb);
  }
};

struct OracleCase {
  H264Recipe recipe;
  uint32_t width;  // visible size of the pictures handed out
  uint32_t height;
};

class H264FieldOracle : public testing::TestWithParam<OracleCase> {};

TEST_P(H264FieldOracle, BuffersAgreeWithTraceHeaders) {
  const auto& made = h264_decode_clip(GetParam().recipe);
  ASSERT_TRUE(made) << made.error();
  const H264DecodeClip& clip = *made;
  StandInVa va;
  auto opened = open_h264_session(va);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);

  const TracedSection* sps = nullptr;
  const TracedSection* pps = nullptr;
  PocModel poc_model;
  std::vector<Reference> window;  // the short-term references, oldest first
  std::set<VASurfaceID> surfaces_seen;
  std::size_t picture = 0;
  for (std::size_t i = 0; i < clip.packets.size(); ++i) {
    const auto& packet = clip.packets[i];
    ASSERT_EQ(push_packet(opened.session.get(), packet.data, packet.pts, packet.duration),
              VANTOREL_PIPELINE_OK)
        << "packet " << i;
    const auto pictures = poll_pictures(opened.session.get());
    for (const TracedSection* s : clip.traced[i].with_title("Sequence Parameter Set")) sps = s;
    for (const TracedSection* s : clip.traced[i].with_title("Picture Parameter Set")) pps = s;
    const auto slices = clip.traced[i].with_title("Slice Header");
    ASSERT_EQ(slices.size(), 1u) << "packet " << i;
    ASSERT_EQ(pictures.size(), 1u) << "packet " << i;
    ASSERT_NE(sps, nullptr);
    ASSERT_NE(pps, nullptr);
    const TracedSection& slice = *slices[0];
    ASSERT_EQ(va.pictures().size(), picture + 1);
    const RecordedPicture& recorded = va.pictures()[picture];
    ++picture;
    SCOPED_TRACE("picture " + std::to_string(picture - 1));

    // The order and kinds of the buffers.
    ASSERT_EQ(recorded.buffers.size(), 4u);
    EXPECT_EQ(recorded.buffers[0].type, VAPictureParameterBufferType);
    EXPECT_EQ(recorded.buffers[1].type, VAIQMatrixBufferType);
    EXPECT_EQ(recorded.buffers[2].type, VASliceParameterBufferType);
    EXPECT_EQ(recorded.buffers[3].type, VASliceDataBufferType);
    const auto pic = recorded.param<VAPictureParameterBufferH264>(VAPictureParameterBufferType);
    const auto iq = recorded.param<VAIQMatrixBufferH264>(VAIQMatrixBufferType);
    const auto sp = recorded.param<VASliceParameterBufferH264>(VASliceParameterBufferType);

    // The slice data is the NAL unit as it came, byte for byte.
    std::span<const uint8_t> slice_nal;
    for (auto unit : nal_units_of(packet.data)) {
      if ((unit[0] & 0x1F) == 1 || (unit[0] & 0x1F) == 5) slice_nal = unit;
    }
    const RecordedBuffer* data = recorded.find(VASliceDataBufferType);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(std::ranges::equal(data->bytes, slice_nal));
    EXPECT_EQ(sp.slice_data_size, slice_nal.size());
    EXPECT_EQ(sp.slice_data_offset, 0u);
    EXPECT_EQ(sp.slice_data_flag, static_cast<uint32_t>(VA_SLICE_DATA_FLAG_ALL));

    // Sequence and picture parameters.
    EXPECT_EQ(pic.picture_width_in_mbs_minus1, sps->at("pic_width_in_mbs_minus1"));
    EXPECT_EQ(pic.picture_height_in_mbs_minus1, sps->at("pic_height_in_map_units_minus1"));
    EXPECT_EQ(pic.num_ref_frames, sps->at("max_num_ref_frames"));
    EXPECT_EQ(pic.seq_fields.bits.chroma_format_idc, 1u);
    EXPECT_EQ(pic.seq_fields.bits.frame_mbs_only_flag, 1u);
    EXPECT_EQ(pic.seq_fields.bits.log2_max_frame_num_minus4, sps->at("log2_max_frame_num_minus4"));
    EXPECT_EQ(pic.seq_fields.bits.pic_order_cnt_type, 0u);
    EXPECT_EQ(pic.seq_fields.bits.log2_max_pic_order_cnt_lsb_minus4,
              sps->at("log2_max_pic_order_cnt_lsb_minus4"));
    EXPECT_EQ(pic.seq_fields.bits.direct_8x8_inference_flag, sps->at("direct_8x8_inference_flag"));
    EXPECT_EQ(pic.seq_fields.bits.gaps_in_frame_num_value_allowed_flag,
              sps->at("gaps_in_frame_num_allowed_flag"));
    EXPECT_EQ(pic.pic_init_qp_minus26, pps->at("pic_init_qp_minus26"));
    EXPECT_EQ(pic.pic_init_qs_minus26, pps->at("pic_init_qs_minus26"));
    EXPECT_EQ(pic.chroma_qp_index_offset, pps->at("chroma_qp_index_offset"));
    EXPECT_EQ(pic.pic_fields.bits.entropy_coding_mode_flag, pps->at("entropy_coding_mode_flag"));
    EXPECT_EQ(pic.pic_fields.bits.constrained_intra_pred_flag,
              pps->at("constrained_intra_pred_flag"));
    EXPECT_EQ(pic.pic_fields.bits.deblocking_filter_control_present_flag,
              pps->at("deblocking_filter_control_present_flag"));
    EXPECT_EQ(pic.pic_fields.bits.weighted_pred_flag, 0u);
    EXPECT_EQ(pic.pic_fields.bits.transform_8x8_mode_flag, 0u);
    for (const auto& list : iq.ScalingList4x4)
      EXPECT_TRUE(std::ranges::all_of(list, [](uint8_t v) { return v == 16; }));
    for (const auto& list : iq.ScalingList8x8)
      EXPECT_TRUE(std::ranges::all_of(list, [](uint8_t v) { return v == 16; }));

    // The slice header.
    const int64_t frame_num = slice.at("frame_num");
    const bool idr = slice.at("nal_unit_type") == 5;
    const bool reference = slice.at("nal_ref_idc") != 0;
    const int64_t slice_type = slice.at("slice_type") % 5;
    EXPECT_EQ(pic.frame_num, frame_num);
    EXPECT_EQ(pic.pic_fields.bits.reference_pic_flag, reference ? 1u : 0u);
    EXPECT_EQ(sp.slice_data_bit_offset, slice.end_position());
    EXPECT_EQ(sp.first_mb_in_slice, 0);
    EXPECT_EQ(sp.slice_type, slice_type);
    EXPECT_EQ(sp.slice_qp_delta, slice.at("slice_qp_delta"));
    EXPECT_EQ(sp.disable_deblocking_filter_idc,
              slice.get("disable_deblocking_filter_idc").value_or(0));
    EXPECT_EQ(sp.slice_alpha_c0_offset_div2, slice.get("slice_alpha_c0_offset_div2").value_or(0));
    EXPECT_EQ(sp.slice_beta_offset_div2, slice.get("slice_beta_offset_div2").value_or(0));
    EXPECT_EQ(sp.num_ref_idx_l0_active_minus1, 0);
    EXPECT_EQ(sp.RefPicList1[0].flags, static_cast<uint32_t>(VA_PICTURE_H264_INVALID));

    // Picture order count and the current picture.
    const int64_t max_lsb = int64_t{1} << (sps->at("log2_max_pic_order_cnt_lsb_minus4") + 4);
    const int32_t poc = poc_model.next(slice.at("pic_order_cnt_lsb"), max_lsb, idr, reference);
    EXPECT_EQ(pic.CurrPic.picture_id, recorded.target);
    EXPECT_EQ(pic.CurrPic.frame_idx, frame_num);
    EXPECT_EQ(pic.CurrPic.TopFieldOrderCnt, poc);
    EXPECT_EQ(pic.CurrPic.BottomFieldOrderCnt, poc);

    // References: the sliding window's pictures, never the surface decoded
    // into; a P slice predicts from the newest one.
    if (idr) window.clear();
    std::vector<Reference> listed;
    for (const auto& ref : pic.ReferenceFrames) {
      if (ref.flags & VA_PICTURE_H264_INVALID) {
        EXPECT_EQ(ref.picture_id, VA_INVALID_SURFACE);
        continue;
      }
      EXPECT_EQ(ref.flags, static_cast<uint32_t>(VA_PICTURE_H264_SHORT_TERM_REFERENCE));
      EXPECT_EQ(ref.TopFieldOrderCnt, ref.BottomFieldOrderCnt);
      EXPECT_NE(ref.picture_id, recorded.target);
      listed.push_back({ref.picture_id, ref.frame_idx, ref.TopFieldOrderCnt});
    }
    std::vector<Reference> expected = window;
    std::ranges::sort(listed);
    std::ranges::sort(expected);
    EXPECT_EQ(listed, expected);
    if (slice_type == 0) {
      ASSERT_FALSE(window.empty());
      const Reference& newest = window.back();
      EXPECT_EQ(sp.RefPicList0[0].picture_id, newest.surface);
      EXPECT_EQ(sp.RefPicList0[0].frame_idx, newest.frame_num);
      EXPECT_EQ(sp.RefPicList0[0].TopFieldOrderCnt, newest.poc);
      EXPECT_EQ(sp.RefPicList0[0].flags,
                static_cast<uint32_t>(VA_PICTURE_H264_SHORT_TERM_REFERENCE));
      EXPECT_EQ(sp.RefPicList0[1].flags, static_cast<uint32_t>(VA_PICTURE_H264_INVALID));
    } else {
      EXPECT_EQ(sp.RefPicList0[0].flags, static_cast<uint32_t>(VA_PICTURE_H264_INVALID));
    }
    if (reference) {
      window.push_back({recorded.target, static_cast<uint32_t>(frame_num), poc});
      if (window.size() > static_cast<std::size_t>(sps->at("max_num_ref_frames"))) {
        window.erase(window.begin());
      }
    }
    surfaces_seen.insert(recorded.target);

    // The picture handed out: the visible size, packed NV12, the packet's
    // times.
    const PolledPicture& out = pictures[0];
    EXPECT_EQ(out.width, GetParam().width);
    EXPECT_EQ(out.height, GetParam().height);
    EXPECT_EQ(out.pixel_format, 0u);
    EXPECT_EQ(out.data.size(), std::size_t{out.width} * (out.height + out.height / 2));
    EXPECT_EQ(out.pts, packet.pts);
    EXPECT_EQ(out.duration, packet.duration);
  }
  EXPECT_GT(picture, 0u);
  // max_num_ref_frames + 1 surfaces, each used.
  EXPECT_EQ(surfaces_seen.size(),
            std::min<std::size_t>(picture, sps->at("max_num_ref_frames") + 1));
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty()) << va.misuse().front();
}

std::string oracle_case_name(const testing::TestParamInfo<OracleCase>& info) {
  static const char* const names[] = {"Main320", "Main1080", "FrameNumWrap", "CroppedTopLeft"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Clips, H264FieldOracle,
                         testing::Values(OracleCase{H264Recipe::Main320, 320, 240},
                                         OracleCase{H264Recipe::Main1080, 1920, 1080},
                                         OracleCase{H264Recipe::FrameNumWrap, 320, 240},
                                         OracleCase{H264Recipe::CroppedTopLeft, 304, 232}),
                         oracle_case_name);

}  // namespace
}  // namespace vantorel::test
