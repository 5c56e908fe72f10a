// The generic muxer through its exported functions: formats, call order,
// argument and track checks with their statuses, where fragments are cut,
// how times and payloads reach the file, and when the file header is
// written. Outputs are read back with the tests' own layout reader; where a
// real decoder has to agree, ffmpeg reads them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/cenc_fragmenter.h"
#include "support/container_handles.h"
#include "support/fmp4_remux.h"
#include "support/mp4_layout.h"
#include "vantorel/container.h"

namespace vantorel::test {
namespace {

// ---- Tracks and packets made up for the tests -------------------------------

// avcC: version 1, High profile 3.1, 4-byte lengths, one SPS, one PPS.
const Bytes kAvcC = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                     0x64, 0x00, 0x1F, 0x01, 0x00, 0x02, 0x68, 0xEE};
// OpusHead: 2 channels, pre-skip 312, 48000 Hz, gain 0, mapping family 0.
const Bytes kOpusHead = {'O',  'p',  'u',  's',  'H',  'e',  'a',  'd',  1,   2,
                         0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00};
// AudioSpecificConfig: AAC LC, 48000 Hz, 2 channels.
const Bytes kAacConfig = {0x11, 0x90};

// Builds an H.264 video track with the test avcC and a 64x48 picture. num/den is the time base,
// 1/90000 unless a timescale test passes another. The id given here appears in the written file as
// id + 1: h264_track(2) shows up as track_ID 3 in the layout, and track 0's fragments are read
// back as track_ID 1.
MuxTrack h264_track(std::uint32_t id, std::uint64_t num = 1, std::uint32_t den = 90000) {
  return MuxTrack{.track_id = id,
                  .codec = VANTOREL_CODEC_H264,
                  .video = true,
                  .time_base_num = num,
                  .time_base_den = den,
                  .width = 64,
                  .height = 48,
                  .codec_config = kAvcC};
}

// Builds an audio track of 48 kHz stereo in a 1/48000 time base. Only VANTOREL_CODEC_OPUS gets the
// OpusHead; any other codec gets kAacConfig.
MuxTrack audio_track(std::uint32_t id, vantorel_codec codec) {
  return MuxTrack{.track_id = id,
                  .codec = codec,
                  .video = false,
                  .time_base_num = 1,
                  .time_base_den = 48000,
                  .sample_rate = 48000,
                  .channels = 2,
                  .codec_config = codec == VANTOREL_CODEC_OPUS ? kOpusHead : kAacConfig};
}

// `count` packets `step` apart from `first_dts`, keyframes where `key` says.
// Video payloads are one length-prefixed NAL unit; audio payloads are raw
// bytes that do not look like an ADTS header.
std::vector<CopiedPacket> packets_for(const MuxTrack& track, std::size_t count, std::int64_t step,
                                      const std::function<bool(std::size_t)>& key,
                                      std::int64_t first_dts = 0) {
  // Builds the packets in decode order. Each packet's dts is `step` past the one before, starting
  // at first_dts.
  std::vector<CopiedPacket> packets;
  for (std::size_t i = 0; i < count; ++i) {
    // The index cut to one byte goes into each payload, so neighbouring packets carry different
    // bytes.
    const auto n = static_cast<std::uint8_t>(i);
    // The video payload is a 4-byte length of 3 followed by three bytes. Its first byte is 0x65
    // for packets that `key` marks and 0x41 for the others, so the NAL header agrees with the
    // keyframe flag.
    Bytes data = track.video
                     ? Bytes{0, 0, 0, 3, key(i) ? std::uint8_t{0x65} : std::uint8_t{0x41}, n, 0x80}
                     : Bytes{0x21, n, 0x40, 0x07};
    // With a step of 3000 at 1/90000, packet 4 gets dts 12000, or first_dts + 12000 when a start
    // is given.
    const std::int64_t dts = first_dts + static_cast<std::int64_t>(i) * step;
    // Both time fields take dts, so pts equals dts and each duration is `step`. Tests that need
    // composition offsets, repeated times or missing durations overwrite those fields afterwards.
    packets.push_back(
        CopiedPacket{track.track_id, dts, dts, step, std::uint8_t{key(i)}, 0, std::move(data)});
  }
  return packets;
}

// A keyframe only at packet 0, so for a video track nothing but the batch size or a flush can end
// a fragment.
bool first_only(std::size_t i) { return i == 0; }
// Every packet is a keyframe, as audio packets are.
bool every(std::size_t) { return true; }

// Remuxes with the given fragment batch, polling after each push. std::nullopt gives the muxer's
// default batch, as the default_batch cut cases show. The result then goes through checked_layout,
// so every caller also asserts that the file's boxes agree with one another.
std::expected<Mp4Layout, std::string> mux_and_check(const MuxJob& job,
                                                    std::optional<std::size_t> batch = {}) {
  auto bytes = remux_to_fmp4(job, {batch, Polling::kAfterEveryPush});
  if (!bytes) return std::unexpected(bytes.error());
  return checked_layout(*bytes);
}

// Makes a muxer, adds each track and calls begin. Failures are recorded with EXPECT because ASSERT
// cannot return from a function that has a value. Callers ASSERT_NE the result against nullptr
// before using it.
MuxerPtr started_muxer(const std::vector<MuxTrack>& tracks) {
  MuxerPtr muxer(vantorel_muxer_create());
  EXPECT_NE(muxer, nullptr);
  if (!muxer) return muxer;
  for (const auto& track : tracks) EXPECT_EQ(add_track(muxer.get(), track), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_OK);
  return muxer;
}

// Drains whatever the muxer holds through poll_into. A failed poll is recorded as a test failure,
// and `out` is returned as it stands.
Bytes polled(vantorel_muxer* muxer) {
  Bytes out;
  auto result = poll_into(muxer, out);
  EXPECT_TRUE(result) << result.error();
  return out;
}

// ---- Formats and call order -----------------------------------------------------

TEST(MuxerApi, FormatsAreChosenAtCreation) {
  // Only has to create a WebM muxer. Formats 0 and 5 are then run end to end and must both give a
  // fragmented MP4.
  EXPECT_NE(MuxerPtr(vantorel_muxer_create_for_format(VANTOREL_MUXER_FORMAT_WEBM)), nullptr);
  const MuxTrack track = h264_track(0);
  const auto packets = packets_for(track, 3, 3000, first_only);
  for (std::uint32_t format : {0u, 5u}) {
    SCOPED_TRACE("format " + std::to_string(format));
    MuxerPtr muxer(vantorel_muxer_create_for_format(format));
    ASSERT_NE(muxer, nullptr);
    ASSERT_EQ(add_track(muxer.get(), track), VANTOREL_CONTAINER_OK);
    ASSERT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_OK);
    for (const auto& packet : packets)
      ASSERT_EQ(push_packet(muxer.get(), packet), VANTOREL_CONTAINER_OK);
    ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
    auto layout = checked_layout(polled(muxer.get()));
    ASSERT_TRUE(layout) << layout.error();
    // fragment_sizes(layout, 1) lists the sample count of each track_ID 1 fragment, in order.
    // Three packets with one keyframe stay in a single fragment until flush.
    EXPECT_EQ(fragment_sizes(*layout, 1), std::vector<std::size_t>{3});
  }
}

