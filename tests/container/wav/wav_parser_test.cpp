// parse_wav and parse_wav_stream on hand-made files: chunk order and
// replacement, chunks cut by the end of the input, and every refusal.
#include "container/wav/wav_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "container/wav/wav_test_files.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

using test::byte_sequence;
using test::fmt_body;
using test::wav_file;

// Copies a SharedBytes view into a vector for comparison.
std::vector<uint8_t> bytes_of(const SharedBytes& b) { return {b.data(), b.data() + b.size()}; }

// The chunk walk finds "fmt " and "data" whether "data" comes before or after "fmt ".
TEST(WavParser, ReadsFormatAndDataWhateverTheChunkOrder) {
  const auto data = byte_sequence(1000);
  const auto fmt_first = wav_file({{"fmt ", fmt_body(1, 2, 44100, 16)}, {"data", data}});
  const auto data_first = wav_file({{"data", data}, {"fmt ", fmt_body(1, 2, 44100, 16)}});
  for (const auto& file : {fmt_first, data_first}) {
    auto parsed = parse_wav(file);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->format,
              (WavFormat{.sample_rate = 44100, .channels = 2, .bits_per_sample = 16}));
    EXPECT_EQ(bytes_of(parsed->data), data);
  }
}

// Odd chunk sizes are followed by one pad byte; a later "fmt " or "data" replaces the earlier one,
// format tag 3 yields is_float, an 18-byte "fmt " is accepted, and "LIST" and "fact" are stepped
// over.
TEST(WavParser, SkipsOtherChunksWithTheirPadAndKeepsTheLastFmtAndData) {
  const auto file = wav_file({
      {"LIST", byte_sequence(5)},  // odd: padded
      {"fmt ", fmt_body(1, 1, 8000, 8)},
      {"data", byte_sequence(3, 100)},
      {"fmt ", fmt_body(3, 2, 96000, 32, {0, 0})},  // a cbSize after the 16 bytes
      {"fact", {4, 0, 0, 0}},
      {"data", byte_sequence(8, 50)},
  });
  auto parsed = parse_wav(file);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(
      parsed->format,
      (WavFormat{.sample_rate = 96000, .channels = 2, .bits_per_sample = 32, .is_float = true}));
  EXPECT_EQ(bytes_of(parsed->data), byte_sequence(8, 50));
}

// The third value sets the declared chunk size: 0xFFFFFFF0 bytes claimed, 10 present, and data
// holds just those 10.
TEST(WavParser, DataRunningPastTheEndIsCutThere) {
  auto file =
      wav_file({{"fmt ", fmt_body(1, 1, 8000, 8)}, {"data", byte_sequence(10), 0xFFFFFFF0}});
  auto parsed = parse_wav(file);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(bytes_of(parsed->data), byte_sequence(10));
  // The RIFF size is not read at all.
  file[4] = file[5] = file[6] = file[7] = 0xFF;
  EXPECT_TRUE(parse_wav(file).has_value());
}

TEST(WavParser, ChunkSizesNearTheLimitDoNotWrap) {
  // Sizes of 0xFFFFFFFF (odd: a pad would follow) and 0xFFFFFFFE on an unknown
  // chunk: the walk ends at the input's end without reading past it.
  for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
    const auto file = wav_file({{"fmt ", fmt_body(1, 1, 8000, 8)},
                                {"junk", byte_sequence(4), size},
                                {"data", byte_sequence(4)}});
    auto parsed = parse_wav(file);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->data.empty()) << size;  // the "data" chunk lies inside "junk"
  }
}

// A missing "data" chunk is not an error; the result only has no data.
TEST(WavParser, NoDataChunkGivesEmptyData) {
  auto parsed = parse_wav(wav_file({{"fmt ", fmt_body(1, 2, 44100, 16)}}));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->data.empty());
}

TEST(WavParser, ATruncatedChunkHeaderEndsTheWalk) {
  auto file = wav_file({{"fmt ", fmt_body(1, 2, 44100, 16)}, {"data", byte_sequence(4)}});
  // The "data" chunk was 8 header bytes and 4 body bytes, so removing 5 leaves 7 header bytes, too
  // few to read; the walk stops without an error.
  file.resize(file.size() - 4 - 1);  // 7 bytes of the "data" header left
  auto parsed = parse_wav(file);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->data.empty());
}

struct RefusalCase {
  const char* name;
  std::vector<uint8_t> file;
  WavError error;
};

