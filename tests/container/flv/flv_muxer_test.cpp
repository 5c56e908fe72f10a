// FlvWriter and FlvMuxer: header and tag bytes, sequence headers, timestamps,
// composition times and the errors that leave everything unchanged.
#include "container/flv/flv_muxer.h"

#include <gtest/gtest.h>

#include <vector>

#include "container/flv/flv_demuxer.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes contents(const MallocBuffer& out) { return Bytes(out.span().begin(), out.span().end()); }

StreamInfo video_info(Bytes config, Codec codec = Codec::H264) {
  return StreamInfo::video(codec, 7, {1, 90000}, 640, 480, SharedBytes::copy_of(config));
}
StreamInfo audio_info(Codec codec, Bytes config = {}) {
  return StreamInfo::audio(codec, 9, {1, 48000}, 48000, 2, SharedBytes::copy_of(config));
}

Packet packet(uint32_t track, int64_t pts, int64_t dts, bool key, Bytes payload) {
  Packet p;
  p.track_id = track;
  p.pts = pts;
  p.dts = dts;
  p.keyframe = key;
  p.payload = SharedBytes::copy_of(payload);
  return p;
}

// The muxer with its header written; the header bytes are dropped.
FlvMuxer started_muxer() {
  FlvMuxer muxer;
  MallocBuffer header;
  // write_header must come before any push_packet, which otherwise fails with HeaderNotWritten.
  muxer.write_header(true, true, header);
  return muxer;
}

TEST(FlvWriter, HeaderBytes) {
  struct Case {
    bool audio, video;
    uint8_t flags;
  };
  for (const Case c :
       {Case{true, true, 5}, Case{true, false, 4}, Case{false, true, 1}, Case{false, false, 0}}) {
    FlvWriter writer;
    MallocBuffer out;
    writer.write_header(c.audio, c.video, out);
    // The header is the signature 'FLV', version 1, a flags byte (4 for audio, 1 for video),
    // DataOffset 9 big-endian, then a zero PreviousTagSize0.
    EXPECT_EQ(contents(out), (Bytes{0x46, 0x4C, 0x56, 1, c.flags, 0, 0, 0, 9, 0, 0, 0, 0}));
  }
}

TEST(FlvWriter, TagLayoutAndErrors) {
  FlvWriter writer;
  MallocBuffer out;
  const Bytes body{1, 2, 3};
  // Before write_header, write_tag fails and appends nothing.
  EXPECT_EQ(writer.write_tag(FlvTagKind::Script, body, 0, out).error(),
            (FlvError{FlvErrorKind::HeaderNotWritten}));
  EXPECT_TRUE(out.empty());
  writer.write_header(false, false, out);
  out.clear();
  ASSERT_TRUE(writer.write_tag(FlvTagKind::Script, body, 0xAB123456, out));
  // Tag header: type 18, 24-bit size 3, the timestamp's low 24 bits 0x123456, then bits 31..24
  // (0xAB) in the extension byte, and stream id 0. The trailer 14 is 11 + 3.
  EXPECT_EQ(contents(out),
            (Bytes{18, 0, 0, 3, 0x12, 0x34, 0x56, 0xAB, 0, 0, 0, 1, 2, 3, 0, 0, 0, 14}));

  out.clear();
  const Bytes largest(kFlvMaxBodySize);
  ASSERT_TRUE(writer.write_tag(FlvTagKind::Video, largest, 0, out));
  // The size field tops out at 0xFFFFFF, so kFlvMaxBodySize bodies are allowed and the tag is 11 +
  // body + 4 bytes.
  EXPECT_EQ(out.size(), kFlvMaxBodySize + 15);
  EXPECT_EQ(Bytes(out.data() + 1, out.data() + 4), (Bytes{0xFF, 0xFF, 0xFF}));

  out.clear();
  const Bytes prefix{1};
  // The prefix overload counts prefix and body together. 1 + kFlvMaxBodySize is refused with that
  // total, and nothing is written.
  EXPECT_EQ(writer.write_tag(FlvTagKind::Video, prefix, largest, 0, out).error(),
            (FlvError{FlvErrorKind::TagTooLarge, kFlvMaxBodySize + 1}));
  EXPECT_TRUE(out.empty());
}

