/*
 * Tests how a WebM track description becomes a StreamInfo, and how WebmDemuxerAdapter turns pushed
 * EBML bytes into a stream list and packets. webm_track_stream_info maps the exact CodecID, the
 * TrackType, the clamped audio numbers and the clamped track number, and uses the time base passed
 * in. The adapter tests build a Segment of unknown size with the shared EBML builders, push it and
 * poll packets. A packet is dropped when its track has no stream at poll time, and the stream list
 * stays as it is until Tracks or a TimecodeScale change it. The last test reaches the same adapter
 * through the C functions.
 */
#include "container/generic/webm_demuxer_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/container_handles.h"
#include "vantorel/container.h"
#include "container/webm/ebml_test_files.h"

namespace vantorel::test {
namespace {

namespace id = ebml_id;

// The time base that a Segment without a TimecodeScale gets: 1000000/1000000000 of a second, so
// one timestamp unit is one millisecond.
const TimeBase kMillisecond{1000000, 1000000000};

// Track number 3 is fixed so tests can check track_id. Type 0 stands for a track with no
// TrackType, which later tests show is treated as audio.
WebmTrack track_with(std::string codec_id, uint8_t type = 0) {
  WebmTrack track;
  track.codec_id = std::move(codec_id);
  track.number = 3;
  track.type = type;
  return track;
}

// Only exact, case-sensitive CodecIDs map, plus A_AAC followed by a slash and a profile. Prefixes,
// extensions, a trailing space and the empty string give no stream info at all.
TEST(WebmTrackStreamInfo, CodecIds) {
  const struct {
    const char* codec_id;
    std::optional<Codec> codec;
  } cases[] = {
      {"V_VP8", Codec::Vp8},
      {"V_VP9", Codec::Vp9},
      {"V_AV1", Codec::Av1},
      {"A_OPUS", Codec::Opus},
      {"A_VORBIS", Codec::Vorbis},
      {"A_AAC", Codec::Aac},
      {"A_AAC/MPEG4/LC", Codec::Aac},
      {"A_AAC/MPEG2/MAIN", Codec::Aac},
      {"A_AA", std::nullopt},
      {"V_VP8X", std::nullopt},
      {"V_VP", std::nullopt},
      {"v_vp9", std::nullopt},
      {"A_OPUS ", std::nullopt},
      {"V_MPEG4/ISO/AVC", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<StreamInfo> info =
        webm_track_stream_info(track_with(c.codec_id), kMillisecond);
    // The ASSERT makes sure c.codec holds a value whenever info does, so *c.codec below is only
    // read when it has one.
    ASSERT_EQ(info.has_value(), c.codec.has_value()) << c.codec_id;
    if (info) {
      EXPECT_EQ(info->codec, *c.codec) << c.codec_id;
    }
  }
}

// TrackType 1 alone makes a video stream. An audio CodecID is kept as the codec, the pixel sizes
// are copied, and sample_rate stays 0.
TEST(WebmTrackStreamInfo, KindFollowsTrackTypeAlone) {
  WebmTrack video = track_with("A_OPUS", 1);
  video.pixel_width = 640;
  video.pixel_height = 360;
  video.codec_private = SharedBytes::copy_of(Bytes{1, 2, 3});
  const StreamInfo v = *webm_track_stream_info(video, kMillisecond);
  EXPECT_EQ(v.kind, StreamKind::Video);
  EXPECT_EQ(v.codec, Codec::Opus);
  EXPECT_EQ(v.width, 640u);
  EXPECT_EQ(v.height, 360u);
  EXPECT_EQ(v.sample_rate, 0u);
  EXPECT_EQ(v.track_id, 3u);
  EXPECT_EQ(v.time_base, kMillisecond);
  // Shared with the track, not copied.
  EXPECT_EQ(v.codec_private.data(), video.codec_private.data());

  // VP9 without a TrackType is described as audio, with the defaults.
  const StreamInfo a = *webm_track_stream_info(track_with("V_VP9", 0), kMillisecond);
  EXPECT_EQ(a.kind, StreamKind::Audio);
  EXPECT_EQ(a.codec, Codec::Vp9);
  // 8000 Hz and 1 channel are used when the track gives no audio numbers.
  EXPECT_EQ(a.sample_rate, 8000u);
  EXPECT_EQ(a.channels, 1u);
  EXPECT_EQ(a.width, 0u);
  EXPECT_TRUE(a.codec_private.empty());
  // Type 2 gives audio just as type 0 does; of the types tried, only 1 gives video.
  EXPECT_EQ(webm_track_stream_info(track_with("V_VP9", 2), kMillisecond)->kind, StreamKind::Audio);
}

// The floating SamplingFrequency is truncated toward zero and saturated to 32 bits: 44100.9 gives
// 44100 and 1e12 gives 4294967295. Negatives, both infinities and NaN all give 0. Channels
// saturate at 65535, the largest value the 16-bit field holds.
TEST(WebmTrackStreamInfo, AudioNumbersAreClamped) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double frequency;
    uint32_t channels;
    uint32_t sample_rate;
    uint16_t clamped_channels;
  } cases[] = {
      {48000.0, 2, 48000, 2},
      {44100.9, 6, 44100, 6},
      {1e12, 70000, 4294967295u, 65535},
      {4294967295.0, 65535, 4294967295u, 65535},
      {-5.0, 0, 0, 0},
      {inf, 1, 0, 1},
      {-inf, 1, 0, 1},
      {std::nan(""), 1, 0, 1},
  };
  for (const auto& c : cases) {
    WebmTrack track = track_with("A_OPUS", 2);
    track.sampling_frequency = c.frequency;
    track.channels = c.channels;
    const StreamInfo info = *webm_track_stream_info(track, kMillisecond);
    EXPECT_EQ(info.sample_rate, c.sample_rate) << c.frequency;
    EXPECT_EQ(info.channels, c.clamped_channels) << c.channels;
  }
}

// Track numbers are 64-bit in the file and 32-bit in StreamInfo. Anything from 0x100000000 up
// saturates at 0xFFFFFFFF instead of wrapping, so 1<<40 does not become 0.
TEST(WebmTrackStreamInfo, TrackIdsAreClampedTo32Bits) {
  EXPECT_EQ(webm_track_id(0), 0u);
  EXPECT_EQ(webm_track_id(0xFFFFFFFEull), 0xFFFFFFFEu);
  EXPECT_EQ(webm_track_id(0xFFFFFFFFull), 0xFFFFFFFFu);
  EXPECT_EQ(webm_track_id(0x100000000ull), 0xFFFFFFFFu);
  WebmTrack track = track_with("V_VP8", 1);
  track.number = 1ull << 40;
  EXPECT_EQ(webm_track_stream_info(track, kMillisecond)->track_id, 0xFFFFFFFFu);
}

// Puts the body in a Segment of unknown size after the EBML header, so later pushes of more
// Tracks, Info or Clusters extend the same Segment.
Bytes segment_of(const Bytes& body) {
  return cat({ebml_header(), unknown_size_element(id::kSegment, body)});
}

// Drains the adapter and keeps only the track ids, in poll order.
std::vector<uint32_t> polled_tracks(WebmDemuxerAdapter& adapter) {
  std::vector<uint32_t> out;
  while (std::optional<Packet> p = adapter.poll_packet()) out.push_back(p->track_id);
  return out;
}

// A stream comes from each TrackEntry whose codec is known, even when its number repeats. A block
// still yields one packet when its track number has two entries.
TEST(WebmDemuxerAdapter, PacketsOfDescribedTracksOnly) {
  const Bytes tracks =
      element(id::kTracks, cat({track_entry(1, "V_VP9", 1), track_entry(2, "S_TEXT/UTF8", 17),
                                track_entry(3, "A_OPUS", 2), track_entry(3, "A_VORBIS", 2),
                                track_entry(0x100000001ull, "A_OPUS", 2)}));
  // The cluster timecode is 7 and each block's pts is 7 plus its relative timecode. So the third
  // block gives 8, and the BlockGroup's block gives 9 with its BlockDuration of 20 as the
  // duration.
  const Bytes blocks = cluster(
      7, cat({simple_block(1, 0, true, {1}), simple_block(2, 0, true, {2}),
              simple_block(3, 1, false, {3}), simple_block(4, 0, true, {4}),
              simple_block(0x100000001ull, 0, true, {5}), simple_block(0xFFFFFFFF, 0, true, {6}),
              element(id::kBlockGroup,
                      cat({element(id::kBlock, block_data(3, 2, 0, {7})),
                           uint_element(id::kBlockDuration, 20), uint_element(0xFB, 1)}))}));
  WebmDemuxerAdapter adapter;
  adapter.push_bytes(segment_of(cat({tracks, blocks})));
  // Track 2's codec is unknown, so it has no stream; both entries of track
  // 3 have one.
  ASSERT_EQ(adapter.streams().size(), 4u);
  EXPECT_EQ(adapter.streams()[1].codec, Codec::Opus);
  EXPECT_EQ(adapter.streams()[2].codec, Codec::Vorbis);
  EXPECT_EQ(adapter.streams()[3].track_id, 0xFFFFFFFFu);

  std::vector<Packet> packets;
  while (std::optional<Packet> p = adapter.poll_packet()) packets.push_back(std::move(*p));
  // Tracks 2 and 4 are dropped; a number past 32 bits and 0xFFFFFFFF both
  // reach the clamped stream.
  ASSERT_EQ(packets.size(), 5u);
  const uint32_t ids[] = {1, 3, 0xFFFFFFFF, 0xFFFFFFFF, 3};
  for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].track_id, ids[i]);
  // A grouped block takes the same value for pts and dts from its Block.
  const Packet& grouped = packets[4];
  EXPECT_EQ(grouped.pts, 9);
  EXPECT_EQ(grouped.dts, 9);
  EXPECT_EQ(grouped.duration, 20);
  EXPECT_FALSE(grouped.keyframe);
  EXPECT_FALSE(grouped.discard);
  EXPECT_EQ(grouped.payload, SharedBytes::copy_of(Bytes{7}));
  // A SimpleBlock without the key flag and without any duration element gives duration 0 and
  // keyframe false.
  EXPECT_EQ(packets[1].pts, 8);
  EXPECT_EQ(packets[1].duration, 0);
  EXPECT_FALSE(packets[1].keyframe);
}

