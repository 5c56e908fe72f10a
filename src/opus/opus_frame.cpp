/*
 * Converts a frame duration of num / den seconds into whole samples per channel and checks it
 * against the Opus frame sizes in exact integer arithmetic; OpusFrameBuffer sizes its interleaved
 * PCM from that count and the channel count.
 */
#include "opus/opus_frame.h"

#include <array>
#include <cstdint>

namespace vantorel {

namespace {

constexpr uint64_t kMaxFrameSamples = 2147483647;

// Opus frame durations in units of 2.5 ms (1/400 s).
constexpr std::array<uint64_t, 9> kOpusDurations = {1, 2, 4, 8, 16, 24, 32, 40, 48};
constexpr uint64_t kLongestPacketUnits = 48;  // 120 ms

}  // namespace

std::optional<uint64_t> samples_per_frame(uint32_t sample_rate, uint64_t num, uint32_t den) {
  if (den == 0) return std::nullopt;
  // A 32-bit rate times a 64-bit numerator needs up to 96 bits, so the product is taken in 128
  // bits.
  const unsigned __int128 product = static_cast<unsigned __int128>(sample_rate) * num;
  // A zero product passes the remainder test, so product < den is what refuses a num or rate of 0;
  // e.g. 48000 Hz at 1/400 s gives 120 samples.
  if (product % den != 0 || product < den) return std::nullopt;
  const unsigned __int128 samples = product / den;
  if (samples > kMaxFrameSamples) return std::nullopt;
  return static_cast<uint64_t>(samples);
}

bool is_opus_frame_duration(uint64_t samples, uint32_t sample_rate) {
  // samples / rate = units / 400 exactly; samples is at most 2^31 - 1, so
  // the products stay far inside 64 bits.
  for (uint64_t units : kOpusDurations) {
    // For example, 960 samples at 48000 Hz gives 960 x 400 = 384000 = 48000 x 8, so it matches 20
    // ms.
    if (samples * 400 == static_cast<uint64_t>(sample_rate) * units) return true;
  }
  return false;
}

bool within_longest_opus_packet(uint64_t samples, uint32_t sample_rate) {
  return samples * 400 <= static_cast<uint64_t>(sample_rate) * kLongestPacketUnits;
}

OpusFrameBuffer::OpusFrameBuffer(uint64_t frame_samples, uint32_t sample_rate, uint16_t channels,
                                 TimeBase frame_duration)
    : pcm(frame_samples * channels, 0.0f),
      stream(StreamInfo::audio(Codec::Opus, 0, frame_duration, sample_rate, channels)),
      frame_samples(frame_samples),
      sample_rate(sample_rate),
      channels(channels) {}

}  // namespace vantorel