TEST(FlvMuxer, FirstH264PacketCarriesTheSequenceHeader) {
  FlvMuxer muxer = started_muxer();
  const Bytes config = test::byte_sequence(20, 0x40);
  ASSERT_TRUE(muxer.add_track(video_info(config)));
  MallocBuffer out;
  ASSERT_TRUE(muxer.push_packet(packet(0, 40, 0, true, {0xAA, 0xBB}), out));
  // The sequence header tag comes first. Its body is 0x17, packet type 0, zero composition time,
  // then the 20 config bytes, giving size 25 and trailer 36 = 11 + 25.
  Bytes expected{9, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0, 0x17, 0, 0, 0, 0};
  expected.insert(expected.end(), config.begin(), config.end());
  expected.insert(expected.end(), {0, 0, 0, 36});
  // Frame tag: size 7 = 5 + 2, composition time 0x28 = pts 40 - dts 0, trailer 18.
  expected.insert(expected.end(),
                  {9, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0x17, 1, 0, 0, 0x28, 0xAA, 0xBB, 0, 0, 0, 18});
  EXPECT_EQ(contents(out), expected);
  EXPECT_EQ(muxer.video_state(), FlvMuxer::TrackState::Sent);

  // Later packets: the frame tag only; inter frames start 0x27.
  out.clear();
  ASSERT_TRUE(muxer.push_packet(packet(0, 80, 40, false, {0xCC}), out));
  EXPECT_EQ(contents(out),
            (Bytes{9, 0, 0, 6, 0, 0, 40, 0, 0, 0, 0, 0x27, 1, 0, 0, 0x28, 0xCC, 0, 0, 0, 17}));

  // Adding the track again makes the sequence header due again.
  ASSERT_TRUE(muxer.add_track(video_info({1, 2})));
  out.clear();
  ASSERT_TRUE(muxer.push_packet(packet(0, 120, 120, true, {0xDD}), out));
  // Two tags come out: the sequence header with the new 2-byte config (body 7) and the frame (body
  // 6). Each has an 11-byte header and a 4-byte trailer.
  EXPECT_EQ(out.size(), (11 + 7 + 4) + (11 + 6 + 4));
}

TEST(FlvMuxer, AudioTags) {
  FlvMuxer muxer = started_muxer();
  ASSERT_TRUE(muxer.add_track(audio_info(Codec::Aac, {0x12, 0x10})));
  MallocBuffer out;
  ASSERT_TRUE(muxer.push_packet(packet(1, 23, 23, true, {0xA1}), out));
  EXPECT_EQ(contents(out),
            (Bytes{8, 0, 0, 4, 0, 0, 23, 0, 0, 0, 0, 0xAF, 0, 0x12, 0x10, 0, 0, 0, 15,
                   8, 0, 0, 3, 0, 0, 23, 0, 0, 0, 0, 0xAF, 1, 0xA1, 0,    0, 0, 14}));
  // MP3 has no sequence header.
  ASSERT_TRUE(muxer.add_track(audio_info(Codec::Mp3)));
  out.clear();
  ASSERT_TRUE(muxer.push_packet(packet(1, 26, 26, true, {0xFF, 0xFB}), out));
  EXPECT_EQ(contents(out),
            (Bytes{8, 0, 0, 3, 0, 0, 26, 0, 0, 0, 0, 0x2F, 0xFF, 0xFB, 0, 0, 0, 14}));
}