TEST(MuxerApi, CallsOutOfOrderGiveWrongState) {
  const MuxTrack video = h264_track(0);
  const MuxTrack audio = audio_track(1, VANTOREL_CODEC_OPUS);
  const CopiedPacket packet = packets_for(video, 1, 3000, every).front();
  MuxerPtr muxer(vantorel_muxer_create());
  ASSERT_NE(muxer, nullptr);
  ASSERT_EQ(add_track(muxer.get(), video), VANTOREL_CONTAINER_OK);
  std::uint8_t* data = nullptr;
  std::size_t length = 0;
  // Before begin, pushing, polling and flushing are refused with WRONG_STATE, while add_track was
  // accepted.
  EXPECT_EQ(push_packet(muxer.get(), packet), VANTOREL_CONTAINER_WRONG_STATE);
  EXPECT_EQ(vantorel_muxer_poll_bytes(muxer.get(), &data, &length), VANTOREL_CONTAINER_WRONG_STATE);
  EXPECT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_WRONG_STATE);

  ASSERT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_OK);
  // After begin, a second begin is refused, and so is any add, whether it is an audio track or a
  // fresh video id.
  EXPECT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_WRONG_STATE);
  EXPECT_EQ(add_track(muxer.get(), audio), VANTOREL_CONTAINER_WRONG_STATE);
  EXPECT_EQ(add_track(muxer.get(), h264_track(3)), VANTOREL_CONTAINER_WRONG_STATE);
  // The refused track was not added; the muxer still works.
  CopiedPacket late = packet;
  // Id 1 is the audio track refused after begin. UNKNOWN_TRACK here shows it was never kept.
  late.track_id = 1;
  EXPECT_EQ(push_packet(muxer.get(), late), VANTOREL_CONTAINER_UNKNOWN_TRACK);
  EXPECT_EQ(push_packet(muxer.get(), packet), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  auto layout = checked_layout(polled(muxer.get()));
  ASSERT_TRUE(layout) << layout.error();
  // Only the track added before begin reached the moov.
  EXPECT_EQ(layout->tracks.size(), 1u);
}

