/*
 * Tests Mp3FrameReader, whose read_frame returns an expected holding an optional payload. The
 * optional is empty while a frame is incomplete, and holds the bytes after the header and any CRC
 * once the frame is whole. A bad header gives an error that repeats and stops further input from
 * being stored. last_header reports the most recent good frame's info.
 */
#include "container/mp3/mp3_frame_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "container/mp3/mp3_test_frames.h"

namespace vantorel {
namespace {

using test::concat;
using test::mp3_frame;

// Copies a payload into a vector so EXPECT_EQ can compare it and print it.
std::vector<uint8_t> bytes_of(const SharedBytes& b) { return {b.data(), b.data() + b.size()}; }

TEST(Mp3FrameReader, ReturnsAFrameOnlyOnceItIsComplete) {
  const auto frame = mp3_frame({.padding = true, .channel_mode = 3, .first_payload_byte = 40});
  ASSERT_EQ(frame.size(), 418u);
  Mp3FrameReader reader;
  // The frame is 418 bytes, 417 plus padding. For each of the first 417 single-byte pushes, the
  // read succeeds but yields no frame.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    reader.push_bytes({&frame[i], 1});
    auto r = reader.read_frame();
    ASSERT_TRUE(r.has_value()) << "after " << i + 1 << " bytes";
    EXPECT_FALSE(r->has_value()) << "after " << i + 1 << " bytes";
  }
  EXPECT_FALSE(reader.last_header());
  reader.push_bytes({&frame.back(), 1});
  auto r = reader.read_frame();
  ASSERT_TRUE(r && *r);
  // The payload leaves out the four-byte header, and buffered() of 0 shows nothing of the frame is
  // kept.
  EXPECT_EQ(bytes_of(**r), std::vector<uint8_t>(frame.begin() + 4, frame.end()));
  EXPECT_EQ(reader.buffered(), 0u);
  ASSERT_TRUE(reader.last_header());
  EXPECT_EQ(*reader.last_header(), (Mp3FrameInfo{44100, 128, 3, MpegVersion::Mpeg1}));
}

TEST(Mp3FrameReader, SkipsTheCrcOfAProtectedFrame) {
  Mp3FrameReader reader;
  const auto frame = mp3_frame(
      {.version_bits = 0b10, .bitrate_index = 8, .with_crc = true, .first_payload_byte = 1});
  reader.push_bytes(frame);
  auto r = reader.read_frame();
  ASSERT_TRUE(r && *r);
  // The MPEG-2 64 kbps 22050 Hz frame is 208 bytes. Its payload leaves out the four-byte header
  // and the two CRC bytes.
  EXPECT_EQ((*r)->size(), 208u - 6);
  EXPECT_EQ(bytes_of(**r), std::vector<uint8_t>(frame.begin() + 6, frame.end()));
}

TEST(Mp3FrameReader, LastHeaderFollowsEachFrame) {
  Mp3FrameReader reader;
  reader.push_bytes(concat(
      {mp3_frame(),
       mp3_frame({.version_bits = 0b00, .bitrate_index = 4, .rate_index = 2, .channel_mode = 2})}));
  ASSERT_TRUE(reader.read_frame().value());
  EXPECT_EQ(reader.last_header()->version, MpegVersion::Mpeg1);
  ASSERT_TRUE(reader.read_frame().value());
  EXPECT_EQ(*reader.last_header(), (Mp3FrameInfo{8000, 32, 2, MpegVersion::Mpeg25}));
  // With no bytes left, the read gives an empty optional, not an error.
  EXPECT_FALSE(reader.read_frame().value());
}

TEST(Mp3FrameReader, MalformedFramesStopTheReaderForGood) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Mp3ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"no sync word", concat({{0x00}, mp3_frame()}), Mp3ErrorKind::InvalidHeader},
      {"no ID3v2 tag: version 0xFF", concat({{'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0}, mp3_frame()}),
       Mp3ErrorKind::InvalidHeader},
      {"reserved version", mp3_frame({.version_bits = 0b01}), Mp3ErrorKind::InvalidHeader},
      {"layer II", mp3_frame({.layer_bits = 0b10, .frame_length = 417}), Mp3ErrorKind::NotLayer3},
      {"free format", mp3_frame({.bitrate_index = 0, .frame_length = 417}),
       Mp3ErrorKind::InvalidHeader},
      {"rate index 3", mp3_frame({.rate_index = 3, .frame_length = 417}),
       Mp3ErrorKind::InvalidHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3FrameReader reader;
    // Four bytes are enough to judge the header.
    reader.push_bytes(std::span(c.bytes).first(4));
    auto r = reader.read_frame();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Mp3Error{c.kind});
    // The rest and a good frame afterwards change nothing and are not stored.
    reader.push_bytes(std::span(c.bytes).subspan(4));
    reader.push_bytes(mp3_frame());
    EXPECT_EQ(reader.buffered(), 0u);
    EXPECT_EQ(reader.held_bytes(), 0u);
    // The same error comes back on every later read.
    EXPECT_EQ(reader.read_frame().error(), Mp3Error{c.kind});
    EXPECT_FALSE(reader.last_header());
  }
}

TEST(Mp3FrameReader, AFrameAfterAGoodOneStillFailsAtItsHead) {
  Mp3FrameReader reader;
  // The second frame's layer bits 0b11 mean Layer I. It fails at its own header only after the
  // first frame has been read.
  reader.push_bytes(concat({mp3_frame(), mp3_frame({.layer_bits = 0b11, .frame_length = 10})}));
  EXPECT_TRUE(reader.read_frame().value());
  EXPECT_EQ(reader.read_frame().error(), Mp3Error{Mp3ErrorKind::NotLayer3});
  // The last good frame's header stays.
  EXPECT_EQ(reader.last_header()->bitrate_kbps, 128);
}

}  // namespace
}  // namespace vantorel