TEST(FlvMuxer, TagTimestampFromDts) {
  struct Case {
    int64_t dts;
    Bytes stamp;  // 24-bit timestamp and extension byte
  };
  // dts goes in unscaled, whatever the track's time base. Values 0 to 2^32 - 1 are written as bits
  // 23..0 followed by bits 31..24 in the extension byte. Each out-of-range case here, 2^32 and the
  // negatives, is written as 0.
  const Case cases[] = {
      {16777216, {0, 0, 0, 1}},
      {0x12345678, {0x34, 0x56, 0x78, 0x12}},
      {4294967295, {0xFF, 0xFF, 0xFF, 0xFF}},
      {4294967296, {0, 0, 0, 0}},
      {-1, {0, 0, 0, 0}},
      {INT64_MIN, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dts);
    FlvMuxer muxer = started_muxer();
    ASSERT_TRUE(muxer.add_track(audio_info(Codec::Mp3)));
    MallocBuffer out;
    ASSERT_TRUE(muxer.push_packet(packet(1, c.dts, c.dts, true, {1}), out));
    // Bytes 4..7 of the first tag hold the timestamp and its extension byte. MP3 puts no sequence
    // header tag ahead of it.
    EXPECT_EQ(Bytes(out.data() + 4, out.data() + 8), c.stamp);
  }
}

TEST(FlvMuxer, CompositionTimeIsHeldAtTheFieldRange) {
  struct Case {
    int64_t pts, dts;
    uint32_t field;
  };
  // pts - dts is taken without overflow, clamped to [-2^23, 2^23 - 1] and returned as a 24-bit
  // two's complement field.
  const Case cases[] = {
      {40, 0, 0x000028},
      {0, 1, 0xFFFFFF},                  // -1
      {(1 << 23) - 1, 0, 0x7FFFFF},      // largest that fits
      {1 << 23, 0, 0x7FFFFF},            // 2^23 would wrap to -2^23
      {int64_t{1} << 40, 0, 0x7FFFFF},   // beyond 32 bits, positive
      {0, 1 << 23, 0x800000},            // -2^23 fits
      {0, (1 << 23) + 1, 0x800000},      // held at -2^23
      {INT64_MIN, INT64_MAX, 0x800000},  // saturating difference
      {INT64_MAX, INT64_MIN, 0x7FFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pts << " - " << c.dts);
    EXPECT_EQ(flv_composition_field(c.pts, c.dts), c.field);
  }
  // And in the tag itself.
  FlvMuxer muxer = started_muxer();
  ASSERT_TRUE(muxer.add_track(video_info({})));
  MallocBuffer out;
  ASSERT_TRUE(muxer.push_packet(packet(0, 1 << 23, 0, true, {}), out));
  // The empty-config sequence header tag comes first (11 + 5 + 4 bytes). The composition field
  // then sits 13 bytes into the frame tag, after its 11-byte header, flags byte and packet type.
  const std::size_t frame_tag = 11 + 5 + 4;
  EXPECT_EQ(Bytes(out.data() + frame_tag + 13, out.data() + frame_tag + 16),
            (Bytes{0x7F, 0xFF, 0xFF}));
}

