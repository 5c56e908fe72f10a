/*
 * Checks AdtsMuxer, which is created from a sample rate and a channel count, puts a 7-byte ADTS
 * header before each pushed payload and keeps the result pending until take_output hands it over.
 * The tests fix the header bits for several rate and channel pairs. They also cover rates with no
 * sampling index being refused and the 8184-byte payload limit. A refused payload must leave the
 * pending bytes untouched and report its frame length without wrapping.
 */
#include "container/adts/adts_muxer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "container/adts/adts_reader.h"

namespace vantorel {
namespace {

// take_output hands over a run whose buffer the caller releases with std::free, so the bytes are
// copied out before the run is freed.
std::vector<uint8_t> take(AdtsMuxer& muxer) {
  OwnedRun run = muxer.take_output();
  std::vector<uint8_t> out(run.data, run.data + run.size);
  std::free(run.data);
  return out;
}

TEST(AdtsMuxer, WritesTheHeaderOfAnAacLcFrame) {
  auto muxer = AdtsMuxer::create(44100, 2);
  ASSERT_TRUE(muxer);
  const std::vector<uint8_t> payload(10, 0x5A);
  ASSERT_TRUE(muxer->push_payload(payload));
  // The frame length is 7 + 10 = 17. Byte 3 keeps bits 12..11 (0), byte 4 is 17 >> 3 = 2, and byte
  // 5 is (17 & 7) << 5 | 0x1F = 0x3F. Byte 2, 0x50, holds profile 1 and sampling index 4.
  std::vector<uint8_t> expected = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x3F, 0xFC};
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_EQ(take(*muxer), expected);
  EXPECT_TRUE(take(*muxer).empty());
}

TEST(AdtsMuxer, HeaderFieldsForEveryRateAndChannelLayout) {
  struct Case {
    uint32_t rate;
    uint32_t channels;
    uint8_t byte2, byte3;
  };
  // An empty payload gives length 7, so byte 3 holds only channel bits. With 6 channels, for
  // example, the high bit 1 goes into byte 2 (0x4D) and the low bits 10 go into byte 3 (0x80).
  for (const Case c : {Case{96000, 1, 0x40, 0x40}, Case{48000, 6, 0x4D, 0x80},
                       Case{7350, 7, 0x71, 0xC0}, Case{8000, 0, 0x6C, 0x00},
                       // only the low three bits of the channel count are written
                       Case{44100, 9, 0x50, 0x40}, Case{44100, 256 + 2, 0x50, 0x80}}) {
    auto muxer = AdtsMuxer::create(c.rate, c.channels);
    ASSERT_TRUE(muxer) << c.rate;
    ASSERT_TRUE(muxer->push_payload({}));
    const auto out = take(*muxer);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[2], c.byte2) << c.rate << "/" << c.channels;
    EXPECT_EQ(out[3], c.byte3) << c.rate << "/" << c.channels;
  }
}

TEST(AdtsMuxer, RefusesRatesWithoutAnIndex) {
  for (uint32_t rate : {0u, 44000u, 192000u, 4294967295u}) {
    auto muxer = AdtsMuxer::create(rate, 2);
    ASSERT_FALSE(muxer);
    EXPECT_EQ(muxer.error(), (AdtsError{AdtsErrorKind::UnsupportedSampleRate, rate}));
  }
}

TEST(AdtsMuxer, LargestPayloadFillsTheLengthField) {
  auto muxer = AdtsMuxer::create(48000, 2);
  ASSERT_TRUE(muxer);
  // 7 + 8184 = 8191 fills all 13 length bits. 8185 would need 8192, which is the value the error
  // reports.
  ASSERT_TRUE(muxer->push_payload(std::vector<uint8_t>(8184, 1)));
  auto too_large = muxer->push_payload(std::vector<uint8_t>(8185, 1));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), (AdtsError{AdtsErrorKind::PayloadTooLarge, 8192}));
  EXPECT_EQ(muxer->pending_size(), 8191u);  // the refused frame left nothing behind

  // What the muxer wrote reads back as the same payload.
  AdtsReader reader;
  reader.push_bytes(take(*muxer));
  auto frame = reader.read_frame();
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->size(), 8184u);
}

TEST(AdtsMuxer, ErrorValueOfAHugePayloadDoesNotWrap) {
  auto muxer = AdtsMuxer::create(48000, 2);
  ASSERT_TRUE(muxer);
  const uint8_t byte = 0;
  // Only the length is looked at before the refusal.
  auto r = muxer->push_payload(std::span<const uint8_t>(&byte, SIZE_MAX - 3));
  ASSERT_FALSE(r);
  // Adding the 7 header bytes to SIZE_MAX - 3 overflows size_t, so the reported length must be
  // held at UINT64_MAX instead of wrapping to a small number.
  EXPECT_EQ(r.error().value, UINT64_MAX);
}

}  // namespace
}  // namespace vantorel
