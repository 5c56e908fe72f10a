/*
 * Tests how WebmMuxerAdapter turns StreamInfo tracks and Packets into WebM bytes, reading the
 * output back with the shared readback helpers. add_track accepts tracks and refuses unsupported
 * codecs and invalid settings. begin writes the header once and makes packets acceptable.
 * push_packet queues blocks, and flush followed by poll_bytes releases them as Clusters. Times are
 * converted from each stream's own time base to milliseconds with rounding, durations are the
 * difference of rounded ends, and codec configurations given in MP4 form are rewritten as WebM
 * carries them.
 */
#include "container/generic/webm_muxer_adapter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "container/webm/webm_readback.h"

namespace vantorel {
namespace {

using test::Bytes;
using test::Element;
using test::find_child;
using test::read_clusters;
using test::read_elements;
using test::read_uint;
using test::read_written;

// A millisecond time base for tests that do not look at time conversion.
constexpr TimeBase kMs{1, 1000};

// OpusHead: 2 channels, pre-skip 312, 44100 Hz input, gain 0, family 0.
const Bytes kOpusHead = {'O',  'p',  'u',  's',  'H',  'e',  'a',  'd',  1, 2,
                         0x38, 0x01, 0x44, 0xAC, 0x00, 0x00, 0x00, 0x00, 0};
// The same fields as an MP4 "dOps" payload.
const Bytes kDops = {0, 2, 0x01, 0x38, 0x00, 0x00, 0xAC, 0x44, 0x00, 0x00, 0};
// AudioSpecificConfig: AAC LC, 44100 Hz, 1 channel.
const Bytes kAacConfig = {0x12, 0x08};

// Drains everything the adapter has written so far into a byte vector; an empty result means
// nothing new was written.
Bytes polled(WebmMuxerAdapter& adapter) {
  MallocBuffer out;
  adapter.poll_bytes(out);
  return Bytes(out.span().begin(), out.span().end());
}

std::string text(std::span<const uint8_t> body) { return std::string(body.begin(), body.end()); }

// The TrackEntry elements of a header.
std::vector<Bytes> track_entries(const Bytes& header) {
  std::vector<Bytes> entries;
  const test::Written w = read_written(header);
  // Each child of a top-level Segment element with ID 0x1654AE6B is taken as one entry, body only.
  for (const Element& e : w.segment) {
    if (e.id != 0x1654AE6B) continue;
    for (const Element& entry : read_elements(e.body)) {
      entries.emplace_back(entry.body.begin(), entry.body.end());
    }
  }
  return entries;
}

// The TrackEntry of a lone track added to a fresh adapter.
Bytes lone_entry(StreamInfo info) {
  WebmMuxerAdapter adapter;
  EXPECT_TRUE(adapter.add_track(std::move(info)));
  // begin writes the header, which is polled before any packet.
  adapter.begin();
  const auto entries = track_entries(polled(adapter));
  EXPECT_EQ(entries.size(), 1u);
  // Returns empty bytes when the count check has failed, so a later find_child finds nothing
  // instead of reading past the end.
  return entries.empty() ? Bytes{} : entries.front();
}

double sampling_frequency(std::span<const uint8_t> entry) {
  const auto audio = find_child(entry, 0xE1);
  const auto rate = audio ? find_child(*audio, 0xB5) : std::nullopt;
  return rate ? std::bit_cast<double>(read_uint(*rate)) : -1.0;
}

// Returns 0 when either element is absent.
uint64_t channels(std::span<const uint8_t> entry) {
  const auto audio = find_child(entry, 0xE1);
  const auto count = audio ? find_child(*audio, 0x9F) : std::nullopt;
  return count ? read_uint(*count) : 0;
}

// Every codec is offered as an audio stream with track id 1. Six are accepted and named by their
// CodecID; the rest are refused with WebmUnsupportedCodec and leave no stream listed.
TEST(WebmMuxerAdapter, SixCodecsAreCarried) {
  const struct {
    Codec codec;
    const char* codec_id;  // nullptr: refused
  } kCases[] = {
      {Codec::H264, nullptr},      {Codec::Hevc, nullptr},      {Codec::Av1, "V_AV1"},
      {Codec::Vp9, "V_VP9"},       {Codec::Aac, "A_AAC"},       {Codec::Opus, "A_OPUS"},
      {Codec::Mp3, nullptr},       {Codec::Vorbis, "A_VORBIS"}, {Codec::Mp4Audio8, nullptr},
      {Codec::Mp4Audio9, nullptr}, {Codec::RawVideo, nullptr},  {Codec::Pcm, nullptr},
      {Codec::Vp8, "V_VP8"},       {Codec::Unknown, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.codec));
    WebmMuxerAdapter adapter;
    auto added = adapter.add_track(StreamInfo::audio(c.codec, 1, kMs, 48000, 2));
    if (c.codec_id == nullptr) {
      ASSERT_FALSE(added);
      ASSERT_TRUE(std::holds_alternative<WebmUnsupportedCodec>(added.error()));
      EXPECT_EQ(std::get<WebmUnsupportedCodec>(added.error()).codec, c.codec);
      EXPECT_TRUE(adapter.streams().empty());
      continue;
    }
    ASSERT_TRUE(added);
    // add_track returns the track number it used, here the stream's id 1.
    EXPECT_EQ(*added, 1u);
    adapter.begin();
    const auto entries = track_entries(polled(adapter));
    ASSERT_EQ(entries.size(), 1u);
    const auto codec_id = find_child(entries[0], 0x86);
    ASSERT_TRUE(codec_id);
    EXPECT_EQ(text(*codec_id), c.codec_id);
  }
}

// The stream's kind, not its codec, decides the track type.
TEST(WebmMuxerAdapter, KindComesFromTheStream) {
  // VP9 given as audio is written with track type 2 and an audio child carrying its rate and
  // channels, and it gets no video child.
  const Bytes audio_vp9 = lone_entry(StreamInfo::audio(Codec::Vp9, 4, kMs, 22050, 1));
  EXPECT_EQ(read_uint(*find_child(audio_vp9, 0x83)), 2u);
  EXPECT_EQ(sampling_frequency(audio_vp9), 22050.0);
  EXPECT_EQ(channels(audio_vp9), 1u);
  EXPECT_FALSE(find_child(audio_vp9, 0xE0));

  const Bytes video = lone_entry(StreamInfo::video(Codec::Av1, 2, kMs, 1920, 1080));
  // Child 0xD7 holds 2, the id the stream was given.
  EXPECT_EQ(read_uint(*find_child(video, 0xD7)), 2u);
  EXPECT_EQ(read_uint(*find_child(video, 0x83)), 1u);
  const auto pixels = find_child(video, 0xE0);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(read_uint(*find_child(*pixels, 0xB0)), 1920u);
  EXPECT_EQ(read_uint(*find_child(*pixels, 0xBA)), 1080u);
  EXPECT_FALSE(find_child(video, 0xE1));
  EXPECT_FALSE(find_child(video, 0x63A2)) << "no CodecPrivate without codec private bytes";
}

// What MP4 readers hand out reaches WebM in WebM's form: a dOps payload
// becomes an OpusHead, and missing audio fields come from the configuration.
TEST(WebmMuxerAdapter, CodecConfigurationsInWebmForm) {
  const struct {
    const char* name;
    StreamInfo info;
    Bytes codec_private;
    double rate;
    uint64_t channels;
    std::optional<uint64_t> codec_delay_ns;  // from the Opus pre-skip
  } kCases[] = {
      {"OpusHead kept",
       StreamInfo::audio(Codec::Opus, 1, kMs, 0, 0, SharedBytes::copy_of(kOpusHead)), kOpusHead,
       48000.0, 2, 6500000},
      {"dOps rewritten", StreamInfo::audio(Codec::Opus, 1, kMs, 0, 0, SharedBytes::copy_of(kDops)),
       kOpusHead, 48000.0, 2, 6500000},
      {"given fields kept",
       StreamInfo::audio(Codec::Opus, 1, kMs, 24000, 1, SharedBytes::copy_of(kOpusHead)), kOpusHead,
       24000.0, 1, 6500000},
      {"AAC fields from the config",
       StreamInfo::audio(Codec::Aac, 1, kMs, 0, 0, SharedBytes::copy_of(kAacConfig)), kAacConfig,
       44100.0, 1, std::nullopt},
      {"unreadable config kept",
       StreamInfo::audio(Codec::Opus, 1, kMs, 0, 0, SharedBytes::copy_of(Bytes{1, 2})), Bytes{1, 2},
       0.0, 0, std::nullopt},
  };
  // 312 samples of pre-skip at 48 kHz are 6.5 ms, written as 6500000 ns. With no rate given, Opus
  // is written at 48000 Hz rather than the 44100 Hz input rate in the head, while an explicit
  // 24000 and 1 channel win over the head. A config that cannot be read is copied through, with
  // rate 0, no channels and no delay.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes entry = lone_entry(c.info);
    const auto codec_private = find_child(entry, 0x63A2);
    ASSERT_TRUE(codec_private);
    // The CodecPrivate must match exactly, so a dOps payload has to come out as the whole
    // OpusHead.
    EXPECT_EQ(Bytes(codec_private->begin(), codec_private->end()), c.codec_private);
    EXPECT_EQ(sampling_frequency(entry), c.rate);
    EXPECT_EQ(channels(entry), c.channels);
    const auto delay = find_child(entry, 0x56AA);
    // An absent CodecDelay compares as nullopt, so cases without a readable OpusHead expect none.
    EXPECT_EQ(delay ? std::optional(read_uint(*delay)) : std::nullopt, c.codec_delay_ns);
  }
}

