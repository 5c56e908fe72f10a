// The VP9 decoder through the C interface on the stand-in VA driver: the
// buffers it sends agree with what trace_headers reads from libvpx's clips,
// the reference slots point at the surfaces the frames were decoded into,
// frames come out at their own size, and frames that do not fit the
// surfaces or the subset are refused with their status.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <span>

#include "support/codec_clips.h"
#include "support/decode_sessions.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

DecodeOpen open_vp9(StandInVa& va, uint32_t max_width = 0, uint32_t max_height = 0) {
  return open_decode_session(
      va, vantorel_auto_video_decode_config_new(VANTOREL_CODEC_VP9, max_width, max_height, 1, 90000,
                                                nullptr, 0));
}

// The filter type the decoding process uses for what the header says.
uint32_t traced_filter(const TracedSection& t) {
  if (t.get("is_filter_switchable").value_or(0)) return 4;
  static constexpr uint32_t kLiteralToType[4] = {1, 0, 2, 3};
  return kLiteralToType[t.get("raw_interpolation_filter_type").value_or(1) & 3];
}

TEST(Vp9Decoder, BuffersAndReferencesAgreeWithTraceHeaders) {
  const TracedClip& clip = codec_clip(CodecClip::Vp9Cif);
  if (!clip.error.empty()) GTEST_SKIP() << clip.error;
  StandInVa va;
  auto opened = open_vp9(va);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  // What each of VP9's slots holds: the surface its frame was decoded into.
  std::array<VASurfaceID, 8> slot_surface;
  slot_surface.fill(VA_INVALID_SURFACE);
  for (std::size_t i = 0; i < clip.packets.packets.size(); ++i) {
    const auto& packet = clip.packets.packets[i];
    ASSERT_EQ(push_packet(opened.session.get(), packet.data, int64_t(i), 1), VANTOREL_PIPELINE_OK)
        << "packet " << i;
    const auto pictures = poll_pictures(opened.session.get());
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 352u);
    EXPECT_EQ(pictures[0].height, 288u);
    EXPECT_EQ(pictures[0].data.size(), 352u * 288 * 3 / 2);
    EXPECT_EQ(pictures[0].pts, int64_t(i));

    const TracedSection* t = first_section(clip.trace[i], "Frame");
    ASSERT_TRUE(t);
    const RecordedPicture& rec = va.pictures().at(i);
    EXPECT_EQ(rec.profile, VAProfileVP9Profile0);
    const auto pp = rec.param<VADecPictureParameterBufferVP9>(VAPictureParameterBufferType);
    const auto sp = rec.param<VASliceParameterBufferVP9>(VASliceParameterBufferType);
    const RecordedBuffer* data = rec.find(VASliceDataBufferType);
    ASSERT_TRUE(data);
    const bool key = *t->get("frame_type") == 0;
    const TracedField* size_field = t->find("header_size_in_bytes");
    ASSERT_TRUE(size_field);
    const std::size_t header_bytes = (size_field->position + 16 + 7) / 8;

    EXPECT_EQ(pp.frame_width, 352);
    EXPECT_EQ(pp.frame_height, 288);
    EXPECT_EQ(pp.pic_fields.bits.frame_type, key ? 0u : 1u);
    EXPECT_EQ(pp.pic_fields.bits.show_frame, 1u);
    EXPECT_EQ(pp.pic_fields.bits.error_resilient_mode, *t->get("error_resilient_mode"));
    EXPECT_EQ(pp.pic_fields.bits.subsampling_x, 1u);
    EXPECT_EQ(pp.pic_fields.bits.allow_high_precision_mv,
              t->get("allow_high_precision_mv").value_or(0));
    EXPECT_EQ(pp.pic_fields.bits.mcomp_filter_type, key ? 0u : traced_filter(*t));
    EXPECT_EQ(pp.pic_fields.bits.refresh_frame_context,
              t->get("refresh_frame_context").value_or(0));
    EXPECT_EQ(pp.pic_fields.bits.frame_parallel_decoding_mode,
              t->get("frame_parallel_decoding_mode").value_or(1));
    EXPECT_EQ(pp.pic_fields.bits.frame_context_idx, *t->get("frame_context_idx"));
    EXPECT_EQ(pp.pic_fields.bits.reset_frame_context, t->get("reset_frame_context").value_or(0));
    EXPECT_EQ(pp.pic_fields.bits.last_ref_frame, t->get("ref_frame_idx[0]").value_or(0));
    EXPECT_EQ(pp.pic_fields.bits.golden_ref_frame, t->get("ref_frame_idx[1]").value_or(0));
    EXPECT_EQ(pp.pic_fields.bits.alt_ref_frame, t->get("ref_frame_idx[2]").value_or(0));
    EXPECT_EQ(pp.pic_fields.bits.last_ref_frame_sign_bias,
              t->get("ref_frame_sign_bias[1]").value_or(0));
    EXPECT_EQ(pp.pic_fields.bits.segmentation_enabled, 0u);
    EXPECT_EQ(pp.pic_fields.bits.lossless_flag, 0u);
    EXPECT_EQ(pp.filter_level, *t->get("loop_filter_level"));
    EXPECT_EQ(pp.sharpness_level, *t->get("loop_filter_sharpness"));
    EXPECT_EQ(pp.log2_tile_columns, 0);
    EXPECT_EQ(pp.frame_header_length_in_bytes, header_bytes);
    EXPECT_EQ(pp.first_partition_size, size_field->value);
    EXPECT_EQ(pp.profile, 0);
    EXPECT_EQ(pp.bit_depth, 8);
    EXPECT_EQ(sp.slice_data_offset, header_bytes);
    EXPECT_EQ(sp.slice_data_size, packet.data.size() - header_bytes);
    EXPECT_EQ(data->bytes, packet.data);

    // The references are the surfaces the named slots were refreshed with,
    // and the frame is never decoded into one of them.
    for (std::size_t s = 0; s < 8; ++s) {
      EXPECT_EQ(pp.reference_frames[s], slot_surface[s]) << "frame " << i << " slot " << s;
      if (slot_surface[s] != VA_INVALID_SURFACE) {
        EXPECT_NE(rec.target, slot_surface[s]);
      }
    }
    const int64_t refresh = key ? 0xFF : *t->get("refresh_frame_flags");
    for (std::size_t s = 0; s < 8; ++s) {
      if (refresh >> s & 1) slot_surface[s] = rec.target;
    }
  }
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());
}