// NotWave covers fewer than 12 bytes and a wrong "RIFF" or "WAVE" id, NoFormat a walk that meets
// no "fmt ", and ShortFormat a "fmt " under 16 bytes whether declared short or cut by the end,
// unlike "data"; tags 0, 2 and 0xFFFE are refused with the tag in the error.
TEST(WavParser, Refusals) {
  const auto riff = wav_file({});
  auto not_wave = wav_file({{"fmt ", fmt_body(1, 2, 44100, 16)}});
  // Byte 8 starts the "WAVE" form type.
  not_wave[8] = 'A';
  auto not_riff = wav_file({{"fmt ", fmt_body(1, 2, 44100, 16)}});
  // Byte 0 starts "RIFF"; a lowercase 'r' alone is refused.
  not_riff[0] = 'r';
  auto short_fmt = fmt_body(1, 2, 44100, 16);
  short_fmt.resize(14);
  auto cut_fmt = wav_file({{"fmt ", fmt_body(1, 2, 44100, 16)}});
  // The declared 16 bytes stay in the header but only 15 remain.
  cut_fmt.resize(cut_fmt.size() - 1);
  const RefusalCase cases[] = {
      {"empty", {}, {WavErrorKind::NotWave}},
      {"11 bytes", std::vector<uint8_t>(riff.begin(), riff.begin() + 11), {WavErrorKind::NotWave}},
      {"not WAVE", not_wave, {WavErrorKind::NotWave}},
      {"not RIFF", not_riff, {WavErrorKind::NotWave}},
      {"header only", riff, {WavErrorKind::NoFormat}},
      {"no fmt", wav_file({{"data", byte_sequence(4)}}), {WavErrorKind::NoFormat}},
      {"14-byte fmt", wav_file({{"fmt ", short_fmt}}), {WavErrorKind::ShortFormat}},
      {"fmt cut by the end", cut_fmt, {WavErrorKind::ShortFormat}},
      {"extensible",
       wav_file({{"fmt ", fmt_body(0xFFFE, 2, 44100, 16, byte_sequence(24))}}),
       {WavErrorKind::UnsupportedFormatTag, 0xFFFE}},
      {"tag 0",
       wav_file({{"fmt ", fmt_body(0, 2, 44100, 16)}}),
       {WavErrorKind::UnsupportedFormatTag, 0}},
      {"ADPCM",
       wav_file({{"fmt ", fmt_body(2, 2, 44100, 4)}}),
       {WavErrorKind::UnsupportedFormatTag, 2}},
      {"rate 0",
       wav_file({{"fmt ", fmt_body(1, 2, 0, 16)}, {"data", byte_sequence(4)}}),
       {WavErrorKind::ZeroSampleRate}},
      // A bad "fmt " stops the walk even when a good one follows.
      {"bad fmt first",
       wav_file({{"fmt ", fmt_body(0xFFFE, 2, 44100, 16)}, {"fmt ", fmt_body(1, 2, 44100, 16)}}),
       {WavErrorKind::UnsupportedFormatTag, 0xFFFE}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_wav(c.file);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
}

// Channels, bits per sample, data bytes and the expected duration in frames.
struct DurationCase {
  uint16_t channels;
  uint16_t bits;
  std::size_t data_size;
  int64_t duration;
};

// Duration is data_size divided by the frame size, channels times bits rounded up to whole bytes,
// with any remainder dropped and a zero frame size counted as one byte: 2 x 16 bits gives 1000 / 4
// = 250, 3 x 24 bits gives 18 / 9 = 2, 2 x 8 bits gives 5 / 2 = 2.
TEST(WavParserStream, DescribesOnePcmStreamAndOnePacket) {
  // For 0xFFFF channels of 32 bits a frame is 262140 bytes, so 524280 bytes are 2 frames; kept in
  // 16 bits the frame would be 65532 bytes and the duration 8.
  const DurationCase cases[] = {
      {2, 16, 1000, 250},
      {0, 16, 1000, 1000},  // no channels: one byte per frame
      {2, 12, 1000, 250},   // 12 bits take two bytes
      {1, 4, 7, 7},
      {1, 0, 7, 7},
      {3, 24, 18, 2},
      {2, 8, 5, 2},
      {0xFFFF, 32, 262140 * 2, 2},  // a frame size past 16 bits is not wrapped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << " bits");
    const auto data = byte_sequence(c.data_size);
    auto parsed = parse_wav_stream(
        wav_file({{"fmt ", fmt_body(1, c.channels, 44100, c.bits)}, {"data", data}}));
    ASSERT_TRUE(parsed.has_value());
    const StreamInfo& info = parsed->info;
    EXPECT_EQ(info.kind, StreamKind::Audio);
    EXPECT_EQ(info.codec, Codec::Pcm);
    EXPECT_EQ(info.track_id, 0u);
    // The time base is one tick per sample, 1/44100, and the whole data chunk becomes one keyframe
    // packet at pts and dts 0.
    EXPECT_EQ(info.time_base, (TimeBase{1, 44100}));
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_TRUE(info.codec_private.empty());
    const Packet& packet = parsed->packet;
    EXPECT_EQ(bytes_of(packet.payload), data);
    EXPECT_EQ(packet.duration, c.duration);
    EXPECT_EQ(packet.pts, 0);
    EXPECT_EQ(packet.dts, 0);
    EXPECT_EQ(packet.track_id, 0u);
    EXPECT_TRUE(packet.keyframe);
    EXPECT_FALSE(packet.discard);
  }
}

// A parse_wav refusal comes back from parse_wav_stream with the same kind.
TEST(WavParserStream, PassesErrorsOn) {
  auto parsed = parse_wav_stream(wav_file({{"fmt ", fmt_body(1, 2, 0, 16)}}));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, WavErrorKind::ZeroSampleRate);
}

}  // namespace
}  // namespace vantorel
