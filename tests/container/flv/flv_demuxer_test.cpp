// FlvDemuxer: which tags become packets, their timing and flags, and how
// streams appear.
#include "container/flv/flv_demuxer.h"

#include <gtest/gtest.h>

#include <vector>

#include "container/flv/flv_test_tags.h"

namespace vantorel {
namespace {

using test::flv_concat;
using test::flv_file_header;
using test::flv_tag;
using test::FlvBytes;

SharedBytes bytes_of(std::initializer_list<uint8_t> b) {
  return SharedBytes::copy_of(std::vector<uint8_t>(b));
}

// poll_packet yields an empty optional once no complete tag remains, which ends the loop.
std::vector<Packet> drain(FlvDemuxer& demuxer) {
  std::vector<Packet> out;
  while (auto packet = demuxer.poll_packet()) out.push_back(std::move(*packet));
  return out;
}

std::vector<Packet> demux(FlvDemuxer& demuxer, const FlvBytes& input) {
  demuxer.push_bytes(input);
  return drain(demuxer);
}

TEST(FlvDemuxer, H264AndAacPacketsWithConfigurations) {
  const auto input = flv_concat({
      flv_file_header(), flv_tag(18, 0, {2, 0, 10}),        // script: dropped
      flv_tag(9, 0, {0x17, 0, 0, 0, 0, 1, 0x64, 0, 0x1F}),  // AVC sequence header
      flv_tag(8, 0, {0xAF, 0, 0x12, 0x10}),                 // AAC sequence header
      flv_tag(9, 0, {0x17, 1, 0, 0, 0x50, 0xA1, 0xA2}),     // key frame, cts 80
      flv_tag(8, 23, {0xAF, 1, 0xB1}),
      flv_tag(9, 40, {0x27, 1, 0xFF, 0xFF, 0xFE, 0xC1}),  // inter frame, cts -2
      flv_tag(9, 0x01000000, {0x27, 1, 0, 0, 0, 0xD1}),   // extension byte
  });
  FlvDemuxer demuxer;
  const auto packets = demux(demuxer, input);
  // The script tag and the two sequence headers (AVC and AAC packet type 0) produce no packet. The
  // sequence headers fill codec_private instead, so seven tags give four packets.
  ASSERT_EQ(packets.size(), 4u);

  EXPECT_EQ(packets[0].track_id, kFlvVideoTrack);
  // The video payload starts after a 5-byte header: flags byte, packet type and 24-bit composition
  // time. Here 0x000050 = 80 is added to the tag timestamp to give pts.
  EXPECT_EQ(packets[0].payload, bytes_of({0xA1, 0xA2}));
  EXPECT_EQ(packets[0].dts, 0);
  EXPECT_EQ(packets[0].pts, 80);
  EXPECT_TRUE(packets[0].keyframe);

  EXPECT_EQ(packets[1].track_id, kFlvAudioTrack);
  EXPECT_EQ(packets[1].payload, bytes_of({0xB1}));
  EXPECT_EQ(packets[1].pts, 23);
  EXPECT_EQ(packets[1].dts, 23);
  // Audio packets are marked keyframe. The AAC payload starts after its two header bytes.
  EXPECT_TRUE(packets[1].keyframe);

  EXPECT_EQ(packets[2].dts, 40);
  // 0xFFFFFE is -2 as a signed 24-bit value, so pts is 40 - 2 = 38. Frame type 2 in 0x27 clears
  // keyframe.
  EXPECT_EQ(packets[2].pts, 38);
  EXPECT_FALSE(packets[2].keyframe);
  // 0x01000000 comes only from the extension byte, which supplies bits 31..24.
  EXPECT_EQ(packets[3].dts, 0x01000000);
  for (const auto& p : packets) {
    EXPECT_EQ(p.duration, 0);
    EXPECT_FALSE(p.discard);
  }

  const auto streams = demuxer.streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].kind, StreamKind::Video);
  EXPECT_EQ(streams[0].codec, Codec::H264);
  // Track ids go by kind, video 0 and audio 1, as the MP3-only file below also shows with its one
  // stream on track 1. The time base is milliseconds.
  EXPECT_EQ(streams[0].track_id, 0u);
  EXPECT_EQ(streams[0].time_base, (TimeBase{1, 1000}));
  EXPECT_EQ(streams[0].codec_private, bytes_of({1, 0x64, 0, 0x1F}));
  EXPECT_EQ(streams[1].kind, StreamKind::Audio);
  EXPECT_EQ(streams[1].codec, Codec::Aac);
  EXPECT_EQ(streams[1].track_id, 1u);
  // sample_rate and channels stay 0. They are not taken from the AAC configuration or from the
  // audio flags byte.
  EXPECT_EQ(streams[1].sample_rate, 0u);
  EXPECT_EQ(streams[1].channels, 0u);
  EXPECT_EQ(streams[1].codec_private, bytes_of({0x12, 0x10}));
}

