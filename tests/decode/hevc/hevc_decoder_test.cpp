// The HEVC decoder through the C interface on the stand-in VA driver: the
// buffers it sends agree with what trace_headers reads from libx265's clips,
// pictures come out inside their conformance window, and what lies outside
// the subset is refused with its status.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "support/codec_clips.h"
#include "support/decode_sessions.h"
#include "support/h264_decode_clips.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

// A max_width or max_height of 0 sets no limit, and an empty config span passes a null pointer
// with size 0.
DecodeOpen open_hevc(StandInVa& va, std::span<const uint8_t> config = {}, uint32_t max_width = 0,
                     uint32_t max_height = 0) {
  return open_decode_session(
      va, vantorel_auto_video_decode_config_new(VANTOREL_CODEC_HEVC, max_width, max_height, 1,
                                                90000, config.data(), config.size()));
}

// The last NAL unit of an access unit (its slice), trailing zero bytes cut
// off as Annex B splitting does.
std::vector<uint8_t> last_nal(const std::vector<uint8_t>& payload) {
  // An empty payload has no unit and gives an empty vector.
  const auto units = nal_units_of(payload);
  if (units.empty()) return {};
  return {units.back().begin(), units.back().end()};
}

class HevcDecodeOracle : public testing::TestWithParam<CodecClip> {};