// Refused tracks never enter streams(). This covers id 0, a repeated id, a time base with a zero
// numerator or denominator, a codec private one byte over kMaxWebmCodecPrivate, and any track
// added after begin.
TEST(WebmMuxerAdapter, RefusedTracksAreNotListed) {
  WebmMuxerAdapter adapter;
  const auto opus = [](uint32_t id, TimeBase tb = kMs) {
    return StreamInfo::audio(Codec::Opus, id, tb, 48000, 2);
  };
  // Picks the kind out of the WebmMuxError alternative; it is only used where that alternative is
  // expected.
  const auto muxer_error = [](const auto& result) {
    return std::get<WebmMuxError>(result.error()).kind;
  };
  EXPECT_EQ(muxer_error(adapter.add_track(opus(0))), WebmMuxErrorKind::InvalidTrackNumber);
  ASSERT_TRUE(adapter.add_track(opus(1)));
  EXPECT_EQ(muxer_error(adapter.add_track(opus(1))), WebmMuxErrorKind::DuplicateTrack);
  for (TimeBase tb : {TimeBase{0, 1000}, TimeBase{1, 0}}) {
    auto zero = adapter.add_track(opus(2, tb));
    ASSERT_FALSE(zero);
    EXPECT_TRUE(std::holds_alternative<WebmInvalidTrack>(zero.error()));
  }
  StreamInfo huge = opus(3);
  huge.codec_private = SharedBytes::copy_of(Bytes(kMaxWebmCodecPrivate + 1));
  auto oversized = adapter.add_track(std::move(huge));
  ASSERT_FALSE(oversized);
  EXPECT_TRUE(std::holds_alternative<WebmInvalidTrack>(oversized.error()));
  // After begin, add_track refuses with WebmUnknownTrack even for a new id.
  adapter.begin();
  auto late = adapter.add_track(opus(4));
  ASSERT_FALSE(late);
  EXPECT_TRUE(std::holds_alternative<WebmUnknownTrack>(late.error()));
  ASSERT_EQ(adapter.streams().size(), 1u);
  EXPECT_EQ(adapter.streams()[0].track_id, 1u);
}

