// WavWriter and WavMuxer: the 44-byte header field by field, the pad byte,
// block align of sample sizes that are not whole bytes, and the finished
// state.
#include "container/wav/wav_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "container/wav/wav_muxer.h"
#include "container/wav/wav_parser.h"
#include "support/byte_sequence.h"

namespace vantorel {
namespace {

// Copies the finished MallocBuffer into a vector, so the tests can index single bytes and compare
// ranges with plain vector equality.
std::vector<uint8_t> finish(WavWriter& writer) {
  MallocBuffer file = writer.finish();
  return {file.data(), file.data() + file.size()};
}

// Reads the four bytes at `at` as a chunk ID string; the caller keeps `at + 4` within the file,
// which each test ensures by asserting the size first.
std::string id_at(const std::vector<uint8_t>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// 44 header bytes plus 4 samples give 48 bytes; the RIFF size is 48 - 8 = 40, the byte rate is
// 44100 * 4 = 176400, and the block align is 2 channels * 2 bytes = 4.
TEST(WavWriter, FourBytesOfStereo16BitGiveTheDocumentedHeader) {
  WavWriter writer({.sample_rate = 44100, .channels = 2, .bits_per_sample = 16});
  writer.push_samples(std::vector<uint8_t>{1, 2, 3, 4});
  const auto file = finish(writer);
  // Asserted rather than expected, so the indexing below cannot run past a shorter file.
  ASSERT_EQ(file.size(), 48u);
  EXPECT_EQ(id_at(file, 0), "RIFF");
  EXPECT_EQ(load_le32(&file[4]), 40u);
  EXPECT_EQ(id_at(file, 8), "WAVE");
  EXPECT_EQ(id_at(file, 12), "fmt ");
  EXPECT_EQ(load_le32(&file[16]), 16u);
  EXPECT_EQ(load_le16(&file[20]), 1);  // integer PCM
  EXPECT_EQ(load_le16(&file[22]), 2);
  EXPECT_EQ(load_le32(&file[24]), 44100u);
  EXPECT_EQ(load_le32(&file[28]), 176400u);
  EXPECT_EQ(load_le16(&file[32]), 4);
  EXPECT_EQ(load_le16(&file[34]), 16);
  EXPECT_EQ(id_at(file, 36), "data");
  EXPECT_EQ(load_le32(&file[40]), 4u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()),
            (std::vector<uint8_t>{1, 2, 3, 4}));
}

// The two pushes append to one data chunk, giving 3 bytes; the odd size gets one zero pad byte, so
// the file is 44 + 3 + 1 = 48 bytes.
TEST(WavWriter, OddDataIsPaddedAndThePadCountsInTheRiffSize) {
  WavWriter writer({.sample_rate = 8000, .channels = 1, .bits_per_sample = 8});
  writer.push_samples(std::vector<uint8_t>{7, 8});
  writer.push_samples(std::vector<uint8_t>{9});
  const auto file = finish(writer);
  ASSERT_EQ(file.size(), 48u);
  EXPECT_EQ(load_le32(&file[40]), 3u);
  // RIFF counts every byte after its own size field, the pad included.
  EXPECT_EQ(load_le32(&file[4]), 40u);
  // Byte 46 holding 9 shows the second push landed directly after the first push's two bytes.
  EXPECT_EQ(file[44], 7);
  EXPECT_EQ(file[46], 9);
  EXPECT_EQ(file[47], 0);
}

// With no samples the file is the header alone: 44 bytes, a RIFF size of 44 - 8 = 36 and a data
// size of 0.
TEST(WavWriter, EmptyWriterGivesA44ByteFile) {
  WavWriter writer({.sample_rate = 48000, .channels = 1, .bits_per_sample = 16});
  const auto file = finish(writer);
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(load_le32(&file[4]), 36u);
  EXPECT_EQ(load_le32(&file[40]), 0u);
}

// One expected header per channel count, bit depth and rate; block_align and byte_rate are the
// values the writer should derive.
struct AlignCase {
  uint16_t channels;
  uint16_t bits;
  uint32_t rate;
  uint16_t block_align;
  uint32_t byte_rate;
};

TEST(WavWriter, BlockAlignCountsWholeBytesPerSample) {
  // Block align is channels times whole bytes per sample, and byte rate is the rate times that.
  // With 3 channels of 20 bits, 3 bytes each give 9, and 8000 * 9 = 72000; zero channels or zero
  // bits give 0 for both.
  const AlignCase cases[] = {
      {2, 12, 48000, 4, 192000},  // 12 bits take two whole bytes
      {2, 16, 44100, 4, 176400}, {1, 24, 48000, 3, 144000}, {6, 32, 96000, 24, 2304000},
      {1, 4, 8000, 1, 8000},     {3, 20, 8000, 9, 72000},   {0, 16, 8000, 0, 0},
      {1, 0, 8000, 0, 0},
  };
  for (const auto& c : cases) {
    WavWriter writer({.sample_rate = c.rate, .channels = c.channels, .bits_per_sample = c.bits});
    const auto file = finish(writer);
    // Every case runs in one loop, so the trace names the failing case.
    SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << " bits");
    EXPECT_EQ(load_le16(&file[32]), c.block_align);
    EXPECT_EQ(load_le32(&file[28]), c.byte_rate);
    EXPECT_EQ(load_le16(&file[34]), c.bits);
  }
}

TEST(WavWriter, FieldsThatOverflowAreKeptInTheirWidth) {
  // 65535 channels of 32-bit samples: 262140 bytes per frame, written as its
  // low 16 bits; the byte rate is that field times the rate, in 32 bits.
  WavWriter writer({.sample_rate = 0xFFFFFFFF, .channels = 0xFFFF, .bits_per_sample = 32});
  const auto file = finish(writer);
  EXPECT_EQ(load_le16(&file[32]), uint16_t(262140));
  // 262140 keeps its low 16 bits, 65532, and the uint32 product wraps mod 2^32: 0xFFFFFFFF * 65532
  // gives 2^32 - 65532.
  EXPECT_EQ(load_le32(&file[28]), uint32_t(0xFFFFFFFFu * uint32_t(uint16_t(262140))));
}

// Format 1 writes tag 3 in the header; one 32-bit channel gives a block align of 4 and a byte rate
// of 48000 * 4 = 192000.
TEST(WavMuxer, FloatFormatWritesTag3) {
  auto muxer = WavMuxer::create(1, 1, 48000, 32);
  ASSERT_TRUE(muxer.has_value());
  auto file = muxer->finish();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(load_le16(file->data() + 20), 3);
  EXPECT_EQ(load_le16(file->data() + 32), 4);
  EXPECT_EQ(load_le32(file->data() + 28), 192000u);
}

// Only format 0 is shown succeeding here; 2, 3, 0x7F and 0xFF each make create return no muxer.
TEST(WavMuxer, SampleFormatsWithoutATagAreRefused) {
  for (uint8_t format : {2, 3, 0x7F, 0xFF}) {
    EXPECT_FALSE(WavMuxer::create(format, 2, 44100, 16).has_value()) << int{format};
  }
  EXPECT_TRUE(WavMuxer::create(0, 2, 44100, 16).has_value());
}

// 10 bytes from the packet plus 3 from push_payload make 13 data bytes, padded to 14, so the file
// is 44 + 14 = 58 bytes.
TEST(WavMuxer, FinishEndsTheMuxer) {
  auto muxer = WavMuxer::create(0, 2, 44100, 16);
  ASSERT_TRUE(muxer.has_value());
  Packet packet;
  packet.payload = SharedBytes::copy_of(test::byte_sequence(10));
  packet.pts = -5;  // only the payload is used
  packet.track_id = 9;
  ASSERT_TRUE(muxer->push_packet(packet).has_value());
  ASSERT_TRUE(muxer->push_payload(test::byte_sequence(3, 10)).has_value());
  auto file = muxer->finish();
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(muxer->finished());
  EXPECT_EQ(file->size(), 44u + 13u + 1u);
  // The memcmp shows the payload bytes follow the packet's, so together they equal
  // byte_sequence(13).
  EXPECT_EQ(std::memcmp(file->data() + 44, test::byte_sequence(13).data(), 13), 0);

  // After finish, further calls report Finished instead of writing a second file.
  EXPECT_EQ(muxer->finish().error(), WavMuxError::Finished);
  EXPECT_EQ(muxer->push_packet(packet).error(), WavMuxError::Finished);
  EXPECT_EQ(muxer->writer().sample_bytes(), 0u);  // nothing kept after finish
}

// 3 channels of 8-byte samples over 5 frames give 120 bytes; parsing the result must give back the
// same format, float flag included, and the same samples.
TEST(WavMuxer, WrittenFilesParseBack) {
  auto muxer = WavMuxer::create(1, 3, 22050, 64);
  ASSERT_TRUE(muxer.has_value());
  const auto samples = test::byte_sequence(3 * 8 * 5);
  ASSERT_TRUE(muxer->push_payload(samples).has_value());
  auto file = muxer->finish();
  ASSERT_TRUE(file.has_value());
  auto parsed = parse_wav(file->span());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(
      parsed->format,
      (WavFormat{.sample_rate = 22050, .channels = 3, .bits_per_sample = 64, .is_float = true}));
  EXPECT_EQ(parsed->data, SharedBytes::copy_of(samples));
}

}  // namespace
}  // namespace vantorel