TEST_P(HevcDecodeOracle, BuffersAgreeWithTraceHeaders) {
  const TracedClip& clip = codec_clip(GetParam());
  // A clip whose error is set could not be made, and its text becomes the skip reason.
  if (!clip.error.empty()) GTEST_SKIP() << clip.error;
  StandInVa va;
  auto opened = open_hevc(va);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  const TracedSection* sps = nullptr;
  // Each P picture refers to the one before it, so the last target surface and POC carry over from
  // packet to packet.
  std::optional<VASurfaceID> previous_target;
  int32_t previous_poc = 0;
  for (std::size_t i = 0; i < clip.packets.packets.size(); ++i) {
    const auto& packet = clip.packets.packets[i];
    // Packet i gets pts i x 10 and duration 10, and exactly one picture must be ready right after
    // each push.
    ASSERT_EQ(push_packet(opened.session.get(), packet.data, int64_t(i) * 10, 10),
              VANTOREL_PIPELINE_OK)
        << "packet " << i;
    const auto pictures = poll_pictures(opened.session.get());
    ASSERT_EQ(pictures.size(), 1u);
    // Not every packet carries an SPS; the last traced one holds for later slices.
    if (auto found = clip.trace[i].with_title("Sequence Parameter Set"); !found.empty()) {
      sps = found.back();
    }
    ASSERT_TRUE(sps);
    const TracedSection* t = first_section(clip.trace[i], "Slice Segment Header");
    ASSERT_TRUE(t);
    const int64_t width = *sps->get("pic_width_in_luma_samples");
    const int64_t height = *sps->get("pic_height_in_luma_samples");
    // Window offsets count chroma samples, so each is doubled for 4:2:0: the cropped clip, 316 x
    // 236 coded as 320 x 240, loses 4 columns and 4 rows.
    const int64_t crop_w = 2 * (sps->get("conf_win_left_offset").value_or(0) +
                                sps->get("conf_win_right_offset").value_or(0));
    const int64_t crop_h = 2 * (sps->get("conf_win_top_offset").value_or(0) +
                                sps->get("conf_win_bottom_offset").value_or(0));
    // Handed out inside the conformance window.
    EXPECT_EQ(pictures[0].width, width - crop_w);
    EXPECT_EQ(pictures[0].height, height - crop_h);
    // One NV12 picture: width x height luma bytes plus half as many of interleaved chroma.
    EXPECT_EQ(pictures[0].data.size(), pictures[0].width * (pictures[0].height * 3 / 2));
    EXPECT_EQ(pictures[0].pts, int64_t(i) * 10);
    EXPECT_EQ(pictures[0].duration, 10);

    ASSERT_EQ(va.pictures().size(), i + 1);
    const RecordedPicture& rec = va.pictures()[i];
    EXPECT_EQ(rec.profile, VAProfileHEVCMain);
    const auto pp = rec.param<VAPictureParameterBufferHEVC>(VAPictureParameterBufferType);
    const auto sp = rec.param<VASliceParameterBufferHEVC>(VASliceParameterBufferType);
    const auto iq = rec.param<VAIQMatrixBufferHEVC>(VAIQMatrixBufferType);
    const RecordedBuffer* data = rec.find(VASliceDataBufferType);
    ASSERT_TRUE(data);
    // Types from 16 up are the IRAP pictures; in these two clips the only ones are IDR.
    const bool idr = t->get("nal_unit_type").value_or(0) >= 16;
    // An IDR has POC 0 and codes no lsb. Elsewhere the lsb is taken as the whole POC, which holds
    // while the clip is shorter than one lsb cycle.
    const int32_t poc = idr ? 0 : int32_t(*t->get("slice_pic_order_cnt_lsb"));

    EXPECT_EQ(pp.pic_width_in_luma_samples, width);
    EXPECT_EQ(pp.pic_height_in_luma_samples, height);
    EXPECT_EQ(pp.CurrPic.picture_id, rec.target);
    EXPECT_EQ(pp.CurrPic.pic_order_cnt, poc);
    EXPECT_EQ(pp.slice_parsing_fields.bits.IdrPicFlag, idr);
    EXPECT_EQ(pp.slice_parsing_fields.bits.sample_adaptive_offset_enabled_flag,
              *sps->get("sample_adaptive_offset_enabled_flag"));
    EXPECT_EQ(pp.log2_max_pic_order_cnt_lsb_minus4, *sps->get("log2_max_pic_order_cnt_lsb_minus4"));
    EXPECT_EQ(pp.log2_diff_max_min_luma_coding_block_size,
              *sps->get("log2_diff_max_min_luma_coding_block_size"));
    // An IDR has no reference: the first frame entry is invalid with no surface, and 0xFF leaves
    // the list entry empty.
    if (idr) {
      EXPECT_EQ(pp.ReferenceFrames[0].flags, uint32_t(VA_PICTURE_HEVC_INVALID));
      EXPECT_EQ(pp.ReferenceFrames[0].picture_id, VA_INVALID_SURFACE);
      EXPECT_EQ(sp.RefPicList[0][0], 0xFF);
      EXPECT_EQ(pp.st_rps_bits, 0u);
    } else {
      // A P picture has exactly one reference, the previous picture, marked short-term and before
      // the current one.
      ASSERT_TRUE(previous_target);
      EXPECT_EQ(pp.ReferenceFrames[0].picture_id, *previous_target);
      EXPECT_EQ(pp.ReferenceFrames[0].pic_order_cnt, previous_poc);
      EXPECT_EQ(pp.ReferenceFrames[0].flags, uint32_t(VA_PICTURE_HEVC_RPS_ST_CURR_BEFORE));
      EXPECT_NE(rec.target, *previous_target);
      EXPECT_EQ(sp.RefPicList[0][0], 0);
      const TracedField* start = t->find("num_negative_pics");
      const TracedField* used = t->find("used_by_curr_pic_s0_flag[0]");
      ASSERT_TRUE(start && used);
      // The count runs from the first bit of num_negative_pics through the one-bit used flag,
      // hence the + 1. For example, a start at 40 and a flag at 45 give 6.
      EXPECT_EQ(pp.st_rps_bits, used->position + 1 - start->position);
    }
    EXPECT_EQ(pp.ReferenceFrames[1].flags, uint32_t(VA_PICTURE_HEVC_INVALID));
    EXPECT_EQ(sp.RefPicList[0][1], 0xFF);

    const std::vector<uint8_t> nal = last_nal(packet.data);
    // The slice data buffer holds the whole NAL unit as carried, header and emulation-prevention
    // bytes included, so the data offset is the trace's end position in bytes.
    EXPECT_EQ(data->bytes, nal);
    EXPECT_EQ(sp.slice_data_size, nal.size());
    EXPECT_EQ(sp.slice_data_byte_offset, t->end_position() / 8);
    // Each picture is a single segment at address 0 that ends the picture.
    EXPECT_EQ(sp.slice_segment_address, 0u);
    EXPECT_EQ(sp.LongSliceFlags.fields.LastSliceOfPic, 1u);
    EXPECT_EQ(sp.LongSliceFlags.fields.slice_type, *t->get("slice_type"));
    EXPECT_EQ(sp.LongSliceFlags.fields.slice_sao_luma_flag,
              t->get("slice_sao_luma_flag").value_or(0));
    EXPECT_EQ(sp.LongSliceFlags.fields.slice_sao_chroma_flag,
              t->get("slice_sao_chroma_flag").value_or(0));
    EXPECT_EQ(sp.LongSliceFlags.fields.slice_temporal_mvp_enabled_flag,
              t->get("slice_temporal_mvp_enabled_flag").value_or(0));
    EXPECT_EQ(sp.LongSliceFlags.fields.slice_loop_filter_across_slices_enabled_flag,
              t->get("slice_loop_filter_across_slices_enabled_flag").value_or(0));
    // P slices have only list 0, so the collocated picture comes from it.
    EXPECT_EQ(sp.LongSliceFlags.fields.collocated_from_l0_flag, 1u);
    EXPECT_EQ(sp.slice_qp_delta, *t->get("slice_qp_delta"));
    EXPECT_EQ(sp.five_minus_max_num_merge_cand,
              t->get("five_minus_max_num_merge_cand").value_or(0));
    // No scaling lists, so the IQ matrix is flat at 16; one corner of each size is checked.
    EXPECT_EQ(iq.ScalingList4x4[0][0], 16);
    EXPECT_EQ(iq.ScalingList32x32[1][63], 16);
    EXPECT_EQ(iq.ScalingListDC32x32[1], 16);

    // Every picture of these clips is a reference picture (IDR_N_LP, TRAIL_R).
    previous_target = rec.target;
    previous_poc = poc;
  }
  // Destroying the session must release every VA object, with no misuse logged.
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());
}

