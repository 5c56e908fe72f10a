/*
 * Tests AdtsDemuxer, which takes bytes through push_bytes and gives one packet per whole ADTS
 * frame from poll_packet. Timestamps are counted in samples, and the first whole frame fixes a
 * single audio stream. Frames are built with the adts_frame and concat test helpers.
 */
#include "container/adts/adts_demuxer.h"

#include <gtest/gtest.h>

#include "container/adts/adts_test_frames.h"

namespace vantorel {
namespace {

using test::adts_frame;
using test::concat;

TEST(AdtsDemuxer, CountsSamplesForTimestamps) {
  AdtsDemuxer demuxer;
  EXPECT_TRUE(demuxer.streams().empty());
  demuxer.push_bytes(concat({adts_frame({.payload_size = 3}), adts_frame({.payload_size = 4}),
                             adts_frame({.payload_size = 0})}));
  for (int64_t i = 0; i < 3; ++i) {
    auto p = demuxer.poll_packet();
    ASSERT_TRUE(p);
    // Each frame advances 1024 ticks, so frame i has pts and dts of 1024 * i.
    EXPECT_EQ(p->pts, 1024 * i);
    EXPECT_EQ(p->dts, 1024 * i);
    EXPECT_EQ(p->duration, 1024);
    EXPECT_EQ(p->track_id, 0u);
    EXPECT_TRUE(p->keyframe);
    EXPECT_FALSE(p->discard);
    // A frame with no payload still yields a packet, with an empty payload.
    EXPECT_EQ(p->payload.size(), i == 2 ? 0u : size_t(3 + i));
  }
  EXPECT_FALSE(demuxer.poll_packet());
}

TEST(AdtsDemuxer, FirstFrameDescribesTheStreamForGood) {
  AdtsDemuxer demuxer;
  demuxer.push_bytes(adts_frame({.sampling_index = 3, .channel_config = 1}));
  ASSERT_TRUE(demuxer.poll_packet());
  demuxer.push_bytes(adts_frame({.sampling_index = 8, .channel_config = 6}));
  ASSERT_TRUE(demuxer.poll_packet());
  ASSERT_EQ(demuxer.streams().size(), 1u);
  const StreamInfo& s = demuxer.streams()[0];
  EXPECT_EQ(s.kind, StreamKind::Audio);
  EXPECT_EQ(s.codec, Codec::Aac);
  EXPECT_EQ(s.track_id, 0u);
  // Sampling index 3 gives 48000 Hz. The later frame's index 8 and 6 channels leave the stream as
  // the first frame set it.
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.time_base, (TimeBase{1, 48000}));
  EXPECT_TRUE(s.codec_private.empty());
}

TEST(AdtsDemuxer, NoStreamUntilAFrameIsWhole) {
  AdtsDemuxer demuxer;
  const auto frame = adts_frame();
  // Six bytes are fewer than the seven-byte header, so no frame is whole yet.
  demuxer.push_bytes(std::span(frame).first(6));
  EXPECT_FALSE(demuxer.poll_packet());
  EXPECT_TRUE(demuxer.streams().empty());
}

TEST(AdtsDemuxer, PayloadsAreSlicesOfTheInputNotCopies) {
  AdtsDemuxer demuxer;
  demuxer.push_bytes(concat({adts_frame({.payload_size = 50}), adts_frame({.payload_size = 50})}));
  auto a = demuxer.poll_packet();
  auto b = demuxer.poll_packet();
  ASSERT_TRUE(a && b);
  // b's payload starts 50 payload bytes plus a 7-byte header after a's, so both point into the
  // same pushed storage.
  EXPECT_EQ(a->payload.data() + 50 + 7, b->payload.data());
}

}  // namespace
}  // namespace vantorel
