// Which frame durations the Opus sessions accept.
#include "opus/opus_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vantorel {
namespace {

TEST(OpusFrame, SamplesPerFrame) {
  struct Case {
    uint32_t rate;
    uint64_t num;
    uint32_t den;
    std::optional<uint64_t> samples;
  };
  const Case cases[] = {
      {48000, 1, 50, 960},
      {16000, 1, 50, 320},
      {48000, 1, 400, 120},
      {48000, 1, 7, std::nullopt},       // not a whole number of samples
      {48000, 1, 0, std::nullopt},       // no denominator
      {48000, 0, 50, std::nullopt},      // zero samples
      {48000, 1, 96000, std::nullopt},   // half a sample
      {48000, 44739, 1, 2147472000},     // just below 2^31
      {48000, 44740, 1, std::nullopt},   // above 2^31 - 1
      {0xFFFFFFFF, 1, 2, std::nullopt},  // odd
      // 48000 x num wraps modulo 2^64 to 1920 for this numerator; the exact
      // product is astronomically long, not 20 ms.
      {48000, 0x15C28F5C28F5C29u, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(samples_per_frame(c.rate, c.num, c.den), c.samples)
        << c.rate << " Hz, " << c.num << "/" << c.den;
  }
}

TEST(OpusFrame, DurationsOpusEncodes) {
  for (uint32_t rate : {8000u, 12000u, 16000u, 24000u, 48000u}) {
    for (uint32_t tenths_ms : {25u, 50u, 100u, 200u, 400u, 600u, 800u, 1000u, 1200u}) {
      EXPECT_TRUE(is_opus_frame_duration(uint64_t{rate} * tenths_ms / 10000, rate))
          << rate << " Hz, " << tenths_ms << " tenths of a ms";
    }
    for (uint32_t tenths_ms : {10u, 150u, 300u, 1400u, 10000u}) {
      EXPECT_FALSE(is_opus_frame_duration(uint64_t{rate} * tenths_ms / 10000, rate))
          << rate << " Hz, " << tenths_ms << " tenths of a ms";
    }
  }
  EXPECT_FALSE(is_opus_frame_duration(48000, 48000));  // 1 s
  EXPECT_FALSE(is_opus_frame_duration(961, 48000));
}

TEST(OpusFrame, LongestPacket) {
  EXPECT_TRUE(within_longest_opus_packet(5760, 48000));
  EXPECT_FALSE(within_longest_opus_packet(5761, 48000));
  EXPECT_TRUE(within_longest_opus_packet(1, 8000));
  EXPECT_TRUE(within_longest_opus_packet(960, 8000));
  EXPECT_FALSE(within_longest_opus_packet(961, 8000));
}

}  // namespace
}  // namespace vantorel
