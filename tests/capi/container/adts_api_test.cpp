// The ADTS handles through their exported functions: argument checks and
// their order, the poll convention, the poisoned state and the muxer's
// statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capi/container/elementary_handles.h"
#include "container/adts/adts_test_frames.h"
#include "support/byte_queue_access.h"
#include "support/container_handles.h"
#include "support/family_demux.h"
#include "vantorel/container.h"

namespace vantorel {

// Reaches into a demuxer handle to break its input's invariant, so that the
// next call meets a real fault inside the library.
struct AdtsReaderTestAccess {
  // Exposes the reader's private input queue so that break_input can corrupt it.
  static ByteQueue& input(AdtsReader& r) { return r.input_; }
};
struct AdtsDemuxerTestAccess {
  // std::get throws if the handle holds another type; otherwise this corrupts the queue of the
  // demuxer's reader.
  static void break_input(vantorel_adts_demuxer* h) {
    auto& demuxer = std::get<AdtsDemuxer>(h->object);
    ByteQueueTestAccess::corrupt(AdtsReaderTestAccess::input(demuxer.reader_));
  }
};

namespace {

using test::adts_frame;
using test::concat;

using DemuxerPtr = test::AdtsDemuxerPtr;
using MuxerPtr = test::AdtsMuxerPtr;

DemuxerPtr make_demuxer() { return DemuxerPtr(vantorel_adts_demuxer_create()); }

// Drives a handle into the poisoned state: a valid empty push, then a broken input queue, so the
// next poll hits a library fault, answers FAULT and reports it on stderr.
void poison(vantorel_adts_demuxer* d) {
  // A null pointer with zero length is an accepted push, which shows the handle still works before
  // it is broken.
  ASSERT_EQ(vantorel_adts_demuxer_push_bytes(d, nullptr, 0), VANTOREL_CONTAINER_OK);
  AdtsDemuxerTestAccess::break_input(d);
  vantorel_packet packet{};
  bool ready = true;
  testing::internal::CaptureStderr();
  ASSERT_EQ(vantorel_adts_demuxer_poll_packet(d, &packet, &ready), VANTOREL_CONTAINER_FAULT);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vantorel: fault"), std::string::npos);
}

TEST(AdtsDemuxerApi, PollDeliversPacketsThenClearsTheFlag) {
  auto d = make_demuxer();
  // Two frames: a 3-byte payload, then an empty one. The second frame's pts of 1024 is one frame
  // after the first.
  const auto bytes = concat({adts_frame({.payload_size = 3}), adts_frame({.payload_size = 0})});
  ASSERT_EQ(vantorel_adts_demuxer_push_bytes(d.get(), bytes.data(), bytes.size()),
            VANTOREL_CONTAINER_OK);
  vantorel_packet packet{};
  bool ready = false;
  ASSERT_EQ(vantorel_adts_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  EXPECT_EQ(packet.size, 3u);
  EXPECT_EQ(std::memcmp(packet.data, bytes.data() + 7, 3), 0);
  vantorel_packet_free(&packet);

  ASSERT_EQ(vantorel_adts_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  ASSERT_TRUE(ready);
  // An empty frame still comes out as a ready packet, but with null data and size zero.
  EXPECT_EQ(packet.data, nullptr);  // an empty frame
  EXPECT_EQ(packet.size, 0u);
  EXPECT_EQ(packet.pts, 1024);

  // The input is used up, so the shared helper checks that a further poll reports nothing ready.
  test::expect_nothing_ready(test::kAdtsDemuxer, d.get());
}

TEST(AdtsDemuxerApi, ArgumentChecks) {
  auto d = make_demuxer();
  test::expect_fresh_argument_checks(test::kAdtsDemuxer, d.get(), 0xFF);
  vantorel_packet packet{};
  vantorel_stream_info info{};
  bool ready = false;
  const auto frame = adts_frame();
  // One frame gives the demuxer its single stream, so stream_count becomes 1 and only index 0 is
  // valid.
  vantorel_adts_demuxer_push_bytes(d.get(), frame.data(), frame.size());
  ASSERT_EQ(vantorel_adts_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  vantorel_packet_free(&packet);
  EXPECT_EQ(vantorel_adts_demuxer_stream_count(d.get()), 1u);
  EXPECT_EQ(vantorel_adts_demuxer_stream_at(d.get(), 1, &info),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  ASSERT_EQ(vantorel_adts_demuxer_stream_at(d.get(), 0, &info), VANTOREL_CONTAINER_OK);
  vantorel_stream_info_free(&info);
}

TEST(AdtsDemuxerApi, FaultPoisonsTheHandleButNotOthers) {
  auto d = make_demuxer();
  // A second handle shows that a fault in one handle leaves the other working.
  auto other = make_demuxer();
  poison(d.get());
  test::expect_poisoned_answers(test::kAdtsDemuxer, d.get());
  d.reset();  // close releases a poisoned handle (ASan checks nothing leaks)

  vantorel_packet packet{};
  bool ready = false;
  const auto frame = adts_frame();
  ASSERT_EQ(vantorel_adts_demuxer_push_bytes(other.get(), frame.data(), frame.size()),
            VANTOREL_CONTAINER_OK);
  ASSERT_EQ(vantorel_adts_demuxer_poll_packet(other.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(ready);
  vantorel_packet_free(&packet);
}

TEST(AdtsDemuxerApi, MalformedInputStopsPacketsButKeepsQueuedStream) {
  auto d = make_demuxer();
  // The first frame sets the stream (48000 Hz, mono, as checked below). The second claims a
  // frame_length of 5, shorter than a 7-byte header, so no packet after it is ever delivered.
  const auto bytes = concat({adts_frame({.sampling_index = 3, .channel_config = 1}),
                             adts_frame({.frame_length = 5}), adts_frame()});
  vantorel_adts_demuxer_push_bytes(d.get(), bytes.data(), bytes.size());
  vantorel_packet packet{};
  bool ready = false;
  ASSERT_EQ(vantorel_adts_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
  EXPECT_TRUE(ready);
  vantorel_packet_free(&packet);
  // Pushing the same bytes again, good frames included, brings no more packets, yet every call
  // still answers OK.
  for (int i = 0; i < 3; ++i) {
    vantorel_adts_demuxer_push_bytes(d.get(), bytes.data(), bytes.size());
    ASSERT_EQ(vantorel_adts_demuxer_poll_packet(d.get(), &packet, &ready), VANTOREL_CONTAINER_OK);
    EXPECT_FALSE(ready);
  }
  // Once stopped, the reader keeps none of what is pushed, so its held bytes stay at zero.
  EXPECT_EQ(std::get<AdtsDemuxer>(d->object).reader().held_bytes(), 0u);
  EXPECT_EQ(vantorel_adts_demuxer_stream_count(d.get()), 1u);
  vantorel_stream_info info{};
  ASSERT_EQ(vantorel_adts_demuxer_stream_at(d.get(), 0, &info), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.sample_rate, 48000u);
  EXPECT_EQ(info.channels, 1);
}

TEST(AdtsDemuxerApi, MemoryStaysBelowOneFramePlusOnePush) {
  std::vector<uint8_t> stream;
  // Payload sizes cycle from 100 to 2099 bytes, so frames vary in size and fall across push
  // boundaries.
  for (int i = 0; i < 4000; ++i) {
    const auto f = adts_frame({.payload_size = std::size_t(100 + (i * 37) % 2000)});
    stream.insert(stream.end(), f.begin(), f.end());
  }
  constexpr std::size_t kPush = 64 * 1024;
  std::size_t most_held = 0;
  // most_held records the largest held_bytes seen at any callback.
  const auto run =
      test::demux_in_chunks(test::kAdtsDemuxer, stream, kPush, [&](vantorel_adts_demuxer* d) {
        most_held = std::max(most_held, std::get<AdtsDemuxer>(d->object).reader().held_bytes());
      });
  EXPECT_EQ(run.packets.size(), 4000u);
  // The bound is one 64 KiB push plus 2100 bytes, a little above the largest payload of 2099
  // bytes.
  EXPECT_LE(most_held, kPush + 2100);
}

MuxerPtr make_muxer() { return MuxerPtr(vantorel_adts_muxer_create(44100, 2)); }

TEST(AdtsMuxerApi, StatusesAndHandOut) {
  // 44000 Hz is not a rate the muxer takes, so creation answers NULL.
  EXPECT_EQ(vantorel_adts_muxer_create(44000, 2), nullptr);
  auto m = make_muxer();
  ASSERT_NE(m, nullptr);
  // Non-null garbage and a nonzero length show that polling an empty muxer overwrites both with
  // null and zero.
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  size_t length = 99;
  ASSERT_EQ(vantorel_adts_muxer_poll_bytes(m.get(), &data, &length), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);

  std::vector<uint8_t> payload(10, 0x11);
  vantorel_packet packet{};
  packet.data = payload.data();
  packet.size = payload.size();
  packet.pts = -77;  // timestamps are not used
  EXPECT_EQ(vantorel_adts_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_OK);
  // Flush answers OK, and the frame written above stays queued for the poll below.
  EXPECT_EQ(vantorel_adts_muxer_flush(m.get()), VANTOREL_CONTAINER_OK);

  // frame_length in an ADTS header holds at most 8191, so the payload limit is 8191 minus the
  // 7-byte header: 8184 passes and 8185 is refused.
  std::vector<uint8_t> big(8185, 0);
  packet.data = big.data();
  packet.size = big.size();
  EXPECT_EQ(vantorel_adts_muxer_push_packet(m.get(), &packet),
            VANTOREL_CONTAINER_ADTS_PAYLOAD_TOO_LARGE);
  packet.size = 8184;
  EXPECT_EQ(vantorel_adts_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_OK);

  // Null data is accepted only with size zero, where it writes an empty frame; with size 3 it is
  // refused.
  packet.data = nullptr;
  packet.size = 0;
  EXPECT_EQ(vantorel_adts_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_OK);
  packet.size = 3;
  EXPECT_EQ(vantorel_adts_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_adts_muxer_push_packet(m.get(), nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_adts_muxer_push_packet(nullptr, &packet), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_adts_muxer_poll_bytes(m.get(), nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_adts_muxer_poll_bytes(m.get(), &data, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_adts_muxer_flush(nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);

  // One poll hands out every queued frame at once: 7+10, 7+8184 and 7+0 bytes.
  ASSERT_EQ(vantorel_adts_muxer_poll_bytes(m.get(), &data, &length), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(length, 17u + 8191u + 7u);
  const uint8_t header[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x3F, 0xFC};
  EXPECT_EQ(std::memcmp(data, header, 7), 0);
  // The caller owns the handed-out buffer and frees it together with its length.
  vantorel_buffer_free(data, length);
  ASSERT_EQ(vantorel_adts_muxer_poll_bytes(m.get(), &data, &length), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(length, 0u);  // nothing is kept after a hand-out
}

TEST(AdtsMuxerApi, PoisonedHandleAnswersEight) {
  auto m = make_muxer();
  m->poisoned = true;  // as the fault trap leaves it
  vantorel_packet packet{};
  uint8_t* data = nullptr;
  size_t length = 0;
  // With the poisoned mark set, push answers POISONED before it looks at the packet.
  EXPECT_EQ(vantorel_adts_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_POISONED);
  packet.size = 1;  // NULL data with a length: still the mark first
  EXPECT_EQ(vantorel_adts_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_adts_muxer_poll_bytes(m.get(), &data, &length), VANTOREL_CONTAINER_POISONED);
  // A null output pointer to poll is still refused as an invalid argument, so poll checks its
  // pointers before the mark.
  EXPECT_EQ(vantorel_adts_muxer_poll_bytes(m.get(), nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_adts_muxer_flush(m.get()), VANTOREL_CONTAINER_POISONED);
}

}  // namespace
}  // namespace vantorel
