// The AV1 decoder through the C interface on the stand-in VA driver: the
// buffers it sends agree with what trace_headers reads from libaom's clips,
// frames come out at their own size and never larger than the surface, and
// encoder defaults outside the subset are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "decode/av1/av1_headers.h"
#include "decode/av1/av1_obu.h"
#include "support/codec_clips.h"
#include "support/decode_sessions.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

// With the default empty config, no configuration bytes reach the session, so the sequence header
// has to come inside the packets.
DecodeOpen open_av1(StandInVa& va, std::span<const uint8_t> config = {}) {
  return open_decode_session(
      va, vantorel_auto_video_decode_config_new(VANTOREL_CODEC_AV1, 0, 0, 1, 90000, config.data(),
                                                config.size()));
}

// Builds an OBU with the type in bits 6 to 3, 0x02 for obu_has_size_field, and the size in leb128:
// seven bits per byte, low bits first, with 0x80 on every byte but the last. 130 becomes 0x82
// 0x01, and 0 still writes a single 0x00 because the loop body runs before the test.
std::vector<uint8_t> obu(uint8_t type, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out = {uint8_t(type << 3 | 0x02)};
  std::size_t size = payload.size();
  do {
    out.push_back(uint8_t((size & 0x7F) | (size > 0x7F ? 0x80 : 0)));
    size >>= 7;
  } while (size != 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The OBUs of a packet by type.
std::vector<std::span<const uint8_t>> payloads_of(const std::vector<uint8_t>& packet,
                                                  uint8_t type) {
  // The spans point into packet, so it must outlive the result; a packet that does not split
  // yields an empty list.
  std::vector<std::span<const uint8_t>> out;
  auto obus = split_av1_obus(packet);
  if (!obus) return out;
  for (const Av1Obu& o : *obus) {
    if (o.obu_type == type) out.emplace_back(packet.data() + o.payload_start, o.payload_size);
  }
  return out;
}

TEST(Av1Decoder, BuffersAgreeWithTraceHeaders) {
  const TracedClip& clip = codec_clip(CodecClip::Av1Qvga);
  if (!clip.error.empty()) GTEST_SKIP() << clip.error;
  StandInVa va;
  auto opened = open_av1(va);
  ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
  for (std::size_t i = 0; i < clip.packets.packets.size(); ++i) {
    const auto& packet = clip.packets.packets[i];
    ASSERT_EQ(push_packet(opened.session.get(), packet.data, int64_t(i) * 3, 3),
              VANTOREL_PIPELINE_OK);
    const auto pictures = poll_pictures(opened.session.get());
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 320u);
    EXPECT_EQ(pictures[0].height, 240u);
    EXPECT_EQ(pictures[0].pts, int64_t(i) * 3);

    const TracedSection* t = first_section(clip.trace[i], "Frame Header");
    ASSERT_TRUE(t);
    const RecordedPicture& rec = va.pictures().at(i);
    EXPECT_EQ(rec.profile, VAProfileAV1Profile0);
    const auto pp = rec.param<VADecPictureParameterBufferAV1>(VAPictureParameterBufferType);
    const auto tp = rec.param<VASliceParameterBufferAV1>(VASliceParameterBufferType);
    const RecordedBuffer* data = rec.find(VASliceDataBufferType);
    ASSERT_TRUE(data);
    const auto frames = payloads_of(packet.data, 6);
    ASSERT_EQ(frames.size(), 1u);
    // The tile data: the frame OBU after its header's whole bytes.
    const auto header = parse_av1_frame_header(
        frames[0], *parse_av1_sequence_header(payloads_of(packet.data, 1).at(0)));
    ASSERT_TRUE(header);
    // Tile data starts at the first whole byte after the header: a header of 53 bits leaves the
    // tiles from byte 7.
    const std::size_t tile_start = (header->header_bits + 7) / 8;
    EXPECT_EQ(data->bytes, std::vector<uint8_t>(frames[0].begin() + tile_start, frames[0].end()));
    EXPECT_EQ(tp.slice_data_size, frames[0].size() - tile_start);
    EXPECT_EQ(tp.slice_data_offset, 0u);
    EXPECT_EQ(tp.tile_row, 0);
    EXPECT_EQ(tp.tile_column, 0);

    EXPECT_EQ(pp.current_frame, rec.target);
    EXPECT_EQ(pp.current_display_picture, rec.target);
    EXPECT_EQ(pp.frame_width_minus1, 319);
    EXPECT_EQ(pp.frame_height_minus1, 239);
    // Reference slot 0 must stay empty on every frame of the clip.
    EXPECT_EQ(pp.ref_frame_map[0], VA_INVALID_SURFACE);
    // 7 is AV1's value for no primary reference frame.
    EXPECT_EQ(pp.primary_ref_frame, 7);
    EXPECT_EQ(pp.tile_cols, 1);
    EXPECT_EQ(pp.tile_rows, 1);
    // Superblock counts round up: 320 gives 5 columns and 240 gives 4 rows, sent minus one as 4
    // and 3.
    EXPECT_EQ(pp.width_in_sbs_minus_1[0], (320 + 63) / 64 - 1);
    EXPECT_EQ(pp.height_in_sbs_minus_1[0], (240 + 63) / 64 - 1);
    EXPECT_EQ(pp.pic_info_fields.bits.frame_type, 0u);
    EXPECT_EQ(pp.pic_info_fields.bits.show_frame, 1u);
    EXPECT_EQ(pp.pic_info_fields.bits.error_resilient_mode, 1u);
    // Fields read with * must be in the trace; value_or gives the value expected when the trace
    // has no line for the field.
    EXPECT_EQ(pp.pic_info_fields.bits.disable_cdf_update, *t->get("disable_cdf_update"));
    EXPECT_EQ(pp.pic_info_fields.bits.allow_screen_content_tools,
              *t->get("allow_screen_content_tools"));
    EXPECT_EQ(pp.pic_info_fields.bits.disable_frame_end_update_cdf,
              t->get("disable_frame_end_update_cdf").value_or(1));
    EXPECT_EQ(pp.pic_info_fields.bits.uniform_tile_spacing_flag,
              *t->get("uniform_tile_spacing_flag"));
    // 8 is the denominator that leaves the frame unscaled.
    EXPECT_EQ(pp.superres_scale_denominator, 8);
    EXPECT_EQ(pp.base_qindex, *t->get("base_q_idx"));
    EXPECT_EQ(pp.y_dc_delta_q, t->get("delta_q_y_dc").value_or(0));
    EXPECT_EQ(pp.u_dc_delta_q, t->get("delta_q_u_dc").value_or(0));
    EXPECT_EQ(pp.u_ac_delta_q, t->get("delta_q_u_ac").value_or(0));
    EXPECT_EQ(pp.qmatrix_fields.bits.using_qmatrix, *t->get("using_qmatrix"));
    EXPECT_EQ(pp.filter_level[0], t->get("loop_filter_level[0]").value_or(0));
    EXPECT_EQ(pp.filter_level[1], t->get("loop_filter_level[1]").value_or(0));
    EXPECT_EQ(pp.filter_level_u, t->get("loop_filter_level[2]").value_or(0));
    EXPECT_EQ(pp.filter_level_v, t->get("loop_filter_level[3]").value_or(0));
    EXPECT_EQ(pp.loop_filter_info_fields.bits.sharpness_level,
              t->get("loop_filter_sharpness").value_or(0));
    EXPECT_EQ(pp.loop_filter_info_fields.bits.mode_ref_delta_enabled,
              t->get("loop_filter_delta_enabled").value_or(0));
    // The default loop filter deltas at reference indices 0 and 4.
    EXPECT_EQ(pp.ref_deltas[0], 1);
    EXPECT_EQ(pp.ref_deltas[4], -1);
    EXPECT_EQ(pp.mode_control_fields.bits.delta_q_present_flag,
              t->get("delta_q_present").value_or(0));
    EXPECT_EQ(pp.mode_control_fields.bits.tx_mode, *t->get("tx_mode"));
    EXPECT_EQ(pp.mode_control_fields.bits.reduced_tx_set_used, *t->get("reduced_tx_set"));
    // CDEF and loop restoration are off in the subset.
    EXPECT_EQ(pp.seq_info_fields.fields.enable_cdef, 0u);
    EXPECT_EQ(pp.cdef_bits, 0);
    EXPECT_EQ(pp.cdef_y_strengths[0], 0);
    EXPECT_EQ(pp.loop_restoration_fields.value, 0);
    EXPECT_EQ(pp.seq_info_fields.fields.subsampling_x, 1u);
  }
  // Dropping the session must release every object it made on the driver, with no call misused
  // along the way.
  opened.session.reset();
  EXPECT_TRUE(va.nothing_live());
  EXPECT_TRUE(va.misuse().empty());
}

// The surface is made for the first sequence header's largest frame: a
// smaller frame later is read back at its own size, a larger one refused.
TEST(Av1Decoder, FramesAreHandedOutAtTheirOwnSizeAndNeverLargerThanTheSurface) {
  const TracedClip& large = codec_clip(CodecClip::Av1Qvga);
  const TracedClip& small = codec_clip(CodecClip::Av1Small);
  if (!large.error.empty() || !small.error.empty()) GTEST_SKIP() << large.error << small.error;
  {
    StandInVa va;
    auto opened = open_av1(va);
    ASSERT_EQ(push_packet(opened.session.get(), large.packets.packets[0].data),
              VANTOREL_PIPELINE_OK);
    ASSERT_EQ(push_packet(opened.session.get(), small.packets.packets[0].data),
              VANTOREL_PIPELINE_OK);
    const auto pictures = poll_pictures(opened.session.get());
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[1].width, 176u);
    EXPECT_EQ(pictures[1].height, 144u);
    EXPECT_EQ(pictures[1].data.size(), 176u * 144 * 3 / 2);
  }
  {
    StandInVa va;
    auto opened = open_av1(va);
    ASSERT_EQ(push_packet(opened.session.get(), small.packets.packets[0].data),
              VANTOREL_PIPELINE_OK);
    EXPECT_EQ(push_packet(opened.session.get(), large.packets.packets[0].data),
              VANTOREL_PIPELINE_INVALID_INPUT);
    EXPECT_EQ(va.pictures().size(), 1u);
  }
}

