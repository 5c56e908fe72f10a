// Turning a mapped PCM chunk into a frame: whole sample frames only, bounds
// computed in 64 bits, impossible channel counts skipped.
#include "device/pcm_chunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace vantorel {
namespace {

// Byte i holds i mod 256, because the uint8_t counter wraps. A copy taken from the wrong offset
// therefore fails the memcmp below unless it is shifted by a multiple of 256.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

TEST(PcmChunk, KeepsWholeSampleFramesFromTheChunkOffset) {
  // 1 << 19 is 524288 bytes, large enough for the 65535-channel case, whose single sample frame
  // takes 262140 bytes.
  constexpr uint32_t kMapped = 1u << 19;
  const auto mapped = counting_bytes(kMapped);
  struct Case {
    uint32_t offset, size, channels;
    int64_t frames;
  } cases[] = {
      {0, 4100, 2, 512},   // the trailing 4 bytes are half a stereo frame
      {0, 8192, 2, 1024},  // a whole quantum
      {100, 4000, 1, 1000}, {kMapped - 4100, 4100, 2, 512},  // ends exactly at the mapping's end
      {0, 12, 3, 1},        {8, 4 * 65535 + 3, 65535, 1},    // the most channels a frame records
  };
  for (const auto& c : cases) {
    // In each case, the sample frame is channels × 4 bytes of float. For example, 4100 bytes in
    // stereo hold 4100 / 8 = 512 frames with 4 bytes left over, and 4 × 65535 + 3 bytes hold one
    // 65535-channel frame with 3 bytes left over.
    const auto frame = audio_frame_from_chunk(
        {.mapped = mapped, .offset = c.offset, .size = c.size}, c.channels, 48000, 77);
    ASSERT_TRUE(frame.has_value()) << c.offset << " " << c.size;
    EXPECT_EQ(frame->duration, c.frames);
    EXPECT_EQ(frame->pts, 77);
    EXPECT_EQ(frame->sample_rate, 48000u);
    EXPECT_EQ(frame->channels, c.channels);
    EXPECT_EQ(frame->sample_format, kSampleFormatF32);
    const auto bytes = frame->samples.span();
    // Only whole sample frames are kept, so any trailing partial frame is dropped from the copied
    // bytes.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(c.frames) * c.channels * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), mapped.data() + c.offset, bytes.size()), 0);
  }
}

TEST(PcmChunk, SkipsChunksThatCannotHoldAFrame) {
  const auto mapped = counting_bytes(4096);
  struct Case {
    uint32_t offset, size, channels;
    const char* why;
  } cases[] = {
      {1, 4096, 2, "one byte past the mapping"},
      {0xFFFFFFF0u, 0x20, 2, "offset + size wraps in 32 bits"},
      {0, 0xFFFFFFFFu, 1, "size beyond the mapping"},
      {0, 4096, 0, "no channels"},
      {0, 4096, 65536, "more channels than a frame records"},
      {0, 4096, 1u << 30, "channels x 4 wraps to 0 in 32 bits"},
      {0, 4096, 0xFFFFFFFFu, "channels x 4 wraps in 32 bits"},
      {0, 7, 2, "less than one stereo frame"},
      {0, 0, 1, "empty chunk"},
  };
  // Each case must yield no frame at all rather than a clipped or empty one, with the reason given
  // in the case's string.
  for (const auto& c : cases) {
    EXPECT_FALSE(audio_frame_from_chunk({.mapped = mapped, .offset = c.offset, .size = c.size},
                                        c.channels, 48000, 0)
                     .has_value())
        << c.why;
  }
}

// The count clamps at the int64_t maximum instead of overflowing: kMax − 10 plus 11 gives kMax,
// and kMax plus 1024 stays at kMax.
TEST(PcmChunk, SampleCountStopsAtTheLargestValue) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(advance_sample_count(0, 512), 512);
  EXPECT_EQ(advance_sample_count(512, 512), 1024);
  EXPECT_EQ(advance_sample_count(kMax - 10, 10), kMax);
  EXPECT_EQ(advance_sample_count(kMax - 10, 11), kMax);
  EXPECT_EQ(advance_sample_count(kMax, 1024), kMax);
}

}  // namespace
}  // namespace vantorel