TEST(FlvMuxer, RefusedTracksAndPackets) {
  FlvMuxer muxer;
  // HEVC and Opus are refused, and so are codecs given on the wrong kind of track. Both track
  // states stay NoTrack.
  EXPECT_EQ(muxer.add_track(video_info({}, Codec::Hevc)).error(),
            (FlvError{FlvErrorKind::UnsupportedCodec, 1}));
  EXPECT_EQ(muxer.add_track(audio_info(Codec::Opus)).error(),
            (FlvError{FlvErrorKind::UnsupportedCodec, 5}));
  EXPECT_EQ(muxer.add_track(audio_info(Codec::H264)).error().kind, FlvErrorKind::UnsupportedCodec);
  EXPECT_EQ(muxer.add_track(video_info({}, Codec::Aac)).error().kind,
            FlvErrorKind::UnsupportedCodec);
  EXPECT_EQ(muxer.video_state(), FlvMuxer::TrackState::NoTrack);
  EXPECT_EQ(muxer.audio_state(), FlvMuxer::TrackState::NoTrack);

  MallocBuffer out;
  // Track id 0 addresses video and 1 addresses audio. An id with no track added, including 2, is
  // refused and the error carries that id.
  EXPECT_EQ(muxer.push_packet(packet(0, 0, 0, true, {1}), out).error(),
            (FlvError{FlvErrorKind::NoSuchTrack, 0}));
  EXPECT_EQ(muxer.push_packet(packet(1, 0, 0, true, {1}), out).error(),
            (FlvError{FlvErrorKind::NoSuchTrack, 1}));
  EXPECT_EQ(muxer.push_packet(packet(2, 0, 0, true, {1}), out).error(),
            (FlvError{FlvErrorKind::NoSuchTrack, 2}));

  ASSERT_TRUE(muxer.add_track(video_info({1})));
  // This muxer never wrote its header, so once the track exists the push fails with
  // HeaderNotWritten. Nothing is written, and the sequence header stays due.
  EXPECT_EQ(muxer.push_packet(packet(0, 0, 0, true, {1}), out).error(),
            (FlvError{FlvErrorKind::HeaderNotWritten}));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(muxer.video_state(), FlvMuxer::TrackState::SequenceHeaderDue);
}

// A frame tag that cannot be written must not leave the sequence header
// marked as sent: the next packet of the track carries it.
TEST(FlvMuxer, FailedFrameKeepsTheSequenceHeaderDue) {
  struct Case {
    const char* name;
    StreamInfo track;
    uint32_t track_id;
    std::size_t prefix;
  };
  const Case cases[] = {
      {"video", video_info({1, 2, 3}), 0, 5},
      {"aac", audio_info(Codec::Aac, {0x12, 0x10}), 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlvMuxer muxer = started_muxer();
    ASSERT_TRUE(muxer.add_track(c.track));
    MallocBuffer out;
    // The body would be prefix + payload = kFlvMaxBodySize + 1, with a prefix of 5 for video and 2
    // for AAC. The frame tag fails, and the small sequence header is not written either.
    const Bytes too_large(kFlvMaxBodySize - c.prefix + 1);
    const auto failed = muxer.push_packet(packet(c.track_id, 0, 0, true, too_large), out);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (FlvError{FlvErrorKind::TagTooLarge, kFlvMaxBodySize + 1}));
    EXPECT_TRUE(out.empty());

    // The retry must carry the sequence header. Demuxing its output after a fresh file header
    // shows codec_private equal to the track's configuration.
    ASSERT_TRUE(muxer.push_packet(packet(c.track_id, 0, 0, true, {0xEE}), out));
    FlvDemuxer demuxer;
    MallocBuffer file;
    FlvWriter().write_header(true, true, file);
    demuxer.push_bytes(file.span());
    demuxer.push_bytes(out.span());
    ASSERT_TRUE(demuxer.poll_packet());
    ASSERT_EQ(demuxer.streams().size(), 1u);
    EXPECT_EQ(demuxer.streams()[0].codec_private, c.track.codec_private);
  }
}

TEST(FlvMuxer, OversizedSequenceHeaderIsRefused) {
  FlvMuxer muxer = started_muxer();
  // A sequence header body of 5 + (kFlvMaxBodySize - 4) is one byte too large.
  ASSERT_TRUE(muxer.add_track(video_info(Bytes(kFlvMaxBodySize - 4))));
  MallocBuffer out;
  EXPECT_EQ(muxer.push_packet(packet(0, 0, 0, true, {1}), out).error().kind,
            FlvErrorKind::TagTooLarge);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(muxer.video_state(), FlvMuxer::TrackState::SequenceHeaderDue);
}

}  // namespace
}  // namespace vantorel