TEST(MuxerApi, NullArgumentsAreInvalid) {
  MuxerPtr muxer(vantorel_muxer_create());
  ASSERT_NE(muxer, nullptr);
  const MuxTrack track = h264_track(0);
  const vantorel_track_config config = track.record();
  std::uint8_t* data = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vantorel_muxer_add_video_track(nullptr, &config), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_add_audio_track(nullptr, &config), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_add_video_track(muxer.get(), nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_add_audio_track(muxer.get(), nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_begin(nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  ASSERT_EQ(vantorel_muxer_add_video_track(muxer.get(), &config), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_OK);

  vantorel_packet packet{};
  // A nonzero size with a null data pointer must come back INVALID_ARGUMENT rather than be read.
  packet.size = 5;  // with no data
  EXPECT_EQ(vantorel_muxer_push_packet(nullptr, &packet), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_push_packet(muxer.get(), nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_push_packet(muxer.get(), &packet), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_poll_bytes(nullptr, &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_poll_bytes(muxer.get(), nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_poll_bytes(muxer.get(), &data, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_muxer_flush(nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // None of it wrote anything.
  EXPECT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  // No valid packet was pushed and none of the refused calls left any bytes, so the flush writes
  // nothing.
  EXPECT_TRUE(polled(muxer.get()).empty());
}

// ---- Track checks ---------------------------------------------------------------

struct TrackCheck {
  // Also the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Applied to a track that is valid before the change.
  std::function<void(MuxTrack&)> change;
  // The status expected from both add functions.
  vantorel_container_status expected;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes, which include
// a std::function.
void PrintTo(const TrackCheck& c, std::ostream* os) { *os << c.name; }

// Switches the codec and clears the configuration. Each codec is then tried with no configuration
// bytes, which the no_config row shows is accepted, so the test's avcC, OpusHead and AAC bytes
// never have to match the codec.
std::function<void(MuxTrack&)> codec(vantorel_codec c) {
  return [c](MuxTrack& t) {
    t.codec = c;
    t.codec_config.clear();
  };
}

// In the output the track_ID is id + 1. The highest accepted id, 0xFFFFFFFE, becomes track_ID
// 0xFFFFFFFF. All ones would wrap to 0 and is refused. Configurations are limited to 1 MiB: one
// byte more is refused here, and exactly 1 MiB is accepted in ConfigOfExactly1MibIsAccepted. Codec
// 13 and all ones stand for values outside the named codecs.
const TrackCheck kTrackChecks[] = {
    {"accepted", [](MuxTrack&) {}, VANTOREL_CONTAINER_OK},
    {"highest_track_id", [](MuxTrack& t) { t.track_id = 0xFFFFFFFE; }, VANTOREL_CONTAINER_OK},
    {"track_id_all_ones", [](MuxTrack& t) { t.track_id = 0xFFFFFFFF; },
     VANTOREL_CONTAINER_INVALID_ARGUMENT},
    {"zero_time_base_num", [](MuxTrack& t) { t.time_base_num = 0; },
     VANTOREL_CONTAINER_INVALID_ARGUMENT},
    {"zero_time_base_den", [](MuxTrack& t) { t.time_base_den = 0; },
     VANTOREL_CONTAINER_INVALID_ARGUMENT},
    {"config_over_1_mib", [](MuxTrack& t) { t.codec_config.resize((1u << 20) + 1, 0); },
     VANTOREL_CONTAINER_INVALID_ARGUMENT},
    {"no_config", [](MuxTrack& t) { t.codec_config.clear(); }, VANTOREL_CONTAINER_OK},
    {"h264", codec(VANTOREL_CODEC_H264), VANTOREL_CONTAINER_OK},
    {"hevc", codec(VANTOREL_CODEC_HEVC), VANTOREL_CONTAINER_OK},
    {"av1", codec(VANTOREL_CODEC_AV1), VANTOREL_CONTAINER_OK},
    {"vp9", codec(VANTOREL_CODEC_VP9), VANTOREL_CONTAINER_OK},
    {"aac", codec(VANTOREL_CODEC_AAC), VANTOREL_CONTAINER_OK},
    {"opus", codec(VANTOREL_CODEC_OPUS), VANTOREL_CONTAINER_OK},
    {"mp3", codec(VANTOREL_CODEC_MP3), VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
    {"vorbis", codec(VANTOREL_CODEC_VORBIS), VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
    {"mp4_audio_8", codec(VANTOREL_CODEC_MP4_AUDIO_8), VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
    {"mp4_audio_9", codec(VANTOREL_CODEC_MP4_AUDIO_9), VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
    {"raw_video", codec(VANTOREL_CODEC_RAW_VIDEO), VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
    {"pcm", codec(VANTOREL_CODEC_PCM), VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
    {"vp8", codec(VANTOREL_CODEC_VP8), VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
    {"codec_13", codec(13), VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
    {"codec_all_ones", codec(0xFFFFFFFF), VANTOREL_CONTAINER_UNSUPPORTED_CODEC},
};

// Parameterised over kTrackChecks. The param's name becomes the test's name.
class MuxerTrackCheckTest : public ::testing::TestWithParam<TrackCheck> {};

// Each change to a valid track, through both add functions. A refused track
// is not kept: its id can still be given to a valid one.
TEST_P(MuxerTrackCheckTest, AddGivesTheExpectedStatus) {
  // Both kinds of track get the same change and must give the same status.
  for (bool video : {true, false}) {
    SCOPED_TRACE(video ? "add_video_track" : "add_audio_track");
    MuxTrack track = video ? h264_track(4) : audio_track(4, VANTOREL_CODEC_OPUS);
    // The change is made before the muxer exists, so every check starts from a fresh muxer.
    GetParam().change(track);
    MuxerPtr muxer(vantorel_muxer_create());
    ASSERT_NE(muxer, nullptr);
    EXPECT_EQ(add_track(muxer.get(), track), GetParam().expected);
    // After a refusal, a valid track with the same id must be accepted by the same muxer. That
    // proves the refused track left nothing behind. The all-ones id is skipped because no track
    // with it is ever accepted.
    if (GetParam().expected != VANTOREL_CONTAINER_OK && track.track_id != 0xFFFFFFFF) {
      const MuxTrack valid =
          video ? h264_track(track.track_id) : audio_track(track.track_id, VANTOREL_CODEC_OPUS);
      EXPECT_EQ(add_track(muxer.get(), valid), VANTOREL_CONTAINER_OK);
    }
  }
}

// The name generator hands gtest the case's own name, such as
// Changes/MuxerTrackCheckTest.AddGivesTheExpectedStatus/track_id_all_ones.
INSTANTIATE_TEST_SUITE_P(Changes, MuxerTrackCheckTest, ::testing::ValuesIn(kTrackChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MuxerApi, ConfigBytesMissingForTheirSizeAreInvalid) {
  for (bool video : {true, false}) {
    MuxerPtr muxer(vantorel_muxer_create());
    MuxTrack track = video ? h264_track(0) : audio_track(0, VANTOREL_CODEC_AAC);
    vantorel_track_config config = track.record();
    // A size that is still nonzero with a null pointer is refused for both kinds of track.
    config.codec_config = nullptr;
    const auto add = video ? vantorel_muxer_add_video_track : vantorel_muxer_add_audio_track;
    EXPECT_EQ(add(muxer.get(), &config), VANTOREL_CONTAINER_INVALID_ARGUMENT);
    // A null pointer together with a zero size means no configuration, which is accepted.
    config.codec_config_size = 0;
    EXPECT_EQ(add(muxer.get(), &config), VANTOREL_CONTAINER_OK) << "no configuration at all";
  }
}

// An av1C of exactly 1 MiB is still taken.
TEST(MuxerApi, ConfigOfExactly1MibIsAccepted) {
  // Starts from the H.264 track only for its video fields; the codec then becomes AV1.
  MuxTrack track = h264_track(0);
  track.codec = VANTOREL_CODEC_AV1;
  // 1 << 20 = 1048576 bytes, exactly the limit that config_over_1_mib passes by one.
  track.codec_config.assign(1u << 20, 0);
  track.codec_config[0] = 0x81;  // marker and version 1
  MuxerPtr muxer(vantorel_muxer_create());
  EXPECT_EQ(add_track(muxer.get(), track), VANTOREL_CONTAINER_OK);
}

TEST(MuxerApi, DuplicateTrackIdIsRefusedAndTheFirstTrackKept) {
  MuxerPtr muxer(vantorel_muxer_create());
  const MuxTrack video = h264_track(1);
  ASSERT_EQ(add_track(muxer.get(), video), VANTOREL_CONTAINER_OK);
  // The second track reuses id 1 and is refused whatever its kind.
  EXPECT_EQ(add_track(muxer.get(), audio_track(1, VANTOREL_CODEC_OPUS)),
            VANTOREL_CONTAINER_DUPLICATE_TRACK);
  EXPECT_EQ(add_track(muxer.get(), h264_track(1)), VANTOREL_CONTAINER_DUPLICATE_TRACK);
  ASSERT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_OK);
  for (const auto& packet : packets_for(video, 4, 3000, first_only)) {
    ASSERT_EQ(push_packet(muxer.get(), packet), VANTOREL_CONTAINER_OK);
  }
  ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  const Bytes bytes = polled(muxer.get());
  auto layout = checked_layout(bytes);
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->tracks.size(), 1u);
  // Track_ID 2 is id 1 + 1. The avc1 entry and the 90000 timescale show the kept track is the
  // first, the video one.
  EXPECT_EQ(layout->tracks[0].track_ID, 2u);
  EXPECT_EQ(layout->tracks[0].sample_entry, "avc1");
  EXPECT_EQ(layout->tracks[0].timescale, 90000u);
}

TEST(MuxerApi, PacketOfAnUnknownTrackIsRefused) {
  const MuxTrack video = h264_track(0);
  MuxerPtr muxer = started_muxer({video});
  ASSERT_NE(muxer, nullptr);
  auto packets = packets_for(video, 2, 3000, first_only);
  CopiedPacket stray = packets[0];
  // Id 1 was never added, and all ones can never be a track's id.
  for (std::uint32_t id : {1u, 0xFFFFFFFFu}) {
    stray.track_id = id;
    EXPECT_EQ(push_packet(muxer.get(), stray), VANTOREL_CONTAINER_UNKNOWN_TRACK) << id;
  }
  for (const auto& packet : packets)
    ASSERT_EQ(push_packet(muxer.get(), packet), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  auto layout = checked_layout(polled(muxer.get()));
  ASSERT_TRUE(layout) << layout.error();
  // The stray packets left no trace: the fragment holds exactly the two valid packets.
  EXPECT_EQ(fragment_sizes(*layout, 1), std::vector<std::size_t>{2});
}

// A sample whose mdat would pass 32 bits. Its bytes are a reserved range of
// zero pages, so nothing is committed unless the muxer copies it.
TEST(MuxerApi, SampleTooLargeForAFragmentIsRefused) {
  // 2^32 bytes is one more than a 32-bit size can hold, before even counting the mdat's 8-byte
  // header.
  constexpr std::size_t kSize = std::size_t{1} << 32;
  // Read-only, private, anonymous and unreserved, the mapping reads as zeros and costs no memory
  // unless its pages are touched.
  void* pages = mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Where this much address space cannot be reserved, the test skips instead of failing.
  if (pages == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  madvise(pages, kSize, MADV_HUGEPAGE);  // fewer page faults if the muxer reads it
  const MuxTrack video = h264_track(0);
  MuxerPtr muxer = started_muxer({video});
  ASSERT_NE(muxer, nullptr);
  vantorel_packet packet{};
  packet.keyframe = 1;
  packet.data = static_cast<std::uint8_t*>(pages);
  packet.size = kSize;
  // Refused because of the size alone. The muxer must answer this without copying the 4 GiB.
  EXPECT_EQ(vantorel_muxer_push_packet(muxer.get(), &packet), VANTOREL_CONTAINER_SAMPLE_TOO_LARGE);
  munmap(pages, kSize);
  // The muxer goes on with the next packets.
  for (const auto& p : packets_for(video, 2, 3000, first_only)) {
    ASSERT_EQ(push_packet(muxer.get(), p), VANTOREL_CONTAINER_OK);
  }
  ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  auto layout = checked_layout(polled(muxer.get()));
  ASSERT_TRUE(layout) << layout.error();
  // The refused sample is not counted; only the two later packets are in the fragment.
  EXPECT_EQ(fragment_sizes(*layout, 1), std::vector<std::size_t>{2});
}

TEST(MuxerApi, PollRightAfterBeginHandsOutNothing) {
  MuxerPtr muxer = started_muxer({h264_track(0), audio_track(1, VANTOREL_CODEC_AAC)});
  ASSERT_NE(muxer, nullptr);
  // data and length start out non-null and nonzero, so the test can tell that poll really wrote
  // null and 0 rather than leaving them untouched.
  std::uint8_t sentinel = 0;
  std::uint8_t* data = &sentinel;
  std::size_t length = 77;
  ASSERT_EQ(vantorel_muxer_poll_bytes(muxer.get(), &data, &length), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

// Even with every configuration known, a file without samples is not begun.
TEST(MuxerApi, NoPacketsNoBytesEvenAfterFlush) {
  // Both tracks have their configuration, yet the header waits for a first sample.
  MuxerPtr muxer = started_muxer({h264_track(0), audio_track(1, VANTOREL_CODEC_AAC)});
  ASSERT_NE(muxer, nullptr);
  EXPECT_TRUE(polled(muxer.get()).empty());
  ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(polled(muxer.get()).empty());
  // A second flush with nothing pending is still OK and still writes nothing.
  ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(polled(muxer.get()).empty());
}

// ---- Where fragments are cut ------------------------------------------------------

struct CutCase {
  // The test's name suffix.
  const char* name;
  // The single track the job holds.
  MuxTrack track;
  // How many packets packets_for makes.
  std::size_t packets;
  // Which packets are keyframes.
  std::function<bool(std::size_t)> key;
  // The fragment batch; std::nullopt gives the default, which the rows show is 30 samples. A batch
  // of 0 behaves as 1.
  std::optional<std::size_t> batch;
  // Sample counts of the fragments, in file order.
  std::vector<std::size_t> expected;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

// The rows show video fragments ending at the batch size or at the next keyframe, whichever comes
// first. With keyframes every 10 and a batch of 4, 22 packets give 4, 4, 2 (cut at packet 10),
// then 4, 4, 2 (cut at 20), then 2. Audio in which every packet is a keyframe is cut by count
// alone: 20 packets at batch 8 give 8, 8, 4.
const CutCase kCutCases[] = {
    {"batch_0_is_1", h264_track(0), 5, first_only, 0, {1, 1, 1, 1, 1}},
    {"batch_1", h264_track(0), 3, first_only, 1, {1, 1, 1}},
    {"keyframe_every_10_default_batch",
     h264_track(0),
     35,
     [](std::size_t i) { return i % 10 == 0; },
     std::nullopt,
     {10, 10, 10, 5}},
    {"keyframe_every_10_batch_4",
     h264_track(0),
     22,
     [](std::size_t i) { return i % 10 == 0; },
     4,
     {4, 4, 2, 4, 4, 2, 2}},
    {"one_keyframe_default_batch", h264_track(0), 65, first_only, std::nullopt, {30, 30, 5}},
    {"aac_all_keyframes_batch_8", audio_track(0, VANTOREL_CODEC_AAC), 20, every, 8, {8, 8, 4}},
    {"aac_all_keyframes_default_batch",
     audio_track(0, VANTOREL_CODEC_AAC),
     61,
     every,
     std::nullopt,
     {30, 30, 1}},
    {"opus_all_keyframes", audio_track(0, VANTOREL_CODEC_OPUS), 35, every, std::nullopt, {30, 5}},
};

class MuxerCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(MuxerCutTest, FragmentsHoldTheExpectedSamples) {
  // Each case is a whole muxing run with its own job.
  const CutCase& c = GetParam();
  // Video packets are 3000 ticks apart at 1/90000 and audio packets 1024 apart at 1/48000.
  MuxJob job{{c.track}, packets_for(c.track, c.packets, c.track.video ? 3000 : 1024, c.key)};
  auto layout = mux_and_check(job, c.batch);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(fragment_sizes(*layout, 1), c.expected);
  // Each fragment starts at its first packet's time; sync flags follow the
  // keyframe flags.
  std::size_t start = 0;
  // Each fragment's tfdt must equal the dts of the first packet it holds. `start` counts the
  // samples of the earlier fragments.
  for (const auto& fragment : layout->fragments) {
    // Stops before indexing past the packets if the layout holds more samples than were pushed.
    ASSERT_LT(start, job.packets.size());
    EXPECT_EQ(fragment.decode_time, static_cast<std::uint64_t>(job.packets[start].dts));
    start += fragment.samples.size();
  }
  // samples_by_track is keyed by track_ID, so [1] is the job's track 0.
  const auto samples = samples_by_track(*layout)[1];
  ASSERT_EQ(samples.size(), job.packets.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Each sample's sync flag must match the keyframe flag of its packet.
    EXPECT_EQ(samples[i].sample.sync(), job.packets[i].keyframe != 0) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MuxerCutTest, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MuxerFragments, PendingFragmentsAreWrittenInTrackIdOrderAtFlush) {
  const MuxTrack seven = audio_track(7, VANTOREL_CODEC_AAC);
  const MuxTrack two = h264_track(2);
  // Track 7's three packets all come before track 2's.
  MuxJob job{{seven, two}, packets_for(seven, 3, 1024, every)};
  // Appended after the audio, so pushing order alone would put track 7 first.
  for (auto& packet : packets_for(two, 3, 3000, first_only)) job.packets.push_back(packet);
  auto layout = mux_and_check(job);
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->fragments.size(), 2u);
  // At flush, track_ID 3 (id 2) is written before track_ID 8 (id 7), whatever the order of the
  // packets.
  EXPECT_EQ(layout->fragments[0].track_ID, 3u);
  EXPECT_EQ(layout->fragments[1].track_ID, 8u);
}

// Flushing mid-stream cuts the open fragments; later packets go on in new
// fragments with the next sequence numbers, behind the one header.
TEST(MuxerFragments, PacketsAfterAFlushContinueTheFile) {
  const MuxTrack video = h264_track(0);
  const MuxTrack audio = audio_track(1, VANTOREL_CODEC_AAC);
  const auto video_packets = packets_for(video, 8, 3000, first_only);
  const auto audio_packets = packets_for(audio, 8, 1024, every);
  MuxerPtr muxer = started_muxer({video, audio});
  ASSERT_NE(muxer, nullptr);
  Bytes bytes;
  // Two halves of four packets per track, interleaved, with a flush after each half.
  for (std::size_t half : {0, 1}) {
    for (std::size_t i = half * 4; i < half * 4 + 4; ++i) {
      ASSERT_EQ(push_packet(muxer.get(), video_packets[i]), VANTOREL_CONTAINER_OK);
      ASSERT_EQ(push_packet(muxer.get(), audio_packets[i]), VANTOREL_CONTAINER_OK);
    }
    ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
    const Bytes part = polled(muxer.get());
    // Each flush must hand out bytes, so the halves are written as they end and not only at the
    // last flush.
    EXPECT_FALSE(part.empty()) << "nothing written by flush " << half;
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  auto layout = checked_layout(bytes);
  ASSERT_TRUE(layout) << layout.error();
  // The two flushes still share a single moov.
  EXPECT_EQ(std::ranges::count(layout->top_level, "moov"), 1);
  // Each flush cut every track's open fragment, giving 4 + 4 samples per track and four fragments
  // in all.
  EXPECT_EQ(fragment_sizes(*layout, 1), (std::vector<std::size_t>{4, 4}));
  EXPECT_EQ(fragment_sizes(*layout, 2), (std::vector<std::size_t>{4, 4}));
  EXPECT_EQ(layout->fragments.size(), 4u);
}

// ---- Timing ---------------------------------------------------------------------

struct TimescaleCase {
  // The track's time base numerator.
  std::uint64_t num;
  // The track's time base denominator.
  std::uint32_t den;
  // The timescale expected in the file: den divided by gcd(num, den). 2/90000 reduces to 1/45000,
  // giving 45000; 1000/1000 reduces to 1/1, giving 1.
  std::uint32_t timescale;
  // The tick count each time is multiplied by: num / gcd(num, den). 1001/30000 gives 1001 and
  // 3/1000 gives 3.
  std::int64_t factor;
};

class MuxerTimescaleTest : public ::testing::TestWithParam<TimescaleCase> {};

TEST_P(MuxerTimescaleTest, TimesAreWrittenInTheTrackTimescale) {
  const auto [num, den, timescale, factor] = GetParam();
  const MuxTrack video = h264_track(0, num, den);
  // Six packets 5 ticks apart, with keyframes at packets 0 and 3.
  MuxJob job{{video}, packets_for(video, 6, 5, [](std::size_t i) { return i % 3 == 0; })};
  // Packet 1 keeps dts 5 and gets pts 15, a 10-tick offset, which is written as 10 * factor.
  job.packets[1].pts += 10;  // a composition offset
  auto layout = mux_and_check(job);
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->tracks.size(), 1u);
  EXPECT_EQ(layout->tracks[0].timescale, timescale);
  const auto samples = samples_by_track(*layout)[1];
  ASSERT_EQ(samples.size(), job.packets.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // With 1001/30000, packet 2's dts of 10 ticks must be written as 10010 and its 5-tick duration
    // as 5005.
    EXPECT_EQ(samples[i].decode_time, static_cast<std::uint64_t>(job.packets[i].dts * factor)) << i;
    EXPECT_EQ(samples[i].sample.duration, 5 * factor) << i;
    EXPECT_EQ(samples[i].sample.composition_offset,
              (job.packets[i].pts - job.packets[i].dts) * factor)
        << i;
  }
}

INSTANTIATE_TEST_SUITE_P(TimeBases, MuxerTimescaleTest,
                         ::testing::Values(TimescaleCase{1, 90000, 90000, 1},
                                           TimescaleCase{2, 90000, 45000, 1},
                                           TimescaleCase{1001, 30000, 30000, 1001},
                                           TimescaleCase{3, 1000, 1000, 3},
                                           TimescaleCase{1000, 1000, 1, 1}),
                         [](const auto& info) {
                           // Names the instance by its time base, for example 1001_over_30000.
                           return std::to_string(info.param.num) + "_over_" +
                                  std::to_string(info.param.den);
                         });

// Durations: the step to the next packet (at least 1), also from a
// fragment's last sample to the first of the next; only the file's last
// sample, closed by flush, keeps its own duration or, without one, the one
// before it.
TEST(MuxerTiming, SampleDurationsFollowTheDecodeTimes) {
  const MuxTrack video = h264_track(0);
  // Keyframes at packets 0 and 4 split the seven packets into fragments of 4 and 3.
  MuxJob job{{video}, packets_for(video, 7, 3000, [](std::size_t i) { return i == 0 || i == 4; })};
  // Packets 2 and 3 share decode time 6500.
  const std::int64_t dts[] = {0, 3000, 6500, 6500, 9000, 12000, 15000};
  // The last three packets carry no duration.
  const std::int64_t duration[] = {3000, 3000, 3000, 3000, 0, 0, 0};
  for (std::size_t i = 0; i < job.packets.size(); ++i) {
    job.packets[i].dts = dts[i];
    job.packets[i].pts = dts[i];
    job.packets[i].duration = duration[i];
  }
  // Packet 3 keeps decode time 6500 but presents at 6501, one tick after packet 2.
  job.packets[3].pts = 6501;
  auto bytes = remux_to_fmp4(job);
  ASSERT_TRUE(bytes) << bytes.error();
  auto layout = read_mp4_layout(*bytes);
  ASSERT_TRUE(layout) << layout.error();
  // The keyframe at packet 4 still cuts there.
  EXPECT_EQ(fragment_sizes(*layout, 1), (std::vector<std::size_t>{4, 3}));
  const auto samples = samples_by_track(*layout);
  ASSERT_TRUE(samples.contains(1));
  // Traced: 3000 - 0 = 3000, 6500 - 3000 = 3500, 6500 - 6500 = 0, raised to 1, 9000 - 6500 = 2500,
  // then 3000 and 3000. The last sample's own duration is 0, so it takes the 3000 before it.
  std::vector<std::uint32_t> durations;
  for (const auto& s : samples.at(1)) durations.push_back(s.sample.duration);
  // 6500 -> 6500 lasts 1; the fragment's last lasts until the next
  // fragment's 9000, not its packet's 3000; the file's last has none and
  // takes the one before.
  EXPECT_EQ(durations, (std::vector<std::uint32_t>{3000, 3500, 1, 2500, 3000, 3000, 3000}));
}

// B-frames with a negative first decode time: the whole track moves by one
// constant so that decode times start at 0 and presentation times keep their
// distance to them; fragments follow one another without overlapping.
TEST(MuxerTiming, NegativeFirstDecodeTimeShiftsTheTrack) {
  const MuxTrack video = h264_track(0);
  // Presentation order I P B B, decode order I P B B with a two-frame delay.
  const std::int64_t pts_in_frames[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11};
  // Thirteen packets from dts -6000, 3000 apart, with keyframes at packets 0 and 7, making two
  // fragments.
  MuxJob job{{video},
             packets_for(
                 video, 13, 3000, [](std::size_t i) { return i % 7 == 0; }, -6000)};
  // Packet 0 gets pts 0 against dts -6000. After the shift of 6000, its decode time is 0 and its
  // presentation time 6000, so the composition offset stays 6000.
  for (std::size_t i = 0; i < job.packets.size(); ++i) job.packets[i].pts = 3000 * pts_in_frames[i];
  auto layout = mux_and_check(job);
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->fragments.size(), 2u);
  const auto& first = layout->fragments[0];
  const auto& second = layout->fragments[1];
  // The shift brings the first fragment's tfdt to exactly 0.
  EXPECT_EQ(first.decode_time, 0u);
  // The second fragment begins no earlier than the first one's tfdt plus the sum of its durations.
  EXPECT_GE(*second.decode_time, *first.decode_time + first.total_duration());
  const auto samples = samples_by_track(*layout)[1];
  ASSERT_EQ(samples.size(), job.packets.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Every sample moves by the same 6000, the negated first dts.
    EXPECT_EQ(static_cast<std::int64_t>(samples[i].decode_time), job.packets[i].dts + 6000) << i;
    // Decode time plus composition offset must give the packet's pts, moved by the same 6000.
    EXPECT_EQ(
        static_cast<std::int64_t>(samples[i].decode_time) + samples[i].sample.composition_offset,
        job.packets[i].pts + 6000)
        << i;
  }
}

// ---- Payloads -------------------------------------------------------------------

// With an avcC given, samples are length-prefixed already, even when their
// first length reads like a start code.
TEST(MuxerPayloads, LengthPrefixedSamplesThatLookLikeStartCodesAreKept) {
  const MuxTrack video = h264_track(0);
  // A prefix followed by `length` bytes of one NAL unit.
  auto nal = [](std::uint32_t length, std::uint8_t header) {
    Bytes out{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
              static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), header};
    // For nal(1, 0x65) this gives 00 00 00 01 65, five bytes with no padding.
    out.resize(4 + length, 0x01);
    return out;
  };
  std::vector<Bytes> samples = {
      nal(1, 0x65),      // 00 00 00 01 65
      nal(0x105, 0x41),  // 00 00 01 05 ...
      nal(0x100, 0x41),  // 00 00 01 00 ...
      nal(0x1FF, 0x01),  // 00 00 01 FF 01 ...
  };
  // Appended to sample 2, which then holds two NAL units; the second one's length prefix reads as
  // a 4-byte start code.
  const Bytes second = nal(1, 0x41);  // two NAL units: 00 00 00 01 after the first
  samples[2].insert(samples[2].end(), second.begin(), second.end());
  MuxJob job{{video}, packets_for(video, samples.size(), 3000, first_only)};
  // Only the payloads are replaced; times and keyframe flags stay as packets_for made them.
  for (std::size_t i = 0; i < samples.size(); ++i) job.packets[i].data = samples[i];
  auto bytes = remux_to_fmp4(job);
  ASSERT_TRUE(bytes) << bytes.error();
  auto layout = checked_layout(*bytes);
  ASSERT_TRUE(layout) << layout.error();
  const auto laid_out = samples_by_track(*layout)[1];
  ASSERT_EQ(laid_out.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Each sample must keep its size and, at its file offset, every byte it was given. None is
    // rewritten as if it were a start code.
    ASSERT_EQ(laid_out[i].sample.size, samples[i].size()) << "sample " << i;
    const auto begin = bytes->begin() + static_cast<std::ptrdiff_t>(laid_out[i].file_offset);
    EXPECT_TRUE(std::equal(samples[i].begin(), samples[i].end(), begin)) << "sample " << i;
  }
}

// ---- The layout check itself -------------------------------------------------------

// The checks every output above goes through notice each kind of break.
struct Breakage {
  // The test's trace label.
  const char* name;
  // The path to the box to break, inside the second moof.
  std::vector<std::string_view> path;  // in the second moof
  // Which byte of that box's payload is raised by one.
  std::size_t offset;                  // into the box payload
};

TEST(MuxerLayoutCheck, NoticesBrokenFiles) {
  const MuxTrack video = h264_track(0);
  // Keyframes at packets 0 and 3 make two fragments, so a second moof exists.
  const MuxJob job{{video}, packets_for(video, 6, 3000, [](std::size_t i) { return i % 3 == 0; })};
  auto good = remux_to_fmp4(job);
  ASSERT_TRUE(good) << good.error();
  // The untouched output must pass, or a failure below would prove nothing.
  ASSERT_TRUE(checked_layout(*good));
  constexpr std::string_view kMoof[] = {"moof"};
  // Index 1 picks the second moof.
  auto second = find_box(*good, kMoof, 1);
  ASSERT_TRUE(second) << second.error();
  // Each full box begins with 4 bytes of version and flags. In mfhd the sequence number fills
  // bytes 4 to 7. In tfdt, byte 7 lies inside the decode time whether it is 4 or 8 bytes. In trun
  // the sample count takes bytes 4 to 7 and the data offset bytes 8 to 11.
  const Breakage breakages[] = {
      {"sequence_number", {"mfhd"}, 7},       // low byte of the number
      {"decode_time", {"traf", "tfdt"}, 7},   // a byte of a version 0 or 1 time
      {"data_offset", {"traf", "trun"}, 11},  // low byte of the data offset
  };
  for (const auto& breakage : breakages) {
    SCOPED_TRACE(breakage.name);
    // Each break starts again from a copy of the good file, so only one field is wrong at a time.
    Bytes broken = *good;
    auto box = find_box(std::span<const std::uint8_t>(broken).subspan(second->payload_offset(),
                                                                      second->payload_size()),
                        breakage.path);
    ASSERT_TRUE(box) << box.error();
    // The box's offset is relative to the moof payload, so both offsets are added to reach the
    // byte in the file.
    ++broken[second->payload_offset() + box->payload_offset() + breakage.offset];
    // Raising the byte by one must be enough for checked_layout to refuse the file.
    EXPECT_FALSE(checked_layout(broken));
  }
  // The last sample's last byte cut off, with the mdat's size to match.
  Bytes cut = *good;
  // Cutting the file's last byte cuts the last byte of the last sample.
  cut.resize(cut.size() - 1);
  auto top = boxes_in(*good, 0, good->size());
  ASSERT_TRUE(top) << top.error();
  // The mdat is the last top-level box.
  const BoxSpan& mdat = top->back();
  ASSERT_EQ(mdat.type, "mdat");
  // The 32-bit size is rewritten big-endian, one less, so the boxes still parse end to end and
  // only the samples run past the mdat.
  std::uint32_t size = static_cast<std::uint32_t>(mdat.size - 1);
  for (int i = 0; i < 4; ++i)
    cut[mdat.offset + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  // A file that parses but lacks a sample's last byte must still be refused.
  EXPECT_FALSE(checked_layout(cut)) << "an mdat one byte short of its samples";
}

// ---- Configuration taken from the packets (ffmpeg-made sources) ----------------

class MuxerHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body.
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
  }

  // One stream of a made source as ffmpeg's demuxer gives it.
  FfmpegTrack track_of(const std::filesystem::path& source, const char* select,
                       std::uint32_t track_id) {
    // On failure, track_of records the error and returns an empty FfmpegTrack. The tests' own
    // ASSERTs on its packets then stop the run.
    auto report = ffprobe_report(source, kTrackStreamFields);
    if (!report) {
      ADD_FAILURE() << report.error();
      return {};
    }
    // dir_ is handed to ffmpeg_track as its working directory.
    auto track = ffmpeg_track(source, *report, dir_, select, track_id);
    if (!track) {
      ADD_FAILURE() << track.error();
      return {};
    }
    return std::move(*track);
  }

  // The temporary directory of one test, for ffmpeg's files and the remuxed outputs.
  TempDir dir_;
};

// Raw AAC frames and no AudioSpecificConfig: the sample entry is built from
// the track's rate and channel count.
TEST_F(MuxerHeaderTest, AacWithoutConfigurationTakesTheTrackRateAndChannels) {
  const auto& source =
      made_by_ffmpeg("api_aac_mono.m4a",
                     {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=0.5",
                      "-ac", "1", "-c:a", "aac", "-b:a", "48k"});
  ASSERT_TRUE(source) << source.error();
  FfmpegTrack audio = track_of(*source, "a:0", 0);
  ASSERT_FALSE(audio.packets.empty());
  // Mono 48 kHz as made, so the values checked in the written file cannot have come from
  // kAacConfig's stereo.
  ASSERT_EQ(audio.track.sample_rate, 48000u);
  ASSERT_EQ(audio.track.channels, 1u);
  // With no AudioSpecificConfig given, the muxer has to build one.
  ASSERT_TRUE(audio.track.codec_config.empty());
  // An ADTS header starts with the byte 0xFF.
  ASSERT_NE(audio.packets.front().data.front(), 0xFF) << "the packets should carry no ADTS header";
  const MuxJob job = interleave({audio});
  auto bytes = remux_to_fmp4(job);
  ASSERT_TRUE(bytes) << bytes.error();
  // checked_layout must accept the file before ffprobe reads it.
  ASSERT_TRUE(checked_layout(*bytes));
  const auto path = dir_.file("aac_mono.mp4");
  ASSERT_TRUE(write_file(path, *bytes));
  // ffprobe must read the rate and channel count the muxer wrote into the sample entry.
  auto fields = ffprobe_stream(path, "codec_name,sample_rate,channels", "a:0");
  ASSERT_TRUE(fields) << fields.error();
  EXPECT_EQ((*fields)["codec_name"], "aac");
  EXPECT_EQ((*fields)["sample_rate"], "48000");
  EXPECT_EQ((*fields)["channels"], "1");
  auto ours = decode_streams(path, {"a:0"});
  auto theirs = decode_streams(*source, {"a:0"});
  ASSERT_TRUE(ours) << ours.error();
  ASSERT_TRUE(theirs) << theirs.error();
  EXPECT_EQ(ours->errors, "");
  // The decoded audio must hash the same as the decoded source.
  EXPECT_EQ(ours->hashes, theirs->hashes);
}

// The NAL units of an Annex B access unit with the given type (low 5 bits).
std::vector<Bytes> h264_nal_units(const Bytes& access_unit, std::uint8_t type) {
  std::vector<Bytes> units;
  std::vector<std::size_t> starts;
  // Looks for 00 00 01. A 4-byte start code, 00 00 00 01, is found at its last three bytes.
  for (std::size_t i = 0; i + 3 <= access_unit.size(); ++i) {
    if (access_unit[i] == 0 && access_unit[i + 1] == 0 && access_unit[i + 2] == 1) {
      starts.push_back(i + 3);
    }
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // A unit ends where the next start code begins, or at the end of the access unit.
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : access_unit.size();
    while (k + 1 < starts.size() && end > starts[k] && access_unit[end - 1] == 0) --end;
    // The NAL type is the low 5 bits of the byte after the start code: 7 picks SPS units and 8 PPS
    // units.
    if ((access_unit[starts[k]] & 0x1F) == type) {
      units.emplace_back(access_unit.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                         access_unit.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  return units;
}

struct ParameterSets {
  std::vector<Bytes> sps;
  std::vector<Bytes> pps;
};

// The SPS and PPS lists of an avcC payload.
std::expected<ParameterSets, std::string> avcc_parameter_sets(std::span<const std::uint8_t> avcc) {
  ParameterSets sets;
  // Reading begins at byte 5, whose low 5 bits count the SPS entries.
  std::size_t at = 5;
  auto read_list = [&](std::size_t count, std::vector<Bytes>& into) -> bool {
    for (std::size_t i = 0; i < count; ++i) {
      // Written as size - at so the check cannot overflow. `at` is only moved past bytes already
      // checked, so it never exceeds the size.
      if (avcc.size() - at < 2) return false;
      // Each entry has a 16-bit big-endian length.
      const std::size_t length = std::size_t{avcc[at]} << 8 | avcc[at + 1];
      at += 2;
      if (avcc.size() - at < length) return false;
      into.emplace_back(avcc.begin() + static_cast<std::ptrdiff_t>(at),
                        avcc.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
    }
    return true;
  };
  // Needs version 1 and at least six bytes, so that byte 5 exists.
  if (avcc.size() < 6 || avcc[0] != 1) return std::unexpected("not an avcC version 1");
  const std::size_t sps_count = avcc[at++] & 0x1F;
  // After the SPS list, one byte must still be left for the PPS count.
  if (!read_list(sps_count, sets.sps) || at >= avcc.size()) {
    return std::unexpected("avcC SPS list cut short");
  }
  // The PPS count takes the whole byte.
  const std::size_t pps_count = avcc[at++];
  if (!read_list(pps_count, sets.pps)) return std::unexpected("avcC PPS list cut short");
  return sets;
}

// The H.264 track has no configuration and the audio track's packets come
// first: nothing is written until the first H.264 packet, whose SPS and PPS
// make the avcC; the held audio fragments follow the header.
TEST_F(MuxerHeaderTest, H264ConfigurationComesFromItsFirstPacketWhileAnotherTrackLeads) {
  if (!ffmpeg_has_encoder("libx264")) GTEST_SKIP() << "this ffmpeg has no libx264";
  const auto& source = made_by_ffmpeg(
      "api_h264_aac.ts",
      {"-f",       "lavfi",   "-i",      "testsrc2=size=64x48:rate=30:duration=0.5",
       "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000:duration=0.5",
       "-map",     "0:v",     "-map",    "1:a",
       "-c:v",     "libx264", "-preset", "ultrafast",
       "-bf",      "2",       "-g",      "10",
       "-pix_fmt", "yuv420p", "-c:a",    "aac",
       "-ac",      "1"});
  ASSERT_TRUE(source) << source.error();
  FfmpegTrack video = track_of(*source, "v:0", 0);
  FfmpegTrack audio = track_of(*source, "a:0", 1);
  ASSERT_FALSE(video.packets.empty());
  ASSERT_GT(audio.packets.size(), 8u);
  const Bytes& first = video.packets.front().data;
  ASSERT_TRUE(video.packets.front().keyframe);
  const auto sps = h264_nal_units(first, 7);
  const auto pps = h264_nal_units(first, 8);
  ASSERT_EQ(sps.size(), 1u) << "the first access unit should carry the SPS";
  ASSERT_EQ(pps.size(), 1u) << "the first access unit should carry the PPS";

  // A batch of 4, so the audio fills fragments long before any video arrives.
  MuxerPtr muxer(vantorel_muxer_create_with_fragment_batch(4));
  ASSERT_NE(muxer, nullptr);
  ASSERT_EQ(add_track(muxer.get(), video.track), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(add_track(muxer.get(), audio.track), VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_muxer_begin(muxer.get()), VANTOREL_CONTAINER_OK);
  // Every audio packet goes in first. Until the H.264 track has a packet, nothing may come out.
  for (const auto& packet : audio.packets) {
    ASSERT_EQ(push_packet(muxer.get(), packet), VANTOREL_CONTAINER_OK);
    ASSERT_TRUE(polled(muxer.get()).empty()) << "written before the H.264 track had a packet";
  }
  Bytes bytes;
  // Output is gathered after each video push. The header and the held audio fragments follow the
  // first video packet.
  for (const auto& packet : video.packets) {
    ASSERT_EQ(push_packet(muxer.get(), packet), VANTOREL_CONTAINER_OK);
    const Bytes part = polled(muxer.get());
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  ASSERT_EQ(vantorel_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  const Bytes rest = polled(muxer.get());
  bytes.insert(bytes.end(), rest.begin(), rest.end());

  auto layout = checked_layout(bytes);
  ASSERT_TRUE(layout) << layout.error();
  // The first fragment in the file is the audio's, track_ID 2 for id 1.
  EXPECT_EQ(layout->fragments.front().track_ID, 2u) << "the held audio fragment comes first";
  // Where the avcC sits under the H.264 track's sample entry.
  constexpr std::string_view kAvcC[] = {"moov", "trak", "mdia", "minf",
                                        "stbl", "stsd", "avc1", "avcC"};
  auto avcc = find_box(bytes, kAvcC);
  ASSERT_TRUE(avcc) << avcc.error();
  auto sets = avcc_parameter_sets(
      std::span<const std::uint8_t>(bytes).subspan(avcc->payload_offset(), avcc->payload_size()));
  ASSERT_TRUE(sets) << sets.error();
  // The avcC's SPS and PPS must equal, byte for byte, those in the first access unit.
  EXPECT_EQ(sets->sps, sps);
  EXPECT_EQ(sets->pps, pps);

  const auto path = dir_.file("h264_late.mp4");
  ASSERT_TRUE(write_file(path, bytes));
  // ffmpeg must decode both streams of the written file without error and with the same hashes as
  // the source.
  auto ours = decode_streams(path, {"v:0", "a:0"});
  auto theirs = decode_streams(*source, {"v:0", "a:0"});
  ASSERT_TRUE(ours) << ours.error();
  ASSERT_TRUE(theirs) << theirs.error();
  EXPECT_EQ(ours->errors, "");
  EXPECT_EQ(ours->hashes, theirs->hashes);
}

}  // namespace
}  // namespace vantorel::test