// The surfaces are made for the first frame: a later key frame of another
// size is read back at its own size when it fits and refused when it does
// not (the driver would write past the surfaces).
TEST(Vp9Decoder, FramesAreHandedOutAtTheirOwnSizeAndNeverLargerThanTheSurfaces) {
  const TracedClip& cif = codec_clip(CodecClip::Vp9Cif);
  const TracedClip& qcif = codec_clip(CodecClip::Vp9Qcif);
  if (!cif.error.empty() || !qcif.error.empty()) GTEST_SKIP() << cif.error << qcif.error;
  {
    StandInVa va;
    auto opened = open_vp9(va);
    ASSERT_EQ(push_packet(opened.session.get(), cif.packets.packets[0].data), VANTOREL_PIPELINE_OK);
    for (const auto& packet : qcif.packets.packets) {
      ASSERT_EQ(push_packet(opened.session.get(), packet.data), VANTOREL_PIPELINE_OK);
    }
    const auto pictures = poll_pictures(opened.session.get());
    ASSERT_EQ(pictures.size(), 1 + qcif.packets.packets.size());
    EXPECT_EQ(pictures[0].width, 352u);
    for (std::size_t i = 1; i < pictures.size(); ++i) {
      EXPECT_EQ(pictures[i].width, 176u);
      EXPECT_EQ(pictures[i].height, 144u);
      EXPECT_EQ(pictures[i].data.size(), 176u * 144 * 3 / 2);
      const auto pp =
          va.pictures()[i].param<VADecPictureParameterBufferVP9>(VAPictureParameterBufferType);
      EXPECT_EQ(pp.frame_width, 176);
    }
  }
  {
    StandInVa va;
    auto opened = open_vp9(va);
    ASSERT_EQ(push_packet(opened.session.get(), qcif.packets.packets[0].data),
              VANTOREL_PIPELINE_OK);
    EXPECT_EQ(push_packet(opened.session.get(), cif.packets.packets[0].data),
              VANTOREL_PIPELINE_INVALID_INPUT);
    EXPECT_EQ(va.pictures().size(), 1u);
    // The slots are as they were: the small stream goes on.
    EXPECT_EQ(push_packet(opened.session.get(), qcif.packets.packets[1].data),
              VANTOREL_PIPELINE_OK);
    EXPECT_EQ(poll_pictures(opened.session.get()).size(), 2u);
  }
}

TEST(Vp9Decoder, RefusesEncoderDefaultsOutsideTheSubsetAndSizesAboveTheMaximum) {
  for (CodecClip which : {CodecClip::Vp9Default720p, CodecClip::Vp9Lossless}) {
    const TracedClip& clip = codec_clip(which);
    if (!clip.error.empty()) GTEST_SKIP() << clip.error;
    StandInVa va;
    auto opened = open_vp9(va);
    EXPECT_EQ(push_packet(opened.session.get(), clip.packets.packets[0].data),
              VANTOREL_PIPELINE_UNSUPPORTED)
        << int(which);
    EXPECT_EQ(va.live().surfaces, 0);
  }
  const TracedClip& cif = codec_clip(CodecClip::Vp9Cif);
  if (!cif.error.empty()) GTEST_SKIP() << cif.error;
  struct Case {
    uint32_t max_width, max_height, status;
  };
  const Case cases[] = {
      {345, 281, VANTOREL_PIPELINE_OK},  // 352 x 288 after rounding to 8
      {343, 288, VANTOREL_PIPELINE_INVALID_INPUT},
      {352, 280, VANTOREL_PIPELINE_INVALID_INPUT},
  };
  for (const Case& c : cases) {
    StandInVa va;
    auto opened = open_vp9(va, c.max_width, c.max_height);
    EXPECT_EQ(push_packet(opened.session.get(), cif.packets.packets[0].data), c.status)
        << c.max_width << "x" << c.max_height;
    EXPECT_EQ(va.live().surfaces, c.status == VANTOREL_PIPELINE_OK ? 9 : 0);
  }
}

}  // namespace
}  // namespace vantorel::test