TEST(FlvDemuxer, StreamsKeepTheFirstConfigurationAndCodec) {
  const auto input = flv_concat({
      flv_file_header(), flv_tag(8, 0, {0xAF, 1, 0xB1}),  // raw AAC before any sequence header
      flv_tag(8, 0, {0xAF, 0, 0x12, 0x10}),               // later header: stream unchanged
      flv_tag(8, 5, {0x2F, 0xC1}),                        // MP3 on the AAC stream
  });
  FlvDemuxer demuxer;
  // A raw AAC tag creates the stream with no configuration. The later sequence header is dropped
  // and changes nothing. The MP3 tag still goes out on track 1, and the codec stays AAC.
  const auto packets = demux(demuxer, input);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].payload, bytes_of({0xC1}));
  EXPECT_EQ(packets[1].track_id, 1u);
  ASSERT_EQ(demuxer.streams().size(), 1u);
  EXPECT_EQ(demuxer.streams()[0].codec, Codec::Aac);
  EXPECT_TRUE(demuxer.streams()[0].codec_private.empty());
}

TEST(FlvDemuxer, Mp3FileGivesOneStreamAndPacket) {
  const auto input = flv_concat({flv_file_header(9, 0x04), flv_tag(8, 26, {0x2F, 0xFF, 0xFB})});
  FlvDemuxer demuxer;
  const auto packets = demux(demuxer, input);
  ASSERT_EQ(packets.size(), 1u);
  // The 1-byte audio flags header is stripped from MP3 bodies as well.
  EXPECT_EQ(packets[0].payload, bytes_of({0xFF, 0xFB}));
  EXPECT_EQ(packets[0].pts, 26);
  ASSERT_EQ(demuxer.streams().size(), 1u);
  EXPECT_EQ(demuxer.streams()[0].codec, Codec::Mp3);
  EXPECT_EQ(demuxer.streams()[0].track_id, 1u);
  EXPECT_TRUE(demuxer.streams()[0].codec_private.empty());
}

TEST(FlvDemuxer, DropsTagsItDoesNotCarry) {
  const auto input = flv_concat({
      flv_file_header(), flv_tag(8, 0, {}),  // empty audio
      flv_tag(8, 0, {0xAF}),                 // AAC without packet type
      flv_tag(8, 0, {0xAF, 2, 1}),           // unknown AAC packet type
      flv_tag(8, 0, {0xBF, 1, 1}),           // Speex
      flv_tag(9, 0, {0x17, 1, 0, 0}),        // video body too short
      flv_tag(9, 0, {0x12, 1, 0, 0, 0, 1}),  // Sorenson H.263
      flv_tag(9, 0, {0x17, 2, 0, 0, 0}),     // AVC end of sequence
      flv_tag(9, 0, {0x1C, 1, 0, 0, 0, 1}),  // HEVC codec id 12
  });
  FlvDemuxer demuxer;
  // Dropped tags are still consumed from the reader (buffered is 0), and none of them creates a
  // stream. The short video body has 4 bytes, one less than the 5-byte video header.
  EXPECT_TRUE(demux(demuxer, input).empty());
  EXPECT_TRUE(demuxer.streams().empty());
  EXPECT_EQ(demuxer.reader().buffered(), 0u);
}

TEST(FlvDemuxer, CompositionTimeIsSigned24Bit) {
  struct Case {
    uint8_t b2, b3, b4;
    int64_t offset;
  };
  // The three bytes are big-endian and sign-extended from bit 23, so 0x800000 gives -8388608.
  const Case cases[] = {{0x7F, 0xFF, 0xFF, 8388607}, {0x80, 0, 0, -8388608}, {0, 0, 1, 1}};
  for (const auto& c : cases) {
    FlvDemuxer demuxer;
    const auto packets = demux(
        demuxer, flv_concat({flv_file_header(), flv_tag(9, 1000, {0x17, 1, c.b2, c.b3, c.b4, 0})}));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].pts, 1000 + c.offset);
  }
}

TEST(FlvDemuxer, UnknownTagTypeStopsIt) {
  const auto input = flv_concat({flv_file_header(), flv_tag(8, 0, {0x2F, 1}),
                                 flv_tag(0x28, 0, {0xAF, 1, 1}), flv_tag(8, 0, {0x2F, 2})});
  FlvDemuxer demuxer;
  // Tag type 0x28 is an error. The MP3 tag before it is delivered, but the one after it and any
  // later input give nothing.
  EXPECT_EQ(demux(demuxer, input).size(), 1u);
  EXPECT_TRUE(demux(demuxer, flv_tag(8, 0, {0x2F, 3})).empty());
}

TEST(FlvDemuxer, ConfigurationDoesNotPinTheInput) {
  FlvDemuxer demuxer;
  demux(demuxer, flv_concat({flv_file_header(), flv_tag(9, 0, {0x17, 0, 0, 0, 0, 1, 2, 3})}));
  ASSERT_EQ(demuxer.streams().size(), 1u);
  // Exactly two owners means codec_private is copied out of the tag and does not share the buffer
  // that carried the pushed bytes.
  EXPECT_EQ(demuxer.streams()[0].codec_private.use_count(), 2);  // stream + demuxer's copy
}

}  // namespace
}  // namespace vantorel
