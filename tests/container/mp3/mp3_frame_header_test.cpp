/*
 * Checks parse_mp3_header on four-byte headers, either built by mp3_frame or given raw. It covers
 * the fields read and the frame length derived, and the error kinds for refused headers. It also
 * covers the tables that map between header indices and bitrates, sample rates, versions and
 * samples per frame.
 */
#include "container/mp3/mp3_frame_header.h"

#include <gtest/gtest.h>

#include <array>

#include "container/mp3/mp3_test_frames.h"

namespace vantorel {
namespace {

using test::mp3_frame;
using test::Mp3FrameFields;

// Builds a whole frame but parses only its first kMp3HeaderSize bytes. A failed parse is reported,
// and a default header is returned, so the remaining checks still run.
Mp3FrameHeader parse(const Mp3FrameFields& fields) {
  const auto bytes = mp3_frame(fields);
  auto header = parse_mp3_header(std::span(bytes).first<kMp3HeaderSize>());
  EXPECT_TRUE(header.has_value());
  return header.value_or(Mp3FrameHeader{});
}

// Each length follows 144 × bitrate ÷ rate for MPEG-1, or 72 × bitrate ÷ rate for MPEG-2 and 2.5,
// truncated, plus one byte for padding. For example, 144 × 128000 ÷ 44100 = 417.96 gives 417, and
// 72 × 8000 ÷ 12000 = 48 plus padding gives 49.
TEST(Mp3FrameHeader, ReadsEveryVersionWithItsLength) {
  struct Case {
    const char* name;
    Mp3FrameFields fields;
    Mp3FrameInfo info;
    std::size_t frame_length;
  };
  // Mp3FrameInfo lists the sample rate, kbps, channel mode and version in that order.
  const Case cases[] = {
      {"MPEG-1 128k 44100", {}, {44100, 128, 1, MpegVersion::Mpeg1}, 417},
      {"MPEG-1 128k 44100 padded", {.padding = true}, {44100, 128, 1, MpegVersion::Mpeg1}, 418},
      {"MPEG-1 320k 32000",
       {.bitrate_index = 14, .rate_index = 2, .channel_mode = 0},
       {32000, 320, 0, MpegVersion::Mpeg1},
       1440},
      {"MPEG-1 32k 48000 mono",
       {.bitrate_index = 1, .rate_index = 1, .channel_mode = 3},
       {48000, 32, 3, MpegVersion::Mpeg1},
       96},
      {"MPEG-2 64k 22050",
       {.version_bits = 0b10, .bitrate_index = 8, .channel_mode = 2},
       {22050, 64, 2, MpegVersion::Mpeg2},
       208},
      {"MPEG-2 160k 16000",
       {.version_bits = 0b10, .bitrate_index = 14, .rate_index = 2},
       {16000, 160, 1, MpegVersion::Mpeg2},
       720},
      {"MPEG-2.5 8k 12000",
       {.version_bits = 0b00, .bitrate_index = 1, .rate_index = 1, .padding = true},
       {12000, 8, 1, MpegVersion::Mpeg25},
       49},
      {"MPEG-2.5 32k 11025",
       {.version_bits = 0b00, .bitrate_index = 4, .rate_index = 0},
       {11025, 32, 1, MpegVersion::Mpeg25},
       208},
      {"MPEG-2.5 160k 8000",
       {.version_bits = 0b00, .bitrate_index = 14, .rate_index = 2},
       {8000, 160, 1, MpegVersion::Mpeg25},
       1440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mp3FrameHeader h = parse(c.fields);
    EXPECT_EQ(h.info, c.info);
    EXPECT_EQ(h.frame_length, c.frame_length);
    // The test frame builder must compute the same length as the parser.
    EXPECT_EQ(h.frame_length, test::mp3_test_frame_length(c.fields));
    EXPECT_EQ(h.padding, c.fields.padding);
    EXPECT_FALSE(h.has_crc);
  }
  // Only a frame built with a CRC sets has_crc.
  EXPECT_TRUE(parse({.with_crc = true}).has_crc);
}

TEST(Mp3FrameHeader, RefusesWhatIsNotAValidLayer3Header) {
  struct Case {
    const char* name;
    std::array<uint8_t, 4> bytes;
    Mp3ErrorKind kind;
  };
  // The second byte finishes the sync and holds the version and layer bits. 0xDB leaves a sync bit
  // clear and 0xEB has reserved version bits. 0xE9 has both a reserved version and a reserved
  // layer, yet gives InvalidHeader, so the version is judged first. In the third byte, bitrate
  // index 0 (free format), bitrate index 15 and rate index 3 (0x9C) are refused.
  const Case cases[] = {
      {"first byte not 0xFF", {0xFE, 0xFB, 0x90, 0x44}, Mp3ErrorKind::InvalidHeader},
      {"sync cut short", {0xFF, 0xDB, 0x90, 0x44}, Mp3ErrorKind::InvalidHeader},
      {"ID3v2 tag", {'I', 'D', '3', 0x04}, Mp3ErrorKind::InvalidHeader},
      {"reserved version", {0xFF, 0xEB, 0x90, 0x44}, Mp3ErrorKind::InvalidHeader},
      {"reserved version before a bad layer",
       {0xFF, 0xE9, 0x90, 0x44},
       Mp3ErrorKind::InvalidHeader},
      {"layer I", {0xFF, 0xFF, 0x90, 0x44}, Mp3ErrorKind::NotLayer3},
      {"layer II", {0xFF, 0xFD, 0x90, 0x44}, Mp3ErrorKind::NotLayer3},
      {"reserved layer", {0xFF, 0xF9, 0x90, 0x44}, Mp3ErrorKind::NotLayer3},
      {"free format bitrate", {0xFF, 0xFB, 0x00, 0x44}, Mp3ErrorKind::InvalidHeader},
      {"bitrate index 15", {0xFF, 0xF3, 0xF0, 0x44}, Mp3ErrorKind::InvalidHeader},
      {"rate index 3", {0xFF, 0xE3, 0x9C, 0x44}, Mp3ErrorKind::InvalidHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = parse_mp3_header(c.bytes);
    ASSERT_FALSE(h.has_value());
    // The error carries the kind alone, with no value attached.
    EXPECT_EQ(h.error(), Mp3Error{c.kind});
  }
}

TEST(Mp3FrameHeader, TablesLookUpBothWays) {
  // The lookups run from a value back to its header index. They give nullopt for values missing
  // from that version's table, such as 8 kbps for MPEG-1, 320 kbps for MPEG-2 and 44100 Hz outside
  // MPEG-1.
  EXPECT_EQ(mp3_bitrate_index(MpegVersion::Mpeg1, 128), 9);
  EXPECT_EQ(mp3_bitrate_index(MpegVersion::Mpeg1, 320), 14);
  EXPECT_EQ(mp3_bitrate_index(MpegVersion::Mpeg1, 8), std::nullopt);
  EXPECT_EQ(mp3_bitrate_index(MpegVersion::Mpeg1, 0), std::nullopt);
  EXPECT_EQ(mp3_bitrate_index(MpegVersion::Mpeg2, 8), 1);
  EXPECT_EQ(mp3_bitrate_index(MpegVersion::Mpeg25, 160), 14);
  EXPECT_EQ(mp3_bitrate_index(MpegVersion::Mpeg2, 320), std::nullopt);
  EXPECT_EQ(mp3_sample_rate_index(MpegVersion::Mpeg1, 32000), 2);
  EXPECT_EQ(mp3_sample_rate_index(MpegVersion::Mpeg2, 44100), std::nullopt);
  EXPECT_EQ(mp3_sample_rate_index(MpegVersion::Mpeg25, 8000), 2);
  EXPECT_EQ(mp3_sample_rate_index(MpegVersion::Mpeg25, 16000), std::nullopt);
  EXPECT_EQ(mp3_samples_per_frame(MpegVersion::Mpeg1), 1152u);
  EXPECT_EQ(mp3_samples_per_frame(MpegVersion::Mpeg2), 576u);
  EXPECT_EQ(mp3_samples_per_frame(MpegVersion::Mpeg25), 576u);
  // mpeg_version maps 2 to MPEG-2.5 and refuses 3 and 255.
  EXPECT_EQ(mpeg_version(2), MpegVersion::Mpeg25);
  EXPECT_EQ(mpeg_version(3), std::nullopt);
  EXPECT_EQ(mpeg_version(255), std::nullopt);
}

}  // namespace
}  // namespace vantorel
