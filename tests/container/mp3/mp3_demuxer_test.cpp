#include "container/mp3/mp3_demuxer.h"

#include <gtest/gtest.h>

#include <limits>

#include "container/mp3/mp3_test_frames.h"

namespace vantorel {

struct Mp3DemuxerTestAccess {
  static void set_samples(Mp3Demuxer& d, uint64_t samples) { d.samples_ = samples; }
};

namespace {

using test::concat;
using test::mp3_frame;
using test::Mp3FrameFields;

TEST(Mp3Demuxer, CountsSamplesByVersion) {
  struct Case {
    const char* name;
    Mp3FrameFields fields;
    int64_t duration;
  };
  const Case cases[] = {
      {"MPEG-1", {}, 1152},
      {"MPEG-2", {.version_bits = 0b10, .bitrate_index = 8}, 576},
      {"MPEG-2.5", {.version_bits = 0b00, .bitrate_index = 8}, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3Demuxer demuxer;
    EXPECT_TRUE(demuxer.streams().empty());
    Mp3FrameFields padded = c.fields;
    padded.padding = true;
    const auto first = mp3_frame(c.fields);
    demuxer.push_bytes(concat({first, mp3_frame(padded), mp3_frame({.with_crc = true})}));
    for (int64_t i = 0; i < 3; ++i) {
      auto p = demuxer.poll_packet();
      ASSERT_TRUE(p);
      // The third frame is always MPEG-1; the count goes on regardless.
      EXPECT_EQ(p->pts, c.duration * i);
      EXPECT_EQ(p->dts, p->pts);
      EXPECT_EQ(p->duration, i == 2 ? 1152 : c.duration);
      EXPECT_EQ(p->track_id, 0u);
      EXPECT_TRUE(p->keyframe);
      EXPECT_FALSE(p->discard);
      const std::size_t expected = i == 0 ? first.size() - 4 : i == 1 ? first.size() - 3 : 417u - 6;
      EXPECT_EQ(p->payload.size(), expected);
    }
    EXPECT_FALSE(demuxer.poll_packet());
  }
}

TEST(Mp3Demuxer, FirstFrameDescribesTheStreamForGood) {
  Mp3Demuxer demuxer;
  demuxer.push_bytes(mp3_frame({.version_bits = 0b10, .bitrate_index = 8, .channel_mode = 3}));
  ASSERT_TRUE(demuxer.poll_packet());
  demuxer.push_bytes(mp3_frame({.channel_mode = 0}));
  ASSERT_TRUE(demuxer.poll_packet());
  ASSERT_EQ(demuxer.streams().size(), 1u);
  const StreamInfo& s = demuxer.streams()[0];
  EXPECT_EQ(s.kind, StreamKind::Audio);
  EXPECT_EQ(s.codec, Codec::Mp3);
  EXPECT_EQ(s.track_id, 0u);
  EXPECT_EQ(s.sample_rate, 22050u);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.time_base, (TimeBase{1, 22050}));
  EXPECT_TRUE(s.codec_private.empty());
}

TEST(Mp3Demuxer, ChannelsFollowTheChannelMode) {
  for (uint8_t mode : {0, 1, 2, 3}) {
    Mp3Demuxer demuxer;
    demuxer.push_bytes(mp3_frame({.channel_mode = mode, .mode_extension = 3}));
    ASSERT_TRUE(demuxer.poll_packet());
    EXPECT_EQ(demuxer.streams()[0].channels, mode == 3 ? 1 : 2) << "mode " << int{mode};
  }
}

TEST(Mp3Demuxer, NoStreamUntilAFrameIsWholeNorAfterAnId3Tag) {
  Mp3Demuxer demuxer;
  const auto frame = mp3_frame();
  demuxer.push_bytes(std::span(frame).first(416));
  EXPECT_FALSE(demuxer.poll_packet());
  EXPECT_TRUE(demuxer.streams().empty());

  Mp3Demuxer tagged;
  tagged.push_bytes(concat({{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, frame, frame}));
  EXPECT_FALSE(tagged.poll_packet());
  EXPECT_FALSE(tagged.poll_packet());
  EXPECT_TRUE(tagged.streams().empty());
}

TEST(Mp3Demuxer, PayloadsAreSlicesOfTheInputNotCopies) {
  Mp3Demuxer demuxer;
  demuxer.push_bytes(concat({mp3_frame(), mp3_frame()}));
  auto a = demuxer.poll_packet();
  auto b = demuxer.poll_packet();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->payload.data() + 413 + 4, b->payload.data());
}

TEST(Mp3Demuxer, TimestampsSaturate) {
  Mp3Demuxer demuxer;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  Mp3DemuxerTestAccess::set_samples(demuxer, uint64_t(kMax) - 1000);
  demuxer.push_bytes(concat({mp3_frame(), mp3_frame()}));
  EXPECT_EQ(demuxer.poll_packet()->pts, kMax - 1000);
  EXPECT_EQ(demuxer.poll_packet()->pts, kMax);
  Mp3DemuxerTestAccess::set_samples(demuxer, std::numeric_limits<uint64_t>::max() - 5);
  demuxer.push_bytes(concat({mp3_frame(), mp3_frame()}));
  EXPECT_EQ(demuxer.poll_packet()->pts, kMax);
  EXPECT_EQ(demuxer.poll_packet()->pts, kMax);
}

}  // namespace
}  // namespace vantorel