// Frames are matched to streams when polled, not when pushed. The first adapter polls before any
// Tracks, and the early frame does not come back after Tracks arrive. The second adapter polls
// only afterwards and keeps it.
TEST(WebmDemuxerAdapter, FramesBeforeTheirTrackAreDropped) {
  const Bytes early = cluster(0, simple_block(1, 0, true, {1}));
  const Bytes tracks = element(id::kTracks, track_entry(1, "V_VP9", 1));
  const Bytes late = cluster(5, simple_block(1, 0, true, {2}));
  // Polled after each piece: the first frame comes before any stream.
  WebmDemuxerAdapter adapter;
  adapter.push_bytes(segment_of(early));
  EXPECT_TRUE(polled_tracks(adapter).empty());
  adapter.push_bytes(cat({tracks, late}));
  EXPECT_EQ(polled_tracks(adapter), std::vector<uint32_t>{1});
  // Polled after the last push, both have a stream to go to.
  WebmDemuxerAdapter whole;
  whole.push_bytes(segment_of(early));
  whole.push_bytes(cat({tracks, late}));
  EXPECT_EQ(polled_tracks(whole), (std::vector<uint32_t>{1, 1}));
}

// Checks that streams() keeps the same storage across pushes that add no track and no scale, and
// that it changes otherwise.
TEST(WebmDemuxerAdapter, StreamListFollowsTracksAndTimecodeScale) {
  WebmDemuxerAdapter adapter;
  adapter.push_bytes(segment_of(element(id::kTracks, track_entry(1, "V_VP9", 1))));
  ASSERT_EQ(adapter.streams().size(), 1u);
  EXPECT_EQ(adapter.streams()[0].time_base, kMillisecond);
  // The pointer is kept to see whether the vector is reallocated or replaced.
  const StreamInfo* list = adapter.streams().data();

  // Pushes that change neither leave the list alone.
  for (int i = 0; i < 3; ++i) {
    adapter.push_bytes(cluster(uint64_t(i), simple_block(1, 0, true, {1})));
    // An empty push changes nothing either.
    adapter.push_bytes({});
    EXPECT_EQ(adapter.streams().data(), list);
  }
  // A new track adds a stream; a TimecodeScale changes every time base.
  adapter.push_bytes(element(id::kTracks, track_entry(2, "A_OPUS", 2)));
  ASSERT_EQ(adapter.streams().size(), 2u);
  // A TimecodeScale of 0 yields a time base of 1/1000000000, one nanosecond, for every stream
  // including the earlier one.
  adapter.push_bytes(element(id::kInfo, uint_element(id::kTimecodeScale, 0)));
  ASSERT_EQ(adapter.streams().size(), 2u);
  for (const StreamInfo& s : adapter.streams()) EXPECT_EQ(s.time_base, (TimeBase{1, 1000000000}));
  EXPECT_EQ(adapter.streams()[1].codec, Codec::Opus);
  // A stop leaves the list as it was.
  adapter.push_bytes(Bytes{0x05});
  EXPECT_TRUE(adapter.demuxer().stopped());
  EXPECT_EQ(adapter.streams().size(), 2u);
}

