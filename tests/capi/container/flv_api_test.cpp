// The FLV handles through their exported functions: argument checks and
// their order, the poll convention, the poisoned state and the muxer's
// statuses and hand-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capi/container/flv_handles.h"
#include "container/flv/flv_test_tags.h"
#include "support/byte_queue_access.h"
#include "support/family_demux.h"
#include "support/flv_handles.h"
#include "vantorel/container.h"

namespace vantorel {

// Reaches into a demuxer handle to break its input's invariant, so that the
// next call meets a real fault inside the library.
struct FlvReaderTestAccess {
  // The queue is returned by reference, so corrupting it changes the live handle itself and not a
  // copy.
  static ByteQueue& input(FlvReader& r) { return r.input_; }
};
struct FlvDemuxerTestAccess {
  static void break_input(vantorel_flv_demuxer* h) {
    // std::get throws std::bad_variant_access if the handle holds anything other than an
    // FlvDemuxer.
    auto& demuxer = std::get<FlvDemuxer>(h->object);
    ByteQueueTestAccess::corrupt(FlvReaderTestAccess::input(demuxer.reader_));
  }
};

namespace {

using test::flv_concat;
using test::flv_file_header;
using test::flv_tag;
using Bytes = std::vector<uint8_t>;

using DemuxerPtr = test::FlvDemuxerPtr;
using MuxerPtr = test::FlvMuxerPtr;

DemuxerPtr make_demuxer() { return DemuxerPtr(vantorel_flv_demuxer_create()); }

// A muxer whose header has been written (and released).
MuxerPtr make_muxer() {
  // The header is written with both the audio and video flags set. Its buffer is freed at once,
  // because the tests only need the muxer past that step.
  MuxerPtr m(vantorel_flv_muxer_create());
  uint8_t* data = nullptr;
  size_t length = 0;
  EXPECT_EQ(vantorel_flv_muxer_write_header(m.get(), true, true, &data, &length),
            VANTOREL_CONTAINER_OK);
  vantorel_buffer_free(data, length);
  return m;
}

vantorel_track_config track(vantorel_codec codec, const Bytes& config) {
  vantorel_track_config c{};
  c.codec = codec;
  // An empty config is passed as a null pointer with size 0. track_id and every other field stay
  // 0.
  c.codec_config = config.empty() ? nullptr : config.data();
  c.codec_config_size = config.size();
  return c;
}

vantorel_packet c_packet(uint32_t track_id, int64_t pts, int64_t dts, const Bytes& payload) {
  vantorel_packet p{};
  p.track_id = track_id;
  p.pts = pts;
  p.dts = dts;
  // Every packet made here is a keyframe with duration 0. The const_cast below exists only because
  // the record's data member is non-const.
  p.keyframe = 1;
  p.data = payload.empty() ? nullptr : const_cast<uint8_t*>(payload.data());
  p.size = payload.size();
  return p;
}

// push_packet's status and the bytes it handed out.
struct Pushed {
  vantorel_container_status status;
  Bytes bytes;
  // This is false only when the call reported length 0 but left a non-null pointer behind.
  bool null_when_empty = true;
};

Pushed push(vantorel_flv_muxer* m, const vantorel_packet& p) {
  // Both outputs start as sentinels. data points at itself, which is never a library buffer, so a
  // call that leaves it untouched while reporting length 0 shows up in null_when_empty.
  uint8_t* data = reinterpret_cast<uint8_t*>(&data);  // must be overwritten
  size_t length = 12345;
  Pushed out{vantorel_flv_muxer_push_packet(m, &p, &data, &length), {}};
  if (length != 0) out.bytes.assign(data, data + length);
  out.null_when_empty = length != 0 || data == nullptr;
  // The buffer is freed whatever the status was.
  vantorel_buffer_free(data, length);
  return out;
}

TEST(FlvDemuxerApi, PollDeliversPacketsAndStreamsThenClearsTheFlag) {
  auto d = make_demuxer();
  EXPECT_EQ(vantorel_flv_demuxer_stream_count(d.get()), 0u);
  // Type 8 tags are audio and type 9 are video. The first audio tag, at time 0, is the sequence
  // header whose bytes 12 10 become the stream's codec_private; the other tags are an audio frame
  // at 23, an empty audio frame at 46 and a video frame at 50.
  const auto bytes = flv_concat({flv_file_header(), flv_tag(8, 0, {0xAF, 0, 0x12, 0x10}),
                                 flv_tag(8, 23, {0xAF, 1, 0xA1, 0xA2}), flv_tag(8, 46, {0xAF, 1}),
                                 flv_tag(9, 50, {0x27, 1, 0, 0, 2, 0xB1})});
  ASSERT_EQ(vantorel_flv_demuxer_push_bytes(d.get(), bytes.data(), bytes.size()),
            VANTOREL_CONTAINER_OK);
  vantorel_packet packet{};
  bool ready = false;
  // The first packet is the one at 23, because the sequence header at 0 yields configuration, not
  // a packet.
  ASSERT_EQ(vantorel_flv_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.track_id, 1u);
  EXPECT_EQ(packet.pts, 23);
  ASSERT_EQ(packet.size, 2u);
  EXPECT_EQ(packet.data[0], 0xA1);
  vantorel_packet_free(&packet);

  ASSERT_EQ(vantorel_flv_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.data, nullptr);  // an empty AAC frame
  EXPECT_EQ(packet.size, 0u);
  EXPECT_EQ(packet.pts, 46);

  // The video tag's timestamp of 50 becomes the dts. pts comes out 2 later, and the frame is not
  // marked as a keyframe.
  ASSERT_EQ(vantorel_flv_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.track_id, 0u);
  EXPECT_EQ(packet.dts, 50);
  EXPECT_EQ(packet.pts, 52);
  EXPECT_EQ(packet.keyframe, 0);
  vantorel_packet_free(&packet);

  // After three packets the input is drained, and the poll must report nothing ready.
  test::expect_nothing_ready(test::kFlvDemuxer, d.get());

  // Streams are listed in the order they were first seen. Audio, track 1, comes first because its
  // tag came first, so a stream index is not a track id.
  ASSERT_EQ(vantorel_flv_demuxer_stream_count(d.get()), 2u);
  vantorel_stream_info info{};
  ASSERT_EQ(vantorel_flv_demuxer_stream_at(d.get(), 0, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.track_id, 1u);
  EXPECT_EQ(info.codec, VANTOREL_CODEC_AAC);
  EXPECT_EQ(info.time_base_num, 1u);
  EXPECT_EQ(info.time_base_den, 1000u);
  ASSERT_EQ(info.codec_private_size, 2u);
  EXPECT_EQ(info.codec_private[0], 0x12);
  vantorel_stream_info_free(&info);
  ASSERT_EQ(vantorel_flv_demuxer_stream_at(d.get(), 1, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.track_id, 0u);
  EXPECT_EQ(info.is_video, 1);
  EXPECT_EQ(info.codec_private, nullptr);  // no sequence header came first
  EXPECT_EQ(vantorel_flv_demuxer_stream_at(d.get(), 2, &info), VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

TEST(FlvDemuxerApi, ArgumentChecks) {
  auto d = make_demuxer();
  test::expect_fresh_argument_checks(test::kFlvDemuxer, d.get(), 'F');
}

TEST(FlvDemuxerApi, FaultPoisonsTheHandleButNotOthers) {
  auto d = make_demuxer();
  auto other = make_demuxer();
  const auto header = flv_file_header();
  ASSERT_EQ(vantorel_flv_demuxer_push_bytes(d.get(), header.data(), header.size()),
            VANTOREL_CONTAINER_OK);
  // The header is pushed first, so the poll meets the corrupted queue while it is reading tags.
  FlvDemuxerTestAccess::break_input(d.get());
  vantorel_packet packet{};
  bool ready = false;
  testing::internal::CaptureStderr();
  ASSERT_EQ(vantorel_flv_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_FAULT);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vantorel: fault"), std::string::npos);

  test::expect_poisoned_answers(test::kFlvDemuxer, d.get());
  // Closing a poisoned handle still goes through the normal deleter.
  d.reset();

  // The second handle shares no state with the poisoned one and demuxes normally.
  const auto bytes = flv_concat({header, flv_tag(8, 0, {0x2F, 1})});
  ASSERT_EQ(vantorel_flv_demuxer_push_bytes(other.get(), bytes.data(), bytes.size()),
            VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_flv_demuxer_poll_packet(other.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(ready);
  vantorel_packet_free(&packet);
}

TEST(FlvDemuxerApi, MalformedInputStopsPacketsButKeepsStreams) {
  auto d = make_demuxer();
  // The middle tag has a type byte that is neither audio nor video. Nothing from that tag on
  // yields a packet, including the valid audio tag after it.
  const auto bytes = flv_concat({flv_file_header(), flv_tag(8, 0, {0x2F, 1}),
                                 flv_tag(0x28, 0, {0x2F, 2}), flv_tag(8, 0, {0x2F, 3})});
  // The status is ignored here, because the test judges only by what the polls report.
  vantorel_flv_demuxer_push_bytes(d.get(), bytes.data(), bytes.size());
  vantorel_packet packet{};
  bool ready = false;
  ASSERT_EQ(vantorel_flv_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(ready);
  vantorel_packet_free(&packet);
  // Even fresh copies of a well-formed file, pushed after the stop, yield no packets.
  for (int i = 0; i < 3; ++i) {
    vantorel_flv_demuxer_push_bytes(d.get(), bytes.data(), bytes.size());
    ASSERT_EQ(vantorel_flv_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
    EXPECT_FALSE(ready);
  }
  // The reader holds no bytes after the stop, so input that arrives later is dropped rather than
  // buffered.
  EXPECT_EQ(std::get<FlvDemuxer>(d->object).reader().held_bytes(), 0u);
  // The stream found before the bad tag is kept.
  EXPECT_EQ(vantorel_flv_demuxer_stream_count(d.get()), 1u);
}

TEST(FlvMuxerApi, HeaderAndFirstPacket) {
  MuxerPtr m(vantorel_flv_muxer_create());
  ASSERT_NE(m, nullptr);
  // The sequence header's body is 25 bytes: the 20 config bytes plus 5 in front of them, as the
  // size checks below expect.
  const Bytes config(20, 0x01);
  const auto video = track(VANTOREL_CODEC_H264, config);
  ASSERT_EQ(vantorel_flv_muxer_add_video_track(m.get(), &video), VANTOREL_CONTAINER_OK);
  const Bytes payload{0xAA};
  // Before the file header: 5, nothing handed out.
  auto pushed = push(m.get(), c_packet(0, 40, 0, payload));
  EXPECT_EQ(pushed.status, VANTOREL_CONTAINER_FLV_MUX_ERROR);
  EXPECT_TRUE(pushed.bytes.empty());
  EXPECT_TRUE(pushed.null_when_empty);

  uint8_t* data = nullptr;
  size_t length = 0;
  ASSERT_EQ(vantorel_flv_muxer_write_header(m.get(), true, true, &data, &length),
            VANTOREL_CONTAINER_OK);
  // The header is 13 bytes long. Its exact bytes are fixed by the comparison that follows.
  ASSERT_EQ(length, 13u);
  EXPECT_EQ(Bytes(data, data + length),
            (Bytes{0x46, 0x4C, 0x56, 0x01, 0x05, 0, 0, 0, 0x09, 0, 0, 0, 0}));
  vantorel_buffer_free(data, length);

  pushed = push(m.get(), c_packet(0, 40, 0, payload));
  ASSERT_EQ(pushed.status, VANTOREL_CONTAINER_OK);
  // A 25-byte sequence-header tag, then the frame tag.
  ASSERT_EQ(pushed.bytes.size(), (11 + 25 + 4) + (11 + 6 + 4));
  // The tag header's three size bytes start at offset 1, so offset 3 is the low byte and holds 25.
  EXPECT_EQ(pushed.bytes[3], 25);
  // The frame tag starts at 40, so its body starts at 40 + 11 = 51. Its last three bytes before
  // the payload hold 0x28, which is 40: the pts of 40 minus the dts of 0.
  EXPECT_EQ(Bytes(pushed.bytes.begin() + 51, pushed.bytes.begin() + 56),
            (Bytes{0x17, 0x01, 0x00, 0x00, 0x28}));
}

TEST(FlvMuxerApi, Statuses) {
  auto m = make_muxer();
  const Bytes none;
  // HEVC, Opus and a codec number the library does not know are all refused when the track is
  // added.
  const auto hevc = track(VANTOREL_CODEC_HEVC, none);
  const auto opus = track(VANTOREL_CODEC_OPUS, none);
  const auto unknown = track(77, none);
  EXPECT_EQ(vantorel_flv_muxer_add_video_track(m.get(), &hevc),
            VANTOREL_CONTAINER_UNSUPPORTED_CODEC);
  EXPECT_EQ(vantorel_flv_muxer_add_audio_track(m.get(), &opus),
            VANTOREL_CONTAINER_UNSUPPORTED_CODEC);
  EXPECT_EQ(vantorel_flv_muxer_add_audio_track(m.get(), &unknown),
            VANTOREL_CONTAINER_UNSUPPORTED_CODEC);
  const Bytes payload{1};
  // No track exists yet, so track ids 0 and 1 are both unknown.
  EXPECT_EQ(push(m.get(), c_packet(0, 0, 0, payload)).status, VANTOREL_CONTAINER_NO_SUCH_TRACK);
  EXPECT_EQ(push(m.get(), c_packet(1, 0, 0, payload)).status, VANTOREL_CONTAINER_NO_SUCH_TRACK);
  const auto mp3 = track(VANTOREL_CODEC_MP3, none);
  ASSERT_EQ(vantorel_flv_muxer_add_audio_track(m.get(), &mp3), VANTOREL_CONTAINER_OK);
  // The MP3 config carries track_id 0, yet the pushes below show the audio track answering as
  // track 1, and track 2 as unknown.
  EXPECT_EQ(push(m.get(), c_packet(2, 0, 0, payload)).status, VANTOREL_CONTAINER_NO_SUCH_TRACK);
  auto pushed = push(m.get(), c_packet(1, 0, 0, payload));
  EXPECT_EQ(pushed.status, VANTOREL_CONTAINER_OK);
  // The body is 2 bytes: one byte in front of the one-byte payload.
  EXPECT_EQ(pushed.bytes.size(), 11u + 2 + 4);
  // An empty payload is a NULL pointer with length 0.
  EXPECT_EQ(push(m.get(), c_packet(1, 0, 0, none)).status, VANTOREL_CONTAINER_OK);
}

TEST(FlvMuxerApi, ArgumentChecksAndPoisonedHandle) {
  auto m = make_muxer();
  const Bytes payload{1};
  auto packet = c_packet(1, 0, 0, payload);
  uint8_t* data = nullptr;
  size_t length = 0;
  const auto aac = track(VANTOREL_CODEC_AAC, payload);
  // bad_config keeps size 1 with a null pointer, and bad_packet does the same with its data. That
  // pairing is what makes both invalid.
  auto bad_config = aac;
  bad_config.codec_config = nullptr;
  auto bad_packet = packet;
  bad_packet.data = nullptr;

  EXPECT_EQ(vantorel_flv_muxer_add_audio_track(nullptr, &aac), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_add_audio_track(m.get(), nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_add_video_track(m.get(), nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_add_audio_track(m.get(), &bad_config),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_write_header(nullptr, true, true, &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_write_header(m.get(), true, true, nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_write_header(m.get(), true, true, &data, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_push_packet(nullptr, &packet, &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_push_packet(m.get(), nullptr, &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_push_packet(m.get(), &packet, nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_push_packet(m.get(), &packet, &data, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_push_packet(m.get(), &bad_packet, &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // Closing a null handle is accepted.
  vantorel_flv_muxer_close(nullptr);

  // The flag is set directly on the handle, so the test needs no real fault to reach this state.
  m->poisoned = true;
  EXPECT_EQ(vantorel_flv_muxer_add_audio_track(m.get(), &aac), VANTOREL_CONTAINER_POISONED);
  // The mark is checked before the data, after the pointers.
  EXPECT_EQ(vantorel_flv_muxer_add_audio_track(m.get(), &bad_config), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_flv_muxer_add_audio_track(m.get(), nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_flv_muxer_write_header(m.get(), true, true, &data, &length),
            VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_flv_muxer_push_packet(m.get(), &bad_packet, &data, &length),
            VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_flv_muxer_push_packet(m.get(), &packet, nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

// A refused frame leaves the sequence header due: the next packet of the
// track still carries it.
TEST(FlvMuxerApi, RefusedFrameKeepsTheSequenceHeaderDue) {
  auto m = make_muxer();
  const Bytes config{0x12, 0x10};
  const auto aac = track(VANTOREL_CODEC_AAC, config);
  ASSERT_EQ(vantorel_flv_muxer_add_audio_track(m.get(), &aac), VANTOREL_CONTAINER_OK);
  // An AAC frame tag's body is the payload plus 2 bytes, as the size of the later frame tag shows.
  // 2^24 - 2 + 2 = 2^24 is one more than a 24-bit size field can hold.
  const Bytes too_large((std::size_t{1} << 24) - 2);
  auto pushed = push(m.get(), c_packet(1, 0, 0, too_large));
  EXPECT_EQ(pushed.status, VANTOREL_CONTAINER_FLV_MUX_ERROR);
  EXPECT_TRUE(pushed.bytes.empty());
  EXPECT_TRUE(pushed.null_when_empty);
  const Bytes payload{0xA1};
  pushed = push(m.get(), c_packet(1, 0, 0, payload));
  ASSERT_EQ(pushed.status, VANTOREL_CONTAINER_OK);
  // The sequence header's body is 4 bytes, 2 in front of the 2-byte config, followed by the
  // frame's body of 2 + 1 = 3 bytes.
  ASSERT_EQ(pushed.bytes.size(), (11 + 4 + 4) + (11 + 3 + 4));
  // The bytes at 11 to 14 are the sequence header's body: its two leading bytes, then the config
  // 12 10.
  EXPECT_EQ(Bytes(pushed.bytes.begin() + 11, pushed.bytes.begin() + 15),
            (Bytes{0xAF, 0x00, 0x12, 0x10}));
}

}  // namespace
}  // namespace vantorel