// Before begin, a packet of an added track is refused as unknown, and flush neither begins nor
// writes. A second begin writes nothing, so the header appears once.
TEST(WebmMuxerAdapter, NothingHappensBeforeBegin) {
  WebmMuxerAdapter adapter;
  ASSERT_TRUE(adapter.add_track(StreamInfo::audio(Codec::Opus, 1, kMs, 48000, 2)));
  Packet packet;
  packet.track_id = 1;
  auto early = adapter.push_packet(packet);
  ASSERT_FALSE(early);
  EXPECT_EQ(std::get<WebmUnknownTrack>(early.error()).track_id, 1u);
  adapter.flush();
  EXPECT_FALSE(adapter.begun());
  EXPECT_TRUE(polled(adapter).empty());
  adapter.begin();
  adapter.begin();
  const Bytes header = polled(adapter);
  EXPECT_EQ(track_entries(header).size(), 1u);
  EXPECT_TRUE(polled(adapter).empty()) << "a second begin writes nothing";
  // After begin, a track id that was never added is refused, and the error carries that id.
  packet.track_id = 2;
  auto unknown = adapter.push_packet(packet);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(std::get<WebmUnknownTrack>(unknown.error()).track_id, 2u);
}

// Each packet's pts is converted from its own stream's time base; dts and
// duration are not used.
TEST(WebmMuxerAdapter, TimesAreConvertedToMilliseconds) {
  WebmMuxerAdapter adapter;
  ASSERT_TRUE(adapter.add_track(StreamInfo::audio(Codec::Opus, 1, {1, 48000}, 48000, 2)));
  ASSERT_TRUE(adapter.add_track(StreamInfo::video(Codec::Vp9, 2, {1, 90000}, 64, 48)));
  adapter.begin();
  polled(adapter);
  const struct {
    uint32_t track;
    int64_t pts;
  } kPackets[] = {{1, -312}, {2, 0}, {1, 648}, {2, 3003}, {1, 48000}, {2, 90000}};
  for (const auto& p : kPackets) {
    Packet packet;
    packet.track_id = p.track;
    packet.pts = p.pts;
    // dts and duration get values that would change the output if either were used.
    packet.dts = p.pts - 1000;
    packet.duration = 5;
    packet.keyframe = p.track == 2;
    // The payload byte only tells the blocks apart.
    packet.payload = SharedBytes::copy_of(Bytes{uint8_t(p.pts)});
    ASSERT_TRUE(adapter.push_packet(packet));
  }
  adapter.flush();
  const auto clusters = read_clusters(polled(adapter));
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].times(), (std::vector<int64_t>{-7, 0, 14, 33, 1000, 1000}));
  std::vector<uint64_t> tracks;
  for (const auto& block : clusters[0].blocks) tracks.push_back(block.track);
  // Blocks keep the order in which they were pushed.
  EXPECT_EQ(tracks, (std::vector<uint64_t>{1, 2, 1, 2, 1, 2}));
}