// Exercises stream_count, stream_at, poll_packet and the matching free functions. Every call
// answers VANTOREL_CONTAINER_OK except the one with an index past the end.
TEST(WebmDemuxerApi, ThroughTheCFunctions) {
  DemuxerPtr demuxer(vantorel_demuxer_create_for_format(VANTOREL_DEMUXER_FORMAT_WEBM));
  ASSERT_NE(demuxer, nullptr);
  const Bytes stream =
      segment_of(cat({two_tracks(), cluster(40, simple_block(2, 2, true, {0xAB, 0xCD}))}));
  EXPECT_EQ(vantorel_demuxer_stream_count(demuxer.get()), 0u);
  // Pushing nothing, or a byte at a time, answers 0 like any push.
  ASSERT_EQ(vantorel_demuxer_push_bytes(demuxer.get(), nullptr, 0), VANTOREL_CONTAINER_OK);
  for (uint8_t byte : stream) {
    ASSERT_EQ(vantorel_demuxer_push_bytes(demuxer.get(), &byte, 1), VANTOREL_CONTAINER_OK);
  }
  ASSERT_EQ(vantorel_demuxer_stream_count(demuxer.get()), 2u);
  vantorel_stream_info info{};
  ASSERT_EQ(vantorel_demuxer_stream_at(demuxer.get(), 0, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.codec, VANTOREL_CODEC_VP9);
  EXPECT_EQ(info.is_video, 1);
  EXPECT_EQ(info.width, 320u);
  EXPECT_EQ(info.time_base_num, 1000000u);
  EXPECT_EQ(info.time_base_den, 1000000000u);
  // info is freed after each successful stream_at, before the same struct is filled again.
  vantorel_stream_info_free(&info);
  ASSERT_EQ(vantorel_demuxer_stream_at(demuxer.get(), 1, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.codec, VANTOREL_CODEC_OPUS);
  EXPECT_EQ(info.sample_rate, 48000u);
  EXPECT_EQ(info.channels, 2u);
  ASSERT_EQ(info.codec_private_size, 4u);
  // CodecPrivate arrives as a pointer and a size; the four bytes are compared as text.
  EXPECT_EQ(std::string(info.codec_private, info.codec_private + 4), "Opus");
  vantorel_stream_info_free(&info);
  // Index 2 equals the stream count, so it is out of range.
  EXPECT_EQ(vantorel_demuxer_stream_at(demuxer.get(), 2, &info),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);

  vantorel_packet packet{};
  bool ready = false;
  // ready tells whether a packet was written. The return code is OK either way, as the second poll
  // shows.
  ASSERT_EQ(vantorel_demuxer_poll_packet(demuxer.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.track_id, 2u);
  EXPECT_EQ(packet.pts, 42);
  EXPECT_EQ(packet.dts, 42);
  EXPECT_EQ(packet.keyframe, 1);
  ASSERT_EQ(packet.size, 2u);
  EXPECT_EQ(packet.data[1], 0xCD);
  vantorel_packet_free(&packet);
  ASSERT_EQ(vantorel_demuxer_poll_packet(demuxer.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_FALSE(ready);

  // Malformed bytes are not reported.
  const uint8_t bad[] = {0x05, 0x00};
  EXPECT_EQ(vantorel_demuxer_push_bytes(demuxer.get(), bad, sizeof bad), VANTOREL_CONTAINER_OK);
  // The stop leaves both streams listed.
  EXPECT_EQ(vantorel_demuxer_stream_count(demuxer.get()), 2u);
}

}  // namespace
}  // namespace vantorel::test
