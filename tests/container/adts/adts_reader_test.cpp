/*
 * Checks AdtsReader. It buffers the bytes given to push_bytes, and read_frame returns one of three
 * things: an error, an empty optional while the next frame is incomplete, or the payload with its
 * header and any CRC removed. After a frame, last_header describes it. Once a frame head is
 * malformed, the reader keeps returning that same error and drops anything pushed later.
 */
#include "container/adts/adts_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "container/adts/adts_test_frames.h"

namespace vantorel {
namespace {

using test::adts_frame;
using test::AdtsFrameSpec;
using test::concat;

std::vector<uint8_t> bytes_of(const SharedBytes& b) { return {b.data(), b.data() + b.size()}; }

TEST(AdtsReader, ReturnsAFrameOnlyOnceItIsComplete) {
  const auto frame = adts_frame({.payload_size = 20, .first_payload_byte = 40});
  AdtsReader reader;
  // The 27-byte frame goes in one byte at a time, and every read before the last byte must succeed
  // with no frame.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    reader.push_bytes({&frame[i], 1});
    auto r = reader.read_frame();
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value()) << "after " << i + 1 << " bytes";
  }
  reader.push_bytes({&frame.back(), 1});
  auto r = reader.read_frame();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(bytes_of(**r), std::vector<uint8_t>(frame.begin() + 7, frame.end()));
  EXPECT_EQ(reader.buffered(), 0u);
  ASSERT_TRUE(reader.last_header());
  EXPECT_EQ(reader.last_header()->sample_rate, 44100u);
  EXPECT_EQ(reader.last_header()->channel_config, 2);
  // profile comes back as the 2-bit field value that was written, here 1.
  EXPECT_EQ(reader.last_header()->profile, 1);
}

TEST(AdtsReader, SkipsTheCrcOfAProtectedFrame) {
  AdtsReader reader;
  const auto frame = adts_frame({.payload_size = 5, .with_crc = true, .first_payload_byte = 1});
  // Eight bytes are not yet a whole 9-byte header.
  reader.push_bytes(std::span(frame).first(8));
  EXPECT_FALSE(*reader.read_frame());
  reader.push_bytes(std::span(frame).subspan(8));
  auto r = reader.read_frame();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(bytes_of(**r), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(AdtsReader, ReadsRateChannelsAndProfile) {
  struct Case {
    uint8_t index;
    uint32_t rate;
    uint8_t channels;
  };
  for (const Case c :
       {Case{0, 96000, 1}, Case{3, 48000, 7}, Case{11, 8000, 4}, Case{12, 7350, 0}}) {
    AdtsReader reader;
    reader.push_bytes(
        adts_frame({.sampling_index = c.index, .channel_config = c.channels, .profile = 3}));
    ASSERT_TRUE(reader.read_frame().value());
    EXPECT_EQ(reader.last_header()->sample_rate, c.rate);
    EXPECT_EQ(reader.last_header()->channel_config, c.channels);
    EXPECT_EQ(reader.last_header()->profile, 3);
  }
}

TEST(AdtsReader, MalformedFramesStopTheReaderForGood) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    AdtsError error;
  };
  // {0xFF, 0xE1} fails the sync check because the top four bits of 0xE1 are not all set, and the
  // reader reports this rather than searching onward. Lengths 0, 5 and 8 are below the 7- or
  // 9-byte header they claim. Indices 13 and 15 have no rate and are reported with their value.
  const std::vector<Case> cases = {
      {"no sync word", concat({{0xFF, 0xE1}, adts_frame()}), {AdtsErrorKind::BadFrame}},
      {"frame_length 5", adts_frame({.frame_length = 5}), {AdtsErrorKind::BadFrame}},
      {"frame_length 0", adts_frame({.frame_length = 0}), {AdtsErrorKind::BadFrame}},
      {"shorter than its CRC header",
       adts_frame({.with_crc = true, .frame_length = 8}),
       {AdtsErrorKind::BadFrame}},
      {"sampling index 13",
       adts_frame({.sampling_index = 13}),
       {AdtsErrorKind::BadSamplingIndex, 13}},
      {"sampling index 15",
       adts_frame({.sampling_index = 15}),
       {AdtsErrorKind::BadSamplingIndex, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdtsReader reader;
    reader.push_bytes(c.bytes);
    auto r = reader.read_frame();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    // A good frame afterwards changes nothing, and is not even stored.
    reader.push_bytes(adts_frame());
    // Both counters stay 0, so a stopped reader keeps no memory for further input.
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_EQ(reader.held_bytes(), 0u);
    ASSERT_FALSE(reader.read_frame().has_value());
    EXPECT_EQ(reader.read_frame().error(), c.error);
  }
}

TEST(AdtsReader, FramesAfterAGoodOneStillFailAtTheirHead) {
  AdtsReader reader;
  // The second frame's length of 3 is below 7, yet the first frame is still returned before the
  // error.
  reader.push_bytes(concat({adts_frame(), adts_frame({.frame_length = 3})}));
  EXPECT_TRUE(reader.read_frame().value());
  EXPECT_FALSE(reader.read_frame().has_value());
}

TEST(AdtsReader, LongestFrameLengthIsRead) {
  AdtsReader reader;
  // 8184 + 7 = 8191 is the largest 13-bit frame length, and it sets every length bit.
  reader.push_bytes(adts_frame({.payload_size = 8184}));
  auto r = reader.read_frame();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->size(), 8184u);
}

}  // namespace
}  // namespace vantorel
