// The MP3 handles through their exported functions: argument checks and
// their order, the poll convention, the poisoned state, the configuration
// record and the muxer's statuses.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "capi/container/mp3_handles.h"
#include "container/mp3/mp3_test_frames.h"
#include "support/byte_queue_access.h"
#include "support/family_demux.h"
#include "support/mp3_handles.h"
#include "vantorel/container.h"

namespace vantorel {

// Reaches into a demuxer handle to break its input's invariant, so that the
// next call meets a real fault inside the library.
struct Mp3FrameReaderTestAccess {
  // Hands out a reference to the reader's private input queue, so break_input can corrupt it in
  // place.
  static ByteQueue& input(Mp3FrameReader& r) { return r.input_; }
};
struct Mp3DemuxerTestAccess {
  // std::get throws if the handle's variant does not hold an Mp3Demuxer. Corrupting the reader's
  // queue makes the next poll meet a fault inside the library instead of bad input.
  static void break_input(vantorel_mp3_demuxer* h) {
    auto& demuxer = std::get<Mp3Demuxer>(h->object);
    ByteQueueTestAccess::corrupt(Mp3FrameReaderTestAccess::input(demuxer.reader_));
  }
};

namespace {

using test::concat;
using test::mp3_frame;
using DemuxerPtr = test::Mp3DemuxerPtr;
using MuxerPtr = test::Mp3MuxerPtr;

// These asserts pin the C config struct to 16 bytes, with four fields at 4-byte offsets. The
// brace-initialised cases below rely on that order: version, bitrate, a middle member set to {},
// sample rate, channel mode.
static_assert(sizeof(vantorel_mp3_muxer_config) == 16);
static_assert(offsetof(vantorel_mp3_muxer_config, version) == 0);
static_assert(offsetof(vantorel_mp3_muxer_config, bitrate_kbps) == 4);
static_assert(offsetof(vantorel_mp3_muxer_config, sample_rate) == 8);
static_assert(offsetof(vantorel_mp3_muxer_config, channel_mode) == 12);

DemuxerPtr make_demuxer() { return DemuxerPtr(vantorel_mp3_demuxer_create()); }

// The ASSERT ends only this helper on failure, so callers carry on; they use the result of the
// polls that follow.
void push(vantorel_mp3_demuxer* d, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(vantorel_mp3_demuxer_push_bytes(d, bytes.data(), bytes.size()), VANTOREL_CONTAINER_OK);
}

TEST(Mp3DemuxerApi, PollDeliversPacketsThenClearsTheFlag) {
  auto d = make_demuxer();
  ASSERT_NE(d, nullptr);
  // The first frame is unpadded and the second is padded. At 128 kbps and 44100 Hz, that gives
  // payloads of 413 and 414 bytes once the 4-byte header is left out.
  const auto bytes = concat({mp3_frame({.first_payload_byte = 9}), mp3_frame({.padding = true})});
  push(d.get(), bytes);
  vantorel_packet packet{};
  bool ready = false;
  ASSERT_EQ(vantorel_mp3_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.size, 413u);
  // The packet is the first frame's bytes after its 4-byte header.
  EXPECT_EQ(std::memcmp(packet.data, bytes.data() + 4, 413), 0);
  EXPECT_EQ(packet.pts, 0);
  vantorel_packet_free(&packet);

  ASSERT_EQ(vantorel_mp3_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.size, 414u);
  // 1152 samples is one MPEG-1 Layer III frame, so the second packet starts there in the 1/44100
  // time base checked below.
  EXPECT_EQ(packet.pts, 1152);
  EXPECT_EQ(packet.dts, 1152);
  EXPECT_EQ(packet.duration, 1152);
  EXPECT_EQ(packet.keyframe, 1);
  EXPECT_EQ(packet.discard, 0);
  vantorel_packet_free(&packet);

  // Both frames have been handed out, so a further poll must report nothing ready.
  test::expect_nothing_ready(test::kMp3Demuxer, d.get());

  vantorel_stream_info info{};
  ASSERT_EQ(vantorel_mp3_demuxer_stream_count(d.get()), 1u);
  ASSERT_EQ(vantorel_mp3_demuxer_stream_at(d.get(), 0, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.codec, VANTOREL_CODEC_MP3);
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.time_base_num, 1u);
  EXPECT_EQ(info.time_base_den, 44100u);
  EXPECT_EQ(info.is_video, 0);
  EXPECT_EQ(info.codec_private, nullptr);
  EXPECT_EQ(info.codec_private_size, 0u);
}

TEST(Mp3DemuxerApi, ArgumentChecks) {
  auto d = make_demuxer();
  test::expect_fresh_argument_checks(test::kMp3Demuxer, d.get(), 0xFF);
  vantorel_packet packet{};
  vantorel_stream_info info{};
  bool ready = false;
  push(d.get(), mp3_frame());
  ASSERT_EQ(vantorel_mp3_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  vantorel_packet_free(&packet);
  // Only one stream exists after the first frame, so index 1 is out of range.
  EXPECT_EQ(vantorel_mp3_demuxer_stream_at(d.get(), 1, &info), VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

TEST(Mp3DemuxerApi, FaultPoisonsTheHandleButNotOthers) {
  auto d = make_demuxer();
  auto other = make_demuxer();
  push(d.get(), mp3_frame());
  vantorel_packet packet{};
  bool ready = false;
  ASSERT_EQ(vantorel_mp3_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  vantorel_packet_free(&packet);

  // The handle must first poll cleanly once, so the fault reported next comes from the broken
  // queue and not from setup.
  Mp3DemuxerTestAccess::break_input(d.get());
  testing::internal::CaptureStderr();
  EXPECT_EQ(vantorel_mp3_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_FAULT);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vantorel: fault"), std::string::npos);

  test::expect_poisoned_answers(test::kMp3Demuxer, d.get());
  // Even on a poisoned handle, stream_at with a null output answers INVALID_ARGUMENT.
  EXPECT_EQ(vantorel_mp3_demuxer_stream_at(d.get(), 0, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // Closing goes through the poisoned handle's normal path.
  d.reset();  // close releases a poisoned handle (ASan checks nothing leaks)

  // A second handle made before the fault still demuxes, so the poisoned state belongs to one
  // handle and is not global.
  push(other.get(), mp3_frame());
  ASSERT_EQ(vantorel_mp3_demuxer_poll_packet(other.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(ready);
  vantorel_packet_free(&packet);
}

TEST(Mp3DemuxerApi, MalformedInputStopsPacketsAndIsNotStored) {
  auto d = make_demuxer();
  const auto bytes =
      concat({mp3_frame({.version_bits = 0b10, .bitrate_index = 8, .channel_mode = 3}),
              mp3_frame({.layer_bits = 0b10, .frame_length = 417}), mp3_frame()});
  push(d.get(), bytes);
  vantorel_packet packet{};
  bool ready = false;
  ASSERT_EQ(vantorel_mp3_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(ready);
  vantorel_packet_free(&packet);
  for (int i = 0; i < 3; ++i) {
    push(d.get(), mp3_frame());
    ASSERT_EQ(vantorel_mp3_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
    EXPECT_FALSE(ready);
  }
  EXPECT_EQ(std::get<Mp3Demuxer>(d->object).reader().held_bytes(), 0u);
  EXPECT_EQ(vantorel_mp3_demuxer_stream_count(d.get()), 1u);
  vantorel_stream_info info{};
  ASSERT_EQ(vantorel_mp3_demuxer_stream_at(d.get(), 0, &info), VANTOREL_CONTAINER_OK);
  // The stream info keeps the values from the one good frame that came before the malformed one.
  EXPECT_EQ(info.sample_rate, 22050u);
  EXPECT_EQ(info.channels, 1);
}

TEST(Mp3DemuxerApi, MemoryStaysBelowOneFramePlusOnePush) {
  std::vector<uint8_t> stream;
  for (int i = 0; i < 4000; ++i) {
    // Bitrate indexes cycle through 1 to 14 and every third frame is padded, so frame lengths keep
    // changing across the push boundaries.
    const auto f = mp3_frame({.bitrate_index = uint8_t(1 + i % 14), .padding = i % 3 == 0});
    stream.insert(stream.end(), f.begin(), f.end());
  }
  constexpr std::size_t kPush = 64 * 1024;
  std::size_t most_held = 0;
  const auto run =
      test::demux_in_chunks(test::kMp3Demuxer, stream, kPush, [&](vantorel_mp3_demuxer* d) {
        most_held = std::max(most_held, std::get<Mp3Demuxer>(d->object).reader().held_bytes());
      });
  EXPECT_EQ(run.packets.size(), 4000u);
  // 1441 is 144000*320/32000 + 1, the longest padded MPEG-1 frame by the length formula in
  // frame_for. The reader may hold one push plus at most one partial frame.
  EXPECT_LE(most_held, kPush + 1441);
}

MuxerPtr make_muxer(vantorel_mp3_muxer_config config) {
  // The config is taken by value; its address is only used during the create call.
  return MuxerPtr(vantorel_mp3_muxer_create(&config));
}

TEST(Mp3MuxerApi, CreateRefusesWhatTheVersionHasNot) {
  struct Case {
    const char* name;
    vantorel_mp3_muxer_config config;
    bool made;
  };
  // Version 0 is MPEG-1, 1 is MPEG-2, 2 is MPEG-2.5. 8 kbps is not an MPEG-1 rate and 44100 Hz is
  // not an MPEG-2 rate. Judging by 0x100 and 0x102, only the low byte of the version counts, and
  // the middle member may hold any bytes.
  const Case cases[] = {
      {"MPEG-1 128k 44100", {0, 128, {}, 44100, 1}, true},
      {"MPEG-1 with 8k", {0, 8, {}, 44100, 1}, false},
      {"MPEG-2 with 44100", {1, 64, {}, 44100, 1}, false},
      {"MPEG-2.5 8k 8000", {2, 8, {}, 8000, 3}, true},
      {"version 3", {3, 64, {}, 22050, 1}, false},
      {"version 200", {200, 8, {}, 8000, 1}, false},
      {"version 0x100 reads as MPEG-1", {0x100, 128, {}, 44100, 1}, true},
      {"version 0x102 reads as MPEG-2.5", {0x102, 8, {}, 8000, 1}, true},
      {"padding bytes are ignored", {0, 128, {0xAB, 0xCD}, 44100, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make_muxer(c.config) != nullptr, c.made);
  }
  EXPECT_EQ(vantorel_mp3_muxer_create(nullptr), nullptr);
}

TEST(Mp3MuxerApi, WriteFrameHandsOutOneWholeFrame) {
  // At 128 kbps and 44100 Hz the frame is 144000*128/44100 = 417 bytes, so payloads of 413
  // unpadded or 414 padded fill it exactly.
  auto m = make_muxer({0, 128, {}, 44100, 0x1FF});  // only the low bits of the mode count
  ASSERT_NE(m, nullptr);
  for (bool padding : {false, true}) {
    const std::vector<uint8_t> payload(padding ? 414 : 413, 0x21);
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(vantorel_mp3_muxer_write_frame(m.get(), payload.data(), payload.size(), padding,
                                             &data, &length),
              VANTOREL_CONTAINER_OK);
    ASSERT_EQ(length, payload.size() + 4);
    // The padded and unpadded headers differ only in the third byte.
    const uint8_t header[] = {0xFF, 0xFB, uint8_t(padding ? 0x92 : 0x90), 0xC4};
    EXPECT_EQ(std::memcmp(data, header, 4), 0);
    EXPECT_EQ(std::memcmp(data + 4, payload.data(), payload.size()), 0);
    // The muxer's buffer must go back through vantorel_buffer_free along with its length.
    vantorel_buffer_free(data, length);
  }
}

TEST(Mp3MuxerApi, StatusesInTheirOrder) {
  // MPEG-2 at 64 kbps and 22050 Hz gives 72000*64/22050 = 208 bytes. That leaves a 204-byte
  // payload unpadded and 205 with padding.
  auto m = make_muxer({1, 64, {}, 22050, 3});
  ASSERT_NE(m, nullptr);
  const std::vector<uint8_t> payload(205, 0);
  // Non-null garbage in both outputs shows that a refused write resets them to null and zero.
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  size_t length = 99;
  // Wrong length: the empty run is handed out.
  EXPECT_EQ(vantorel_mp3_muxer_write_frame(m.get(), payload.data(), 205, false, &data, &length),
            VANTOREL_CONTAINER_MP3_PAYLOAD_LENGTH_MISMATCH);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  // A null payload with length 0 is judged on its length, so it reports a mismatch rather than
  // INVALID_ARGUMENT.
  EXPECT_EQ(vantorel_mp3_muxer_write_frame(m.get(), nullptr, 0, false, &data, &length),
            VANTOREL_CONTAINER_MP3_PAYLOAD_LENGTH_MISMATCH);
  EXPECT_EQ(vantorel_mp3_muxer_write_frame(m.get(), payload.data(), 205, true, &data, &length),
            VANTOREL_CONTAINER_OK);
  vantorel_buffer_free(data, length);

  EXPECT_EQ(vantorel_mp3_muxer_write_frame(nullptr, payload.data(), 204, false, &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_mp3_muxer_write_frame(m.get(), payload.data(), 204, false, nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_mp3_muxer_write_frame(m.get(), payload.data(), 204, false, &data, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_mp3_muxer_write_frame(m.get(), nullptr, 204, false, &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);

  // Sets the flag the fault handler would set, without causing a real fault.
  m->poisoned = true;  // as the fault trap leaves it
  EXPECT_EQ(vantorel_mp3_muxer_write_frame(m.get(), payload.data(), 204, false, &data, &length),
            VANTOREL_CONTAINER_POISONED);
  // NULL payload with a length: the mark comes first; NULL outputs before it.
  EXPECT_EQ(vantorel_mp3_muxer_write_frame(m.get(), nullptr, 204, false, &data, &length),
            VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_mp3_muxer_write_frame(m.get(), payload.data(), 204, false, nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // Closing a null muxer must return without crashing.
  vantorel_mp3_muxer_close(nullptr);
}

}  // namespace
}  // namespace vantorel