// The sequence header reaches the decoder only through the session configuration. Packets carry a
// frame header OBU and tile group OBUs instead of one frame OBU.
TEST(Av1Decoder, SequenceHeaderFromTheConfigurationAndSeparateFrameHeaders) {
  const TracedClip& clip = codec_clip(CodecClip::Av1Qvga);
  if (!clip.error.empty()) GTEST_SKIP() << clip.error;
  const auto& packet = clip.packets.packets[0].data;
  const auto sequence = payloads_of(packet, 1).at(0);
  const auto frame = payloads_of(packet, 6).at(0);
  const auto seq = parse_av1_sequence_header(sequence);
  ASSERT_TRUE(seq);
  const auto header = parse_av1_frame_header(frame, *seq);
  ASSERT_TRUE(header);
  const std::size_t header_bytes = (header->header_bits + 7) / 8;
  // A frame header OBU and two tile groups: the second has no header left.
  std::vector<uint8_t> split = obu(3, frame.first(header_bytes));
  const auto tiles = obu(4, frame.subspan(header_bytes));
  split.insert(split.end(), tiles.begin(), tiles.end());
  // one_group is copied before the second tile group is added, so split is one_group followed by a
  // repeat of the same tile group.
  const std::vector<uint8_t> one_group(split.begin(), split.end());
  split.insert(split.end(), tiles.begin(), tiles.end());

  // In an "av1C" record as MP4 and WebM carry it.
  std::vector<uint8_t> av1c = {0x81, 0x00, 0x0C, 0x00};
  // The av1C record ends with the same sequence OBU, so both configurations give the decoder the
  // same sequence header.
  const auto sequence_obu = obu(1, sequence);
  av1c.insert(av1c.end(), sequence_obu.begin(), sequence_obu.end());
  // Each configuration gets its own driver and session.
  for (const auto& config : {sequence_obu, av1c}) {
    StandInVa va;
    auto opened = open_av1(va, config);
    ASSERT_EQ(opened.status, VANTOREL_PIPELINE_OK);
    EXPECT_EQ(push_packet(opened.session.get(), one_group), VANTOREL_PIPELINE_OK);
    EXPECT_EQ(push_packet(opened.session.get(), split), VANTOREL_PIPELINE_INVALID_INPUT);
    // The first tile group of the packet decoded before the second failed.
    EXPECT_EQ(poll_pictures(opened.session.get()).size(), 2u);
    const RecordedBuffer* data = va.pictures().at(0).find(VASliceDataBufferType);
    ASSERT_TRUE(data);
    // The driver received exactly the tile bytes: the frame OBU less its header's whole bytes.
    EXPECT_EQ(data->bytes.size(), frame.size() - header_bytes);
  }
  // Without a sequence header a frame is invalid input.
  StandInVa va;
  auto opened = open_av1(va);
  EXPECT_EQ(push_packet(opened.session.get(), one_group), VANTOREL_PIPELINE_INVALID_INPUT);
}

// For each default-setting clip that could be made, packets are pushed until the first refusal,
// polling after every push. The refusal must be Unsupported.
TEST(Av1Decoder, RefusesEncoderDefaultsOutsideTheSubset) {
  for (CodecClip which : {CodecClip::Av1SvtDefault, CodecClip::Av1Rav1eDefault}) {
    const TracedClip& clip = codec_clip(which);
    if (!clip.error.empty()) continue;
    StandInVa va;
    auto opened = open_av1(va);
    // Starts at OK, so a clip whose packets are all accepted fails the expectation below.
    uint32_t refusal = VANTOREL_PIPELINE_OK;
    for (const auto& packet : clip.packets.packets) {
      refusal = push_packet(opened.session.get(), packet.data);
      poll_pictures(opened.session.get());
      if (refusal != VANTOREL_PIPELINE_OK) break;
    }
    // codec_clip_encoder names the encoder in the failure message.
    EXPECT_EQ(refusal, VANTOREL_PIPELINE_UNSUPPORTED) << codec_clip_encoder(which);
    // Even after a refusal, closing the session must leave nothing live on the driver.
    opened.session.reset();
    EXPECT_TRUE(va.nothing_live());
  }
}

}  // namespace
}  // namespace vantorel::test