// A duration is the distance between the rounded start and the rounded
// end, so frames that follow each other exactly still do.
TEST(WebmMuxerAdapter, DurationsSpanTheRoundedTimes) {
  WebmMuxerAdapter adapter;
  // With time base 1001/30000, pts 0 to 3 are 0, 33.37, 66.73 and 100.1 ms, written as 0, 33, 67
  // and 100.
  ASSERT_TRUE(adapter.add_track(StreamInfo::video(Codec::Vp9, 1, {1001, 30000}, 64, 48)));
  adapter.begin();
  polled(adapter);
  for (int64_t pts : {0, 1, 2, 3}) {
    Packet packet;
    packet.track_id = 1;
    packet.pts = pts;
    // The last packet has no duration, so its block carries none.
    packet.duration = pts == 3 ? 0 : 1;
    packet.keyframe = pts == 0;
    ASSERT_TRUE(adapter.push_packet(packet));
  }
  adapter.flush();
  const auto clusters = read_clusters(polled(adapter));
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].times(), (std::vector<int64_t>{0, 33, 67, 100}));
  std::vector<std::optional<uint64_t>> durations;
  for (const auto& block : clusters[0].blocks) durations.push_back(block.duration);
  // The second frame runs from 33 to the rounded start of pts 2, 67. So it lasts 34 rather than
  // the 33 that one rounded tick would give, and no gap opens between frames.
  EXPECT_EQ(durations, (std::vector<std::optional<uint64_t>>{33, 34, 33, std::nullopt}));
}

}  // namespace
}  // namespace vantorel