INSTANTIATE_TEST_SUITE_P(Clips, HevcDecodeOracle,
                         testing::Values(CodecClip::HevcQvga, CodecClip::HevcCropped),
                         [](const auto& info) {
                           return info.param == CodecClip::HevcQvga ? "qvga" : "cropped";
                         });

TEST(HevcDecoder, RefusesEncoderDefaultsOutsideTheSubset) {
  struct Case {
    CodecClip clip;
    uint32_t status;
  };
  const Case cases[] = {
      {CodecClip::HevcDefault, VANTOREL_PIPELINE_UNSUPPORTED},  // wavefronts in the PPS
      {CodecClip::HevcCra, VANTOREL_PIPELINE_UNSUPPORTED},      // a CRA picture
  };
  for (const Case& c : cases) {
    const TracedClip& clip = codec_clip(c.clip);
    // GTEST_SKIP here ends the whole test, not just this case.
    if (!clip.error.empty()) GTEST_SKIP() << clip.error;
    StandInVa va;
    auto opened = open_hevc(va);
    ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
    uint32_t refusal = VANTOREL_PIPELINE_OK;
    for (const auto& packet : clip.packets.packets) {
      // Pushes until the first refusal, polling after each push.
      refusal = push_packet(opened.session.get(), packet.data);
      poll_pictures(opened.session.get());
      if (refusal != VANTOREL_PIPELINE_OK) break;
    }
    EXPECT_EQ(refusal, c.status) << int(c.clip);
    opened.session.reset();
    // A refusal partway through still leaves nothing alive once the session is gone.
    EXPECT_TRUE(va.nothing_live());
  }
}

TEST(HevcDecoder, ParameterSetsFromTheConfigurationAndThePictureBeforeAnyIdr) {
  const TracedClip& clip = codec_clip(CodecClip::HevcQvga);
  if (!clip.error.empty()) GTEST_SKIP() << clip.error;
  const auto& packets = clip.packets.packets;
  StandInVa va;
  // The first access unit as configuration: its VPS, SPS and PPS are
  // taken, its slice is not.
  auto opened = open_hevc(va, packets[0].data);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  // A P picture with nothing to predict from.
  EXPECT_EQ(push_packet(opened.session.get(), packets[1].data), VANTOREL_PIPELINE_INVALID_INPUT);
  EXPECT_TRUE(poll_pictures(opened.session.get()).empty());
  // The slice alone (no parameter sets in the packet) decodes with the
  // pre-loaded ones.
  std::vector<uint8_t> slice_only = {0, 0, 0, 1};
  const auto idr = last_nal(packets[0].data);
  slice_only.insert(slice_only.end(), idr.begin(), idr.end());
  EXPECT_EQ(push_packet(opened.session.get(), slice_only), VANTOREL_PIPELINE_OK);
  // With the IDR decoded, the P picture refused before now has its reference.
  EXPECT_EQ(push_packet(opened.session.get(), packets[1].data), VANTOREL_PIPELINE_OK);
  // Only the IDR and the P picture come out; the refused push gave none.
  EXPECT_EQ(poll_pictures(opened.session.get()).size(), 2u);
  // After flush every push is refused; nothing is left behind.
  EXPECT_EQ(vantorel_decode_session_flush(opened.session.get()), VANTOREL_PIPELINE_OK);
  EXPECT_EQ(push_packet(opened.session.get(), packets[2].data), VANTOREL_PIPELINE_DECODER_CLOSED);
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
}

TEST(HevcDecoder, ConfiguredMaximumIsRoundedUpToEight) {
  const TracedClip& clip = codec_clip(CodecClip::HevcQvga);
  if (!clip.error.empty()) GTEST_SKIP() << clip.error;
  struct Case {
    uint32_t max_width, max_height;
    uint32_t status;
  };
  // Limits round up to a multiple of 8. 313 becomes 320 and 233 becomes 240, which fits the 320 x
  // 240 clip. 311 becomes 312 and 231 becomes 232, each too small in one direction.
  const Case cases[] = {
      {313, 233, VANTOREL_PIPELINE_OK},  // 320 x 240 after rounding
      {311, 240, VANTOREL_PIPELINE_INVALID_INPUT},
      {320, 231, VANTOREL_PIPELINE_INVALID_INPUT},
      {0, 100, VANTOREL_PIPELINE_OK},  // one of them 0: no limit
  };
  for (const Case& c : cases) {
    StandInVa va;
    auto opened = open_hevc(va, {}, c.max_width, c.max_height);
    ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
    EXPECT_EQ(push_packet(opened.session.get(), clip.packets.packets[0].data), c.status)
        << c.max_width << "x" << c.max_height;
    // An accepted first picture leaves 3 surfaces live, and a refused one creates none.
    EXPECT_EQ(va.live().surfaces, c.status == VANTOREL_PIPELINE_OK ? 3 : 0);
  }
}

}  // namespace
}  // namespace vantorel::test
