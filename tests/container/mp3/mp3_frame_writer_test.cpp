/*
 * Tests Mp3FrameWriter::create's checks on version, bitrate and sample rate, and the exact four
 * header bytes write_frame appends before a payload. It also tests the refusal of payloads of the
 * wrong length, and that Mp3FrameReader and Mp3Muxer agree with the writer. Version numbers 0, 1
 * and 2 select MPEG-1, MPEG-2 and MPEG-2.5.
 */
#include "container/mp3/mp3_frame_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "container/mp3/mp3_frame_reader.h"
#include "container/mp3/mp3_muxer.h"
#include "container/mp3/mp3_test_frames.h"

namespace vantorel {
namespace {

using test::mp3_frame;

// Copies a span into a vector for comparison.
std::vector<uint8_t> bytes_of(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

TEST(Mp3FrameWriter, CreateRefusesWhatTheVersionHasNot) {
  struct Case {
    const char* name;
    uint8_t version;
    uint16_t kbps;
    uint32_t rate;
    Mp3Error error;
  };
  // Each error carries the offending value. Bitrate 0, which means free format, is refused like
  // any other value missing from the table.
  const Case cases[] = {
      {"8k is MPEG-2 only", 0, 8, 44100, {Mp3ErrorKind::UnsupportedBitrate, 8}},
      {"320k is MPEG-1 only", 1, 320, 22050, {Mp3ErrorKind::UnsupportedBitrate, 320}},
      {"0k is free format", 0, 0, 44100, {Mp3ErrorKind::UnsupportedBitrate, 0}},
      {"44100 is MPEG-1 only", 1, 64, 44100, {Mp3ErrorKind::UnsupportedSampleRate, 44100}},
      {"22050 is MPEG-2 only", 2, 64, 22050, {Mp3ErrorKind::UnsupportedSampleRate, 22050}},
      {"rate 0", 0, 128, 0, {Mp3ErrorKind::UnsupportedSampleRate, 0}},
      {"version 3", 3, 64, 22050, {Mp3ErrorKind::UnsupportedVersion, 3}},
      {"version 255", 255, 8, 8000, {Mp3ErrorKind::UnsupportedVersion, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = Mp3FrameWriter::create(c.version, c.kbps, c.rate, 0);
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error(), c.error);
  }
}

TEST(Mp3FrameWriter, WritesTheHeaderOfEachVersion) {
  struct Case {
    const char* name;
    uint8_t version;
    uint16_t kbps;
    uint32_t rate;
    uint8_t channel_mode;
    bool padding;
    std::vector<uint8_t> header;
    std::size_t payload;
  };
  // The second byte is 0xFB, 0xF3 or 0xE3 for MPEG-1, 2 or 2.5 with no CRC. Padding sets 0x02 in
  // the third byte (0x90 becomes 0x92). The fourth byte's top two bits are the channel mode, and
  // 0x04 is set in every case. Each payload is the frame length less 4: 417 - 4 = 413, and for
  // MPEG-2.5 8k 8000 padded, 72 + 1 - 4 = 69.
  const Case cases[] = {
      {"MPEG-1 128k 44100", 0, 128, 44100, 1, false, {0xFF, 0xFB, 0x90, 0x44}, 413},
      {"MPEG-1 128k 44100 padded", 0, 128, 44100, 1, true, {0xFF, 0xFB, 0x92, 0x44}, 414},
      {"MPEG-2 64k 22050 mono", 1, 64, 22050, 3, false, {0xFF, 0xF3, 0x80, 0xC4}, 204},
      {"MPEG-2.5 8k 8000 dual", 2, 8, 8000, 2, true, {0xFF, 0xE3, 0x1A, 0x84}, 69},
      // Only the low two bits of the channel mode reach the header.
      {"channel mode 6 is 2", 0, 320, 48000, 6, false, {0xFF, 0xFB, 0xE4, 0x84}, 956},
      {"channel mode 255 is 3", 0, 32, 32000, 255, false, {0xFF, 0xFB, 0x18, 0xC4}, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = Mp3FrameWriter::create(c.version, c.kbps, c.rate, c.channel_mode);
    ASSERT_TRUE(writer.has_value());
    // The stored mode is channel_mode & 3, so 6 becomes 2 and 255 becomes 3.
    EXPECT_EQ(writer->info().channel_mode, c.channel_mode & 3);
    EXPECT_EQ(writer->payload_length(c.padding), c.payload);
    const std::vector<uint8_t> payload(c.payload, 0x3C);
    MallocBuffer out;
    out.append(std::vector<uint8_t>{7});  // frames are appended
    ASSERT_TRUE(writer->write_frame(payload, c.padding, out));
    // The output is the leading byte 7, then the header, then the payload.
    ASSERT_EQ(out.size(), 1 + 4 + c.payload);
    EXPECT_EQ(bytes_of(out.span().subspan(1, 4)), c.header);
    EXPECT_EQ(bytes_of(out.span().subspan(5)), payload);

    // What the reader makes of it.
    Mp3FrameReader reader;
    // The reader is fed the frame without the leading byte and must recover the same payload and
    // info.
    reader.push_bytes(out.span().subspan(1));
    auto read = reader.read_frame();
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(bytes_of((*read)->span()), payload);
    EXPECT_EQ(*reader.last_header(), writer->info());
  }
}

TEST(Mp3FrameWriter, PayloadOfAnyOtherLengthIsRefused) {
  auto writer = Mp3FrameWriter::create(0, 128, 44100, 1);
  ASSERT_TRUE(writer);
  MallocBuffer out;
  // Unpadded frames need exactly 413 bytes, and each error reports the expected and the given
  // length.
  for (std::size_t length : {0u, 412u, 414u}) {
    const std::vector<uint8_t> payload(length, 1);
    EXPECT_EQ(writer->write_frame(payload, false, out).error(),
              (Mp3Error{Mp3ErrorKind::PayloadLengthMismatch, 413, length}));
  }
  // A padded frame needs 414 bytes, so 413 is refused.
  EXPECT_EQ(writer->write_frame(std::vector<uint8_t>(413), true, out).error(),
            (Mp3Error{Mp3ErrorKind::PayloadLengthMismatch, 414, 413}));
  // Failed writes append nothing.
  EXPECT_TRUE(out.empty());
}

TEST(Mp3FrameWriter, PayloadOfAProtectedFrameDoesNotFitBack) {
  // The writer never writes a CRC, so a payload read from behind one is two
  // bytes short.
  Mp3FrameReader reader;
  reader.push_bytes(mp3_frame({.with_crc = true}));
  auto payload = reader.read_frame();
  ASSERT_TRUE(payload && *payload);
  auto muxer = Mp3Muxer::create(0, 128, 44100, 1);
  ASSERT_TRUE(muxer);
  MallocBuffer out;
  // The payload read from behind the CRC is 417 - 6 = 411 bytes, but 413 are expected.
  EXPECT_EQ(muxer->write_frame((*payload)->span(), false, out).error(),
            (Mp3Error{Mp3ErrorKind::PayloadLengthMismatch, 413, 411}));
}

TEST(Mp3Muxer, RewritesAFrameOfItsOwnValuesExactly) {
  // A padded test frame in modes 0, 2 and 3 is rebuilt byte for byte from its payload, so the
  // muxer's header matches the one mp3_frame builds for these fields.
  for (uint8_t mode : {0, 2, 3}) {
    const auto frame = mp3_frame({.padding = true, .channel_mode = mode});
    auto muxer = Mp3Muxer::create(0, 128, 44100, mode);
    ASSERT_TRUE(muxer);
    MallocBuffer out;
    ASSERT_TRUE(muxer->write_frame(std::span(frame).subspan(4), true, out));
    EXPECT_EQ(bytes_of(out.span()), frame) << "mode " << int{mode};
  }
}

}  // namespace
}  // namespace vantorel
