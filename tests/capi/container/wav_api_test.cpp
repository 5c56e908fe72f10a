// The WAV muxer and parser through their exported functions: argument
// checks and their order, the finished and poisoned states, refused formats
// and the records the parser fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "capi/container/wav_handles.h"
#include "container/wav/wav_test_files.h"
#include "support/byte_sequence.h"
#include "support/container_handles.h"
#include "vantorel/container.h"

namespace vantorel {
namespace {

using test::byte_sequence;
using test::fmt_body;
using test::wav_file;

using MuxerPtr = test::WavMuxerPtr;

// Wraps the vector's bytes in a packet that only borrows them, so the vector must outlive every
// use of the packet. An empty vector gives a NULL pointer with size 0, the pairing the push
// accepts; ArgumentChecks shows that NULL with a nonzero size is refused.
vantorel_packet packet_of(std::vector<uint8_t>& bytes) {
  vantorel_packet packet{};
  packet.data = bytes.empty() ? nullptr : bytes.data();
  packet.size = bytes.size();
  return packet;
}

// Copies the handed-out buffer into a vector and gives the buffer back through
// vantorel_buffer_free with its length. A failed finish is only reported, not fatal, so the test
// goes on with whatever came back.
std::vector<uint8_t> finish(vantorel_wav_muxer* muxer) {
  uint8_t* data = nullptr;
  size_t length = 0;
  EXPECT_EQ(vantorel_wav_muxer_finish(muxer, &data, &length), VANTOREL_CONTAINER_OK);
  std::vector<uint8_t> out(data, data + length);
  vantorel_buffer_free(data, length);
  return out;
}

TEST(WavMuxerApi, PushFinishThenWrongState) {
  MuxerPtr m(vantorel_wav_muxer_create(44100, 2, 16));
  ASSERT_NE(m, nullptr);
  // As the tail of the expected file shows, the four sample bytes are 1, 2, 3, 4. At 2 channels of
  // 16 bits that is exactly one frame.
  auto samples = byte_sequence(4, 1);
  auto packet = packet_of(samples);
  packet.pts = -3;
  packet.track_id = 77;  // ignored
  ASSERT_EQ(vantorel_wav_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_OK);
  // A zero-initialised packet has NULL data and size 0. It is accepted and adds nothing, so the
  // data chunk below still counts 4 bytes.
  vantorel_packet empty{};
  ASSERT_EQ(vantorel_wav_muxer_push_packet(m.get(), &empty), VANTOREL_CONTAINER_OK);
  const auto file = finish(m.get());
  const std::vector<uint8_t> expected = {
      'R', 'I', 'F', 'F', 40,  0,   0,   0,   'W',  'A',  'V', 'E', 'f',  'm',  't',  ' ',
      16,  0,   0,   0,   1,   0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 0x02, 0,
      4,   0,   16,  0,   'd', 'a', 't', 'a', 4,    0,    0,   0,   1,    2,    3,    4};
  EXPECT_EQ(file, expected);

  // These are non-NULL sentinels; the refused second finish must leave them as they are.
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  size_t length = 5;
  EXPECT_EQ(vantorel_wav_muxer_finish(m.get(), &data, &length), VANTOREL_CONTAINER_WRONG_STATE);
  EXPECT_EQ(data, reinterpret_cast<uint8_t*>(1));  // nothing handed out
  // Once the file is out, pushing is refused as well, so no samples can be added to a finished
  // muxer.
  EXPECT_EQ(vantorel_wav_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_WRONG_STATE);
}

TEST(WavMuxerApi, EmptyMuxerFinishesWithAHeader) {
  MuxerPtr m(vantorel_wav_muxer_create(8000, 1, 8));
  const auto file = finish(m.get());
  // 44 bytes is 12 for the RIFF header, 24 for the fmt chunk with its 16-byte body, and 8 for the
  // data chunk's header. The data size starts at offset 40 and is 0 here.
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(file[40], 0);
}

TEST(WavMuxerApi, CreateWithFormat) {
  vantorel_wav_format format{};
  format.sample_format = 1;
  format.channels = 1;
  format.sample_rate = 48000;
  format.bits_per_sample = 32;
  MuxerPtr m(vantorel_wav_muxer_create_with_format(&format));
  ASSERT_NE(m, nullptr);
  const auto file = finish(m.get());
  EXPECT_EQ(file[20], 3);  // IEEE float
  // Block align at offset 32 is 1 channel × 32/8 bytes = 4.
  EXPECT_EQ(file[32], 4);
  // The byte rate at offset 28 is 48000 × 4 = 192000, rebuilt from its three low little-endian
  // bytes.
  EXPECT_EQ(file[28] | file[29] << 8 | file[30] << 16, 192000);

  // Only the low byte of the sample format is read.
  format.sample_format = 0x100;
  MuxerPtr integer(vantorel_wav_muxer_create_with_format(&format));
  ASSERT_NE(integer, nullptr);
  // 0x100 masked to its low byte is 0, which selects integer samples, so the tag written is 1.
  EXPECT_EQ(finish(integer.get())[20], 1);

  // Formats without a WAVE tag of their own are refused, not written as 2v+1.
  for (uint32_t refused : {2u, 3u, 0xFFu, 0x1FFu}) {
    // 0x1FF fails just like 0xFF, which shows that the low byte is taken before the refusal check.
    format.sample_format = refused;
    EXPECT_EQ(vantorel_wav_muxer_create_with_format(&format), nullptr) << refused;
  }
  EXPECT_EQ(vantorel_wav_muxer_create_with_format(nullptr), nullptr);
}

TEST(WavMuxerApi, ArgumentChecks) {
  MuxerPtr m(vantorel_wav_muxer_create(44100, 2, 16));
  vantorel_packet packet{};
  uint8_t* data = nullptr;
  size_t length = 0;
  // Each refused call here answers INVALID_ARGUMENT.
  EXPECT_EQ(vantorel_wav_muxer_push_packet(nullptr, &packet), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_wav_muxer_push_packet(m.get(), nullptr), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  packet.size = 2;  // NULL data with a length
  EXPECT_EQ(vantorel_wav_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // Finish needs the handle and both output pointers; if any one of them is NULL, the call is
  // refused.
  EXPECT_EQ(vantorel_wav_muxer_finish(nullptr, &data, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_wav_muxer_finish(m.get(), nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_wav_muxer_finish(m.get(), &data, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  // None of the refused calls changed anything: the file is still empty.
  EXPECT_EQ(finish(m.get()).size(), 44u);
  // Close is handed NULL and must simply return.
  vantorel_wav_muxer_close(nullptr);
}

TEST(WavMuxerApi, PoisonedHandleAnswersEight) {
  MuxerPtr m(vantorel_wav_muxer_create(44100, 2, 16));
  m->poisoned = true;  // as the fault trap leaves it
  vantorel_packet packet{};
  uint8_t* data = nullptr;
  size_t length = 0;
  // An all-zero packet is valid on a healthy handle, yet this poisoned one answers POISONED.
  EXPECT_EQ(vantorel_wav_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_POISONED);
  packet.size = 1;  // NULL data with a length: the mark comes first
  EXPECT_EQ(vantorel_wav_muxer_push_packet(m.get(), &packet), VANTOREL_CONTAINER_POISONED);
  EXPECT_EQ(vantorel_wav_muxer_finish(m.get(), &data, &length), VANTOREL_CONTAINER_POISONED);
  // For finish, the output-pointer check comes before the poison mark, the reverse of push's order
  // above.
  EXPECT_EQ(vantorel_wav_muxer_finish(m.get(), nullptr, &length),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

TEST(WavParseApi, FillsBothRecords) {
  const auto data = byte_sequence(1000);
  const auto file = wav_file({{"fmt ", fmt_body(1, 2, 44100, 16)}, {"data", data}});
  vantorel_stream_info info;
  vantorel_packet packet;
  // Filling both records with 0x5A first means each expected value below, zeros and NULLs
  // included, proves that the parser wrote that field.
  std::memset(&info, 0x5A, sizeof info);
  std::memset(&packet, 0x5A, sizeof packet);
  ASSERT_EQ(vantorel_wav_parse(file.data(), file.size(), &info, &packet), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(info.track_id, 0u);
  EXPECT_EQ(info.codec, uint32_t{VANTOREL_CODEC_PCM});
  EXPECT_EQ(info.time_base_num, 1u);
  // The time base is one over the sample rate, so pts and duration count sample frames.
  EXPECT_EQ(info.time_base_den, 44100u);
  EXPECT_EQ(info.is_video, 0);
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.codec_private, nullptr);
  EXPECT_EQ(info.codec_private_size, 0u);
  EXPECT_EQ(packet.track_id, 0u);
  EXPECT_EQ(packet.pts, 0);
  EXPECT_EQ(packet.dts, 0);
  // 1000 data bytes / (2 channels × 2 bytes) = 250 frames.
  EXPECT_EQ(packet.duration, 250);
  EXPECT_EQ(packet.keyframe, 1);
  EXPECT_EQ(packet.discard, 0);
  ASSERT_EQ(packet.size, data.size());
  EXPECT_EQ(std::memcmp(packet.data, data.data(), data.size()), 0);
  // After a successful parse, both records are released through the library's own free calls.
  vantorel_packet_free(&packet);
  vantorel_stream_info_free(&info);
}

TEST(WavParseApi, NoDataChunkGivesAnEmptyPacket) {
  const auto file = wav_file({{"fmt ", fmt_body(1, 2, 44100, 16)}});
  vantorel_stream_info info{};
  vantorel_packet packet{};
  ASSERT_EQ(vantorel_wav_parse(file.data(), file.size(), &info, &packet), VANTOREL_CONTAINER_OK);
  // Without a data chunk the parse still succeeds, giving no bytes and zero duration.
  EXPECT_EQ(packet.data, nullptr);
  EXPECT_EQ(packet.size, 0u);
  EXPECT_EQ(packet.duration, 0);
}

TEST(WavParseApi, RefusalsLeaveTheRecordsUntouched) {
  // Each file must be refused. They are a zero sample rate, an fmt with the 0xFFFE tag and a
  // 24-byte extension, a data chunk with no fmt, and a RIFF header cut off after 4 bytes.
  const std::vector<std::vector<uint8_t>> refused = {
      wav_file({{"fmt ", fmt_body(1, 2, 0, 16)}, {"data", byte_sequence(4)}}),  // rate 0
      wav_file({{"fmt ", fmt_body(0xFFFE, 2, 44100, 16, byte_sequence(24))}}),
      wav_file({{"data", byte_sequence(4)}}),
      {'R', 'I', 'F', 'F'},
  };
  for (const auto& file : refused) {
    vantorel_stream_info info;
    vantorel_packet packet;
    std::memset(&info, 0x5A, sizeof info);
    std::memset(&packet, 0x5A, sizeof packet);
    EXPECT_EQ(vantorel_wav_parse(file.data(), file.size(), &info, &packet),
              VANTOREL_CONTAINER_WAV_FORMAT_ERROR);
    // Returns true when every byte of the record still holds the fill, meaning the refusal wrote
    // nothing.
    const auto untouched = [](const void* p, std::size_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      return std::all_of(b, b + n, [](uint8_t x) { return x == 0x5A; });
    };
    EXPECT_TRUE(untouched(&info, sizeof info));
    EXPECT_TRUE(untouched(&packet, sizeof packet));
  }
  vantorel_stream_info info{};
  vantorel_packet packet{};
  // A NULL buffer with length 0 reads as an empty, malformed file rather than a bad argument. Only
  // NULL with a nonzero length, in the next test, gives INVALID_ARGUMENT.
  EXPECT_EQ(vantorel_wav_parse(nullptr, 0, &info, &packet), VANTOREL_CONTAINER_WAV_FORMAT_ERROR);
}

TEST(WavParseApi, ArgumentChecks) {
  const auto file = wav_file({{"fmt ", fmt_body(1, 2, 44100, 16)}});
  vantorel_stream_info info{};
  vantorel_packet packet{};
  // Both output records are required, and so is a buffer whenever the length is nonzero.
  EXPECT_EQ(vantorel_wav_parse(file.data(), file.size(), nullptr, &packet),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_wav_parse(file.data(), file.size(), &info, nullptr),
            VANTOREL_CONTAINER_INVALID_ARGUMENT);
  EXPECT_EQ(vantorel_wav_parse(nullptr, 12, &info, &packet), VANTOREL_CONTAINER_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace vantorel
